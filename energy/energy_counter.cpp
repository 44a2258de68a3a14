#include "energy/energy_counter.h"

#include <cmath>

#include "protocol/status_values.h"

namespace vornel::energy {

namespace {

constexpr double kMsPerHour = 3'600'000.0;

// A part of an interval over which the current keeps one sign, with current and power
// at its two ends.
void AddPart(EnergyTotals& t, double hours, double amps0, double amps1, double watts0,
             double watts1) {
  const double ah = (amps0 + amps1) / 2 * hours;
  const double wh = (watts0 + watts1) / 2 * hours;
  if (ah >= 0) {
    t.chargeAh += ah;
    t.chargeWh += wh;
  } else {
    t.dischargeAh -= ah;
    t.dischargeWh -= wh;
  }
}

}  // namespace

Reading ReadingOf(int64_t timeMs, const BatteryStatus& s) {
  return {timeMs, RawValue(s, StatusValue::kVoltage) * InfoOf(StatusValue::kVoltage).Scale(),
          RawValue(s, StatusValue::kCurrent) * InfoOf(StatusValue::kCurrent).Scale()};
}

void EnergyCounter::Add(const Reading& r) {
  if (last_ && r.timeMs >= last_->timeMs) {
    const int64_t dt = r.timeMs - last_->timeMs;
    if (broken_ || dt > maxGapMs_) {
      totals_.unmeasuredMs += dt;
    } else if (dt > 0) {
      totals_.measuredMs += dt;
      const Reading& a = *last_;
      const double hours = static_cast<double>(dt) / kMsPerHour;
      const double p0 = a.volts * a.amps;
      const double p1 = r.volts * r.amps;
      if ((a.amps > 0 && r.amps < 0) || (a.amps < 0 && r.amps > 0)) {
        // The current taken as a straight line crosses zero inside: split there, so that
        // neither direction eats into the other.
        const double f = std::abs(a.amps) / (std::abs(a.amps) + std::abs(r.amps));
        AddPart(totals_, hours * f, a.amps, 0, p0, 0);
        AddPart(totals_, hours * (1 - f), 0, r.amps, 0, p1);
      } else {
        AddPart(totals_, hours, a.amps, r.amps, p0, p1);
      }
    }
  }
  last_ = r;
  broken_ = false;
}

}  // namespace vornel::energy
