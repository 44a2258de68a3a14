// Small builders of recorded values for the history tests, and their temporary folder.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "protocol/battery_status.h"
#include "tests/support/temp_dir.h"

namespace vornel::test {

// 2026-12-17T01:00:00Z, on an hour boundary.
inline constexpr int64_t kT0 = 1797469200000;

// Only the voltage has no default. The negative current and temperature defaults make a lost sign
// show, and the fixed fields (53, 97, 0, 193, 5123, 25474) are repeated in the tests' expected
// values.
inline BatteryStatus Status(uint16_t voltage, uint16_t stateWord = 0, int16_t current = -1234,
                            int16_t temperature = -55) {
  BatteryStatus s;
  s.voltage = voltage;
  s.current = current;
  s.soc = 53;
  s.soh = 97;
  s.temperature = temperature;
  s.stateWord = stateWord;
  s.chargeMinutes = 0;
  s.dischargeMinutes = 193;
  s.remainCapacity = 5123;
  s.remainEnergy = 25474;
  return s;
}

// A file that cannot be opened reads as an empty string, the same as an empty one.
inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file on
  // return.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
  return st.st_mode & 07777;
}

}  // namespace vornel::test
