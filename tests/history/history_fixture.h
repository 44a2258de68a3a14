// A temporary folder for history files, and small builders of recorded values.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "protocol/battery_status.h"

namespace vornel::test {

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/vornel-history-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ignored;
    // Folders a test made read-only must become writable again to be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// 2026-12-17T01:00:00Z, on an hour boundary.
inline constexpr int64_t kT0 = 1797469200000;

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

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace vornel::test
