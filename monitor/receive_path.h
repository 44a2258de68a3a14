// The receive path that the window and vornel-cli share: bytes taken from the receive
// queue are stored in the ring one by one; at every end marker the frame is checked as a
// status reply for the chosen pack, an accepted one replaces the shown values, and the
// staleness count starts again.
//
// Threads: everything runs on the owner's thread (the window's, or the CLI's poll loop).
#pragma once

#include <cstdint>
#include <span>

#include "protocol/battery_status.h"
#include "protocol/receive_ring.h"
#include "protocol/staleness.h"
#include "protocol/status_decoder.h"

namespace vornel {

class ReceivePath {
 public:
  // Largest batch taken from the receive queue at once.
  static constexpr int kTakeChunk = 99;

  // status: the record that accepted replies replace and that staleness zeroes; it
  // must outlive the path.
  explicit ReceivePath(BatteryStatus& status) : status_(status) {}

  // Takes everything queued through take(buffer, length), which copies up to length
  // bytes and gives the count (0 when the queue is empty), and stores it as Store does.
  // A batch shorter than asked for means the queue is empty.
  template <typename Take, typename OnFrameEnd>
  void TakeQueued(Take&& take, OnFrameEnd&& onFrameEnd) {
    uint8_t chunk[kTakeChunk];
    for (;;) {
      const int taken = take(chunk, kTakeChunk);
      if (taken <= 0) return;
      if (!Store(std::span<const uint8_t>(chunk, static_cast<std::size_t>(taken)), onFrameEnd)) {
        return;
      }
      if (taken < kTakeChunk) return;
    }
  }

  // Stores the bytes in arrival order. At each end marker onFrameEnd() runs before the
  // next byte is stored, so that it sees the ring as it is then; it returns false to
  // leave the rest unstored, and Store then returns false too.
  template <typename OnFrameEnd>
  bool Store(std::span<const uint8_t> bytes, OnFrameEnd&& onFrameEnd) {
    for (uint8_t byte : bytes) {
      if (ring_.Store(byte) && !onFrameEnd()) return false;
    }
    return true;
  }

  // The verdict on the frame that has just ended, as a reply from batteryId. An accepted
  // reply replaces the status; any frame end, accepted or not, restarts the staleness
  // count, since it shows the line is alive.
  ReplyCheck CheckFrame(uint8_t batteryId);

  // One staleness tick; true on the tick at which the status has just been zeroed.
  bool StaleTick();

  const ReceiveRing& ring() const { return ring_; }
  const BatteryStatus& status() const { return status_; }
  uint16_t staleTicks() const { return staleness_.ticks(); }
  // The tick on which the status is zeroed (StalenessCount::SetStaleAt).
  void SetStaleAtTick(uint16_t tick) { staleness_.SetStaleAt(tick); }

 private:
  ReceiveRing ring_;
  BatteryStatus& status_;
  StalenessCount staleness_;
};

}  // namespace vornel
