#include "tools/vornel-sim/request_scanner.h"

namespace vornel::sim {

void RequestScanner::Feed(std::span<const uint8_t> bytes, const OnFrame& onFrame) {
  for (uint8_t byte : bytes) {
    const bool afterLead = prev_ == kMarkerLead;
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
      frame_.clear();
    } else if (frame_.size() > kMaxFrame) {
      open_ = false;
      frame_.clear();
    }
  }
}

bool RequestScanner::IsStatusRequest(std::span<const uint8_t> f) {
  if (f.size() != kStatusRequestSize) return false;
  return f[0] == kMarkerLead && f[1] == kStartTail && f[3] == kStatusRequestLen &&
         f[4] == CMD_STATUS_REQUEST && f[5] == f[2] && f[6] == kRequestPayload0 &&
         f[7] == kRequestPayload1 && f[8] == Checksum(f.subspan(2, 6)) && f[9] == kMarkerLead &&
         f[10] == kEndTail;
}

}  // namespace vornel::sim
