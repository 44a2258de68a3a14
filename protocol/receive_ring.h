// The last 100 received bytes, with the positions of the last frame start and end.
//
// Each stored byte is looked at together with the byte stored before it, so a marker
// split across reads, or across the ring's end, is still seen. Nothing is ever reset.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/frame.h"

namespace vornel {

class ReceiveRing {
 public:
  static constexpr uint16_t kSize = 100;
  using Bytes = std::array<uint8_t, kSize>;

  // Stores one byte. True when it completed an end marker: the caller handles that
  // frame end before storing the next byte, so a decoder sees the ring as it is now.
  bool Store(uint8_t byte) {
    bytes_[writePos_] = byte;
    const uint16_t pair = static_cast<uint16_t>((bytes_[prevPos_] << 8) | byte);
    bool frameEnd = false;
    if (pair == FRAME_START) {
      startMark_ = writePos_;
    } else if (pair == FRAME_END) {
      endMark_ = writePos_;
      frameEnd = true;
    }
    prevPos_ = writePos_;
    writePos_ = (writePos_ + 1 == kSize) ? 0 : static_cast<uint16_t>(writePos_ + 1);
    return frameEnd;
  }

  const Bytes& bytes() const { return bytes_; }
  uint16_t writePos() const { return writePos_; }
  uint16_t prevPos() const { return prevPos_; }
  uint16_t startMark() const { return startMark_; }
  uint16_t endMark() const { return endMark_; }
  // startMark in bits 16..31, endMark in bits 0..15.
  uint32_t frameMarks() const { return (uint32_t{startMark_} << 16) | endMark_; }

 private:
  Bytes bytes_{};
  uint16_t writePos_ = 0;
  uint16_t prevPos_ = 0;
  uint16_t startMark_ = 0;
  uint16_t endMark_ = 0;
};

}  // namespace vornel
