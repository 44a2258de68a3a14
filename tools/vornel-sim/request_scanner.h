// Finds status requests in the byte stream a monitor writes to the pack.
//
// Frames are found by their markers alone, as the monitor does with replies: AF FA
// opens a frame (and drops whatever was open), AF A0 closes it. The previous byte is
// kept between Feed() calls, so a request split across reads is still whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "protocol/frame.h"

namespace vornel::sim {

struct ScannedFrame {
  std::span<const uint8_t> bytes;  // markers included; valid during the callback only
  bool isRequest = false;          // a well-formed status request
  uint8_t batteryId = 0;           // the addressed pack when isRequest
};

class RequestScanner {
 public:
  // Longer frames than this are no request of ours; bytes are dropped until the next start.
  static constexpr std::size_t kMaxFrame = 64;

  using OnFrame = std::function<void(const ScannedFrame&)>;

  // Calls onFrame at every end marker that closes an open frame, in arrival order.
  void Feed(std::span<const uint8_t> bytes, const OnFrame& onFrame);

  // True for exactly the bytes of a status request (for the ID at offset 2).
  static bool IsStatusRequest(std::span<const uint8_t> frame);

 private:
  std::vector<uint8_t> frame_;
  bool open_ = false;
  uint8_t prev_ = 0;
};

}  // namespace vornel::sim
