// What the monitor makes of the receive path, apart from any port: frame ends are checked
// for the pack they name, accepted replies and silences become records, each pack's
// staleness is judged, and the link's counters are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "monitor/link_stats.h"
#include "monitor/receive_path.h"
#include "monitor/stamp.h"
#include "protocol/battery_status.h"
#include "protocol/poll_settings.h"
#include "protocol/record_format.h"
#include "protocol/status_decoder.h"

namespace vornel {

class ReplySession {
 public:
  static constexpr uint16_t kStaleRest = StalenessCount::kRest;

  // ids: the polled packs; a reply counts for the pack
  // whose ID it carries. countLimit: accepted replies after which the session is done;
  // 0 for none.
  ReplySession(std::vector<uint8_t> ids, long countLimit);

  // How long a pack may stay without a reply of its own before it is stale: three of its
  // refresh periods, and at least this much. One pack at the default period: two seconds.
  static constexpr std::chrono::milliseconds kMinSilence = kStaleAfter;
  static constexpr int kSilentPeriods = 3;
  // A pack's measured refresh period counts once it has this many; before, one long first
  // silence would stand for its period.
  static constexpr long kMeasuredAfter = 3;

  std::function<void(const StatusRecord&)> onRecord;
  // Every frame end: first onFrameEnd, before the check, then onFrame with the verdict and
  // the pack the frame was checked for.
  std::function<void()> onFrameEnd;
  std::function<void(const ReplyCheck&, uint8_t id)> onFrame;
  // A pack that had gone silent answered again (before its record).
  std::function<void(uint8_t id)> onBack;

  // The packs polled from now on; a pack that stays keeps its state.
  void SetIds(const std::vector<uint8_t>& ids);
  const std::vector<uint8_t>& ids() const { return ids_; }
  // Counts from zero again (a new OPEN).
  void ResetStats() { stats_ = LinkStats{}; }
  LinkStats& mutableStats() { return stats_; }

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

  // One 200 ms tick. One pack: on the tick that reaches its silence limit since the last
  // frame end (the tenth at the default period) the values drop to zero and one stale
  // record goes out; then nothing until the next frame end.
  // Several: each pack without a reply of its own for its silence time gets one stale
  // record of zeros, then nothing until it answers again.
  void StaleTick(const Stamp& when);

  bool done() const { return countLimit_ > 0 && stats_.accepted() >= countLimit_; }
  void SetCountLimit(long countLimit) { countLimit_ = countLimit; }
  const LinkStats& stats() const { return stats_; }
  // How often each pack is expected to answer until its own period is measured: the
  // owner's poll period times the packs in turn, or the bus schedule's.
  void SetExpectedRefresh(std::chrono::milliseconds period);
  std::chrono::milliseconds expectedRefresh() const { return expected_; }
  // The pack's refresh period: the median time between its accepted replies once it has
  // kMeasuredAfter of them, the expected one before. Staleness, the energy count's gap limit
  // and a consumer's expiry all follow it.
  std::chrono::milliseconds RefreshPeriod(uint8_t id) const;
  // Past this silence the pack is stale (kSilentPeriods of its refresh period, at least
  // kMinSilence).
  std::chrono::milliseconds SilenceLimit(uint8_t id) const;
  const BatteryStatus& status() const { return status_; }
  // The record that accepted replies replace and that a single pack's silence zeroes.
  BatteryStatus& status() { return status_; }
  uint16_t staleTicks() const { return path_.staleTicks(); }
  const ReceiveRing& ring() const { return path_.ring(); }

 private:
  // False once the session is done, so that the rest is left unstored.
  bool FrameEnd(const Stamp& when);

  struct Pack {
    uint8_t id;
    std::optional<std::chrono::steady_clock::time_point> lastReply;  // or the first tick
    bool stale = false;
  };
  Pack* Find(uint8_t id);

  std::vector<uint8_t> ids_;
  std::vector<Pack> packs_;
  std::chrono::milliseconds expected_ = kPollPeriod;
  bool expectedGiven_ = false;
  long countLimit_;
  BatteryStatus status_;
  ReceivePath path_{status_};
  LinkStats stats_;
};

}  // namespace vornel
