#include "platform/process_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vornel {

namespace {

// When the machine booted, in seconds since the epoch: the start time in /proc counts from it.
std::optional<double> BootTime() {
  std::ifstream stat("/proc/stat");
  std::string key;
  double value = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> value) return value;
    stat.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

}  // namespace

const char* SystemName() {
  return "linux";
}

std::optional<ProcessStats> ReadProcessStats() {
  std::ifstream file("/proc/self/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses: the fields start after the last.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;  // fields[0] is field 3, the state
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 22) return std::nullopt;
  const auto field = [&](int number) { return std::stod(fields[number - 3]); };
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  const std::optional<double> boot = BootTime();
  if (ticks <= 0 || page <= 0 || !boot) return std::nullopt;

  ProcessStats stats;
  stats.cpuSeconds = (field(14) + field(15)) / ticks;
  stats.startTimeSeconds = *boot + field(22) / ticks;
  stats.virtualBytes = static_cast<uint64_t>(field(23));
  stats.residentBytes = static_cast<uint64_t>(field(24) * page);
  std::error_code error;
  uint64_t open = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++open;
  }
  if (!error) stats.openFiles = open;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    stats.maxFiles = limit.rlim_cur;
  }
  return stats;
}

}  // namespace vornel
