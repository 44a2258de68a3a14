#include "platform/process_stats.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

namespace vornel {

namespace {

// A FILETIME span in seconds (it counts 100 ns).
double Seconds(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<double>(value.QuadPart) / 1e7;
}

// From 1601, where FILETIME counts from, to 1970.
constexpr double kEpochFrom1601 = 11644473600.0;

}  // namespace

const char* SystemName() {
  return "windows";
}

std::optional<ProcessStats> ReadProcessStats() {
  const HANDLE self = GetCurrentProcess();
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(self, &created, &exited, &kernel, &user)) return std::nullopt;
  PROCESS_MEMORY_COUNTERS_EX memory{};
  if (!GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                            sizeof memory)) {
    return std::nullopt;
  }
  ProcessStats stats;
  stats.cpuSeconds = Seconds(kernel) + Seconds(user);
  stats.startTimeSeconds = Seconds(created) - kEpochFrom1601;
  stats.residentBytes = memory.WorkingSetSize;
  if (memory.PrivateUsage > 0) stats.virtualBytes = memory.PrivateUsage;
  DWORD handles = 0;
  if (GetProcessHandleCount(self, &handles) && handles > 0) stats.handles = handles;
  return stats;
}

}  // namespace vornel
