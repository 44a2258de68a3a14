/*
 * Collects the bytes between a start and an end marker and hands each closed frame to the
 * callback, well-formed request or not.
 */
#include "tools/vornel-sim/request_scanner.h"

#include <algorithm>

namespace vornel::sim {

void RequestScanner::Feed(std::span<const uint8_t> bytes, const OnFrame& onFrame) {
  for (uint8_t byte : bytes) {
    const bool afterLead = prev_ == kMarkerLead;
    // Updated before any branch, so markers are recognised across calls and outside frames.
    prev_ = byte;
    if (afterLead && byte == kStartTail) {
      frame_.assign({kMarkerLead, kStartTail});
      open_ = true;
      continue;
    }
    if (!open_) continue;
    frame_.push_back(byte);
    if (afterLead && byte == kEndTail) {
      open_ = false;
      ScannedFrame found{frame_, IsStatusRequest(frame_),
                         frame_.size() > 2 ? frame_[2] : uint8_t{0}};
      onFrame(found);
      // Must follow the callback, since found.bytes points into frame_.
      frame_.clear();
    } else if (frame_.size() > kMaxFrame) {
      open_ = false;
      frame_.clear();
    }
  }
}

// The size is compared first, so f[2] is read only when it exists.
bool RequestScanner::IsStatusRequest(std::span<const uint8_t> f) {
  // The only status request for the ID it names is the one the monitor would build.
  return f.size() == kStatusRequestSize && std::ranges::equal(f, BuildStatusRequest(f[2]));
}

}  // namespace vornel::sim
