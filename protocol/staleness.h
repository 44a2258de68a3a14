// When shown values go stale: ticks of 200 ms are counted since the last frame end, and on
// the tick that reaches the limit (the tenth, at the default poll period: about two seconds)
// the values fall to zero, once per silence. Any frame end restarts the count, a rejected one
// too, since it shows the pack is still talking. A slower poll moves the limit out, so that
// values do not fall to zero between two replies.
#pragma once

#include <chrono>
#include <cstdint>

namespace vornel {

// Shown values are not live after this long without a reply, at the default poll period;
// a slower poll stretches it to three of its periods.
inline constexpr std::chrono::milliseconds kStaleAfter{2000};

class StalenessCount {
 public:
  static constexpr int kTickMs = 200;
  static constexpr uint16_t kStaleAtTick = kStaleAfter.count() / kTickMs;
  // Where the count rests after the zeroing at the default limit, so that it neither repeats
  // nor wraps.
  static constexpr uint16_t kRest = 2 * kStaleAtTick + 1;

  // One tick; true on the tick at which the values are to be zeroed.
  bool Tick() {
    ++ticks_;
    const bool stale = ticks_ == staleAt_;
    if (ticks_ > rest() - 1) ticks_ = rest();
    return stale;
  }
  void FrameEnd() { ticks_ = 0; }
  uint16_t ticks() const { return ticks_; }

  // The tick on which the values are zeroed; a count already past it stays past it.
  void SetStaleAt(uint16_t tick) {
    const bool past = ticks_ >= staleAt_;
    staleAt_ = tick < 1 ? 1 : tick;
    if (past && ticks_ < staleAt_) ticks_ = rest();
    if (!past && ticks_ >= staleAt_) ticks_ = staleAt_ - 1;  // zeroed on the next tick
  }
  uint16_t staleAt() const { return staleAt_; }

 private:
  uint16_t rest() const { return static_cast<uint16_t>(2 * staleAt_ + 1); }

  uint16_t staleAt_ = kStaleAtTick;
  uint16_t ticks_ = 1;  // the first silence is counted from start-up
};

}  // namespace vornel
