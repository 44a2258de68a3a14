// How long to wait before each attempt to reach the broker again: the first wait, then
// twice the one before, up to the longest, and from the first again once connected.
#pragma once

#include <algorithm>
#include <chrono>

namespace vornel::publish {

class ReconnectBackoff {
 public:
  ReconnectBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest), next_(first) {}

  // The wait before the next attempt; the one after it is twice as long.
  std::chrono::milliseconds Next() {
    const auto wait = next_;
    next_ = std::min(next_ * 2, longest_);
    return wait;
  }
  // Connected: the next outage starts again from the first wait.
  void Reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds longest_;
  std::chrono::milliseconds next_;
};

}  // namespace vornel::publish
