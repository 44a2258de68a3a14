// What the monitor makes of the shared receive path, apart from any port: accepted
// replies and silences become records, and the counters of --stats are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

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

  // ids: the polled packs, one request per tick in turn; a reply counts for the pack
  // whose ID it carries. countLimit: accepted replies after which the session is done;
  // 0 for none.
  ReplySession(std::vector<uint8_t> ids, long countLimit);

  // How long a pack of several may stay without a reply of its own before it is stale:
  // three of its poll rounds, and at least this much.
  static constexpr std::chrono::milliseconds kTick{500};
  static constexpr std::chrono::milliseconds kMinSilence{2000};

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

  // One 200 ms tick. One pack: on the tenth tick since the last frame end the values
  // drop to zero and one stale record goes out; then nothing until the next frame end.
  // Several: each pack without a reply of its own for its silence time gets one stale
  // record of zeros, then nothing until it answers again.
  void StaleTick(const Stamp& when);

  bool done() const { return countLimit_ > 0 && stats_.accepted() >= countLimit_; }
  const LinkStats& stats() const { return stats_; }
  const BatteryStatus& status() const { return status_; }
  uint16_t staleTicks() const { return path_.staleTicks(); }

 private:
  // False once the session is done, so that the rest is left unstored.
  bool FrameEnd(const Stamp& when);

  struct Pack {
    uint8_t id;
    std::optional<std::chrono::steady_clock::time_point> lastReply;  // or the first tick
    bool stale = false;
  };
  Pack* Find(uint8_t id);

  std::vector<Pack> packs_;
  std::chrono::steady_clock::duration silence_;
  long countLimit_;
  BatteryStatus status_;
  ReceivePath path_{status_};
  LinkStats stats_;
};

}  // namespace vornel::cli
