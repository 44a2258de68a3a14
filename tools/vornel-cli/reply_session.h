// What the monitor makes of the shared receive path, apart from any port: accepted
// replies and silences become records, and the counters of --stats are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "link/receive_path.h"
#include "protocol/battery_status.h"
#include "protocol/record_format.h"
#include "protocol/status_decoder.h"
#include "tools/vornel-cli/link_stats.h"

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
  static constexpr uint16_t kStaleRest = StalenessCount::kRest;

  // countLimit: accepted replies after which the session is done; 0 for none.
  ReplySession(uint8_t batteryId, long countLimit);

  std::function<void(const StatusRecord&)> onRecord;
  std::function<void(const ReplyCheck&)> onFrame;  // every frame end, accepted or not

  void RequestSent(const Stamp& when) { stats_.RequestSent(when.mono); }

  // Takes everything queued through take (TakeBytes' contract) and feeds it.
  template <typename Take>
  void TakeQueued(Take&& take, const Stamp& when) {
    if (!done()) path_.TakeQueued(take, [&] { return FrameEnd(when); });
  }
  // Stores the bytes in arrival order; each end marker is checked before the next
  // byte is stored. Once done, the rest is ignored.
  void Feed(std::span<const uint8_t> bytes, const Stamp& when) {
    if (!done()) path_.Store(bytes, [&] { return FrameEnd(when); });
  }

  // One 200 ms tick: on the tenth since the last frame end the values drop to zero and
  // one stale record goes out; then nothing until the next frame end.
  void StaleTick(const Stamp& when);

  bool done() const { return countLimit_ > 0 && stats_.accepted() >= countLimit_; }
  const LinkStats& stats() const { return stats_; }
  const BatteryStatus& status() const { return status_; }
  uint16_t staleTicks() const { return path_.staleTicks(); }

 private:
  // False once the session is done, so that the rest is left unstored.
  bool FrameEnd(const Stamp& when);

  uint8_t batteryId_;
  long countLimit_;
  BatteryStatus status_;
  ReceivePath path_{status_};
  LinkStats stats_;
};

}  // namespace vornel::cli
