// When something happened: the wall clock for what is printed and recorded, the
// monotonic clock for what is measured.
#pragma once

#include <chrono>

namespace vornel {

struct Stamp {
  std::chrono::system_clock::time_point wall;
  std::chrono::steady_clock::time_point mono;

  static Stamp Now() {
    return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  }
};

inline int64_t EpochMs(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace vornel
