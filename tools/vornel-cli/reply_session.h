// What the monitor does with received bytes and clock ticks, apart from any port:
// frame ends are checked as status replies for the chosen pack, accepted replies and
// silences become records, and the counters of --stats are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "protocol/battery_status.h"
#include "protocol/receive_ring.h"
#include "protocol/staleness.h"
#include "protocol/status_decoder.h"
#include "tools/vornel-cli/link_stats.h"
#include "tools/vornel-cli/record_format.h"

namespace vornel::cli {

struct Stamp {
  std::chrono::system_clock::time_point wall;  // printed
  std::chrono::steady_clock::time_point mono;  // measured

  static Stamp Now() {
    return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  }
};

class ReplySession {
 public:
  static constexpr uint16_t kStaleAtTick = StalenessCount::kStaleAtTick;
  static constexpr uint16_t kStaleRest = StalenessCount::kRest;

  // countLimit: accepted replies after which the session is done; 0 for none.
  ReplySession(uint8_t batteryId, long countLimit);

  std::function<void(const StatusRecord&)> onRecord;
  std::function<void(const ReplyCheck&)> onFrame;  // every frame end, accepted or not

  void RequestSent(const Stamp& when) { stats_.RequestSent(when.mono); }

  // Stores the bytes in arrival order; each end marker is checked before the next
  // byte is stored. Once done, the rest is ignored.
  void Feed(std::span<const uint8_t> bytes, const Stamp& when);

  // One 200 ms tick: on the tenth since the last frame end the values drop to zero and
  // one stale record goes out; then nothing until the next frame end.
  void StaleTick(const Stamp& when);

  bool done() const { return countLimit_ > 0 && stats_.accepted() >= countLimit_; }
  const LinkStats& stats() const { return stats_; }
  const BatteryStatus& status() const { return status_; }
  uint16_t staleTicks() const { return staleness_.ticks(); }

 private:
  void FrameEnd(const Stamp& when);

  uint8_t batteryId_;
  long countLimit_;
  ReceiveRing ring_;
  BatteryStatus status_;
  StalenessCount staleness_;
  LinkStats stats_;
};

}  // namespace vornel::cli
