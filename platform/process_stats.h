// What this process uses, as monitoring systems ask every program for it: CPU time, memory,
// open files or handles, and when it started.
#pragma once

#include <cstdint>
#include <optional>

namespace vornel {

struct ProcessStats {
  double cpuSeconds = 0;        // user and system time together
  double startTimeSeconds = 0;  // since the Unix epoch
  uint64_t residentBytes = 0;   // in memory now (on Windows: the working set)
  std::optional<uint64_t> virtualBytes;  // mapped (on Windows: committed private memory)
  std::optional<uint64_t> openFiles;  // descriptors (Linux)
  std::optional<uint64_t> maxFiles;   // the descriptor limit (Linux)
  std::optional<uint64_t> handles;    // kernel handles (Windows)
};

// The system this program was built for: "linux" or "windows".
const char* SystemName();

// Nothing when the system would not tell; a figure it gives as zero, which no running
// process has (Wine's handle count), is left out.
std::optional<ProcessStats> ReadProcessStats();

}  // namespace vornel
