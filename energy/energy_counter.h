// Charge and energy through a pack, counted from the replies it gives: the trapezoid rule
// between consecutive readings, charge (current > 0) and discharge apart. A gap longer than
// the limit is not bridged: the values between two readings so far apart are unknown, so
// the time goes to `unmeasuredMs` instead. A reading older than the one before (the clock
// stepped back) starts the count afresh from it.
//
// Plain C++; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/energy_totals.h"
#include "protocol/battery_status.h"

namespace vornel::energy {

// A reading in the units the pack's values stand for.
struct Reading {
  int64_t timeMs = 0;
  double volts = 0;
  double amps = 0;  // charge positive
};

// The reading of a status reply at timeMs (voltage and current scaled as the table says).
Reading ReadingOf(int64_t timeMs, const BatteryStatus& status);

class EnergyCounter {
 public:
  // A gap of more than maxGapMs between readings is unmeasured time.
  explicit EnergyCounter(int64_t maxGapMs) : maxGapMs_(maxGapMs) {}

  void Add(const Reading& reading);
  // The pack fell silent: the time to the next reading is unmeasured, however short.
  void Break() { broken_ = true; }
  // The port closed: the next reading starts afresh, the time before it not counted at all.
  void Restart() {
    last_.reset();
    broken_ = false;
  }
  // The packs polled changed, and with them how often this one answers.
  void SetMaxGapMs(int64_t maxGapMs) { maxGapMs_ = maxGapMs; }

  const EnergyTotals& totals() const { return totals_; }
  int64_t maxGapMs() const { return maxGapMs_; }

 private:
  int64_t maxGapMs_;
  std::optional<Reading> last_;
  bool broken_ = false;
  EnergyTotals totals_;
};

// How many of a pack's own reply periods a gap may span and still be bridged.
inline constexpr int kBridgedPeriods = 4;

// The longest gap bridged between two readings of a pack that answers every refreshMs:
// the one gap rule of the live count and the stored sessions' reports.
inline constexpr int64_t MaxGapFor(int64_t refreshMs) {
  return kBridgedPeriods * refreshMs;
}

}  // namespace vornel::energy
