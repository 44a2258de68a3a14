// When shown values go stale: ticks of 200 ms are counted since the last frame end, and on
// the tenth the values fall to zero, once per silence. Any frame end restarts the count,
// a rejected one too, since it shows the pack is still talking.
#pragma once

#include <cstdint>

namespace vornel {

class StalenessCount {
 public:
  static constexpr int kTickMs = 200;
  static constexpr uint16_t kStaleAtTick = 10;
  // Where the count rests after the zeroing, so that it neither repeats nor wraps.
  static constexpr uint16_t kRest = 2 * kStaleAtTick + 1;

  // One tick; true on the tick at which the values are to be zeroed.
  bool Tick() {
    ++ticks_;
    const bool stale = ticks_ == kStaleAtTick;
    if (ticks_ > kRest - 1) ticks_ = kRest;
    return stale;
  }
  void FrameEnd() { ticks_ = 0; }
  uint16_t ticks() const { return ticks_; }

 private:
  uint16_t ticks_ = 1;  // the first silence is counted from start-up
};

}  // namespace vornel
