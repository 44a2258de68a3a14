/*
 * Moves a pack's state on in time and turns it into the words a status reply carries. Advance cuts
 * elapsed time into whole seconds and runs Step for each; Step updates the alarm, then the phase,
 * current and charge, then temperature and noise. Status only reads that state, and lays the fixed
 * fields over the result last. Random draws share one generator, so adding, dropping or reordering
 * a draw changes all later values for a given seed.
 */
#include "tools/vornel-sim/pack_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vornel::sim {

namespace {

// Clamps before rounding, so a value outside T sticks at its limit instead of wrapping: 70000
// becomes 65535 as a uint16_t.
template <typename T>
T ToWord(double value) {
  const double lo = std::numeric_limits<T>::min();
  const double hi = std::numeric_limits<T>::max();
  return static_cast<T>(std::lround(std::clamp(value, lo, hi)));
}

constexpr int kChargeOverCurrent = 2;
constexpr int kDischargeOverCurrent = 3;
constexpr int kBmuError = 6;

// A suspended machine can hand in days at once; nobody can tell more than this apart.
constexpr double kMaxAdvance = 24 * 3600;

}  // namespace

// Tests whether values are present, not what they are, so a field fixed at 0 counts.
bool FixedValues::All() const {
  return voltage && current && soc && stateWord && chargeMinutes && dischargeMinutes &&
         temperature && soh && remainCapacity && remainEnergy;
}

void FixedValues::ApplyTo(BatteryStatus& s) const {
  s.voltage = voltage.value_or(s.voltage);
  s.current = current.value_or(s.current);
  s.soc = soc.value_or(s.soc);
  s.stateWord = stateWord.value_or(s.stateWord);
  s.chargeMinutes = chargeMinutes.value_or(s.chargeMinutes);
  s.dischargeMinutes = dischargeMinutes.value_or(s.dischargeMinutes);
  s.temperature = temperature.value_or(s.temperature);
  s.soh = soh.value_or(s.soh);
  s.remainCapacity = remainCapacity.value_or(s.remainCapacity);
  s.remainEnergy = remainEnergy.value_or(s.remainEnergy);
}

// The draws are made even when the current is fixed, so a seed gives the same starting SOC and SOH
// either way.
PackModel::PackModel(uint64_t seed, FixedValues fixed, double capacityErrorPct)
    : rng_(seed), fixed_(fixed), capacityError_(capacityErrorPct / 100) {
  socPct_ = Uniform(40, 90);
  sohPct_ = Uniform(94, 99);
  loadA_ = Uniform(15, 35);
  temperatureC_ = kAmbientC + Uniform(0, 5);
  nextAlarmIn_ = Uniform(120, 600);
  EnterPhase(Uniform(0, 1) < 0.5 ? Phase::Discharge : Phase::Charge);
  currentA_ = phase_ == Phase::Discharge ? -loadA_ : 30;
  if (fixed_.current) {
    currentA_ = *fixed_.current / 100.0;
    // With a fixed current the phase stays as set here, because Step then never calls EnterPhase.
    // A current of 0 means Rest.
    phase_ = currentA_ > 0 ? Phase::Charge : currentA_ < 0 ? Phase::Discharge : Phase::Rest;
  }
  startSocPct_ = socPct_;
}

// Scales only the change since the start: from 60 %, a true 70 % with an error of 0.1 is reported
// as 60 + 10 * 1.1 = 71 %.
double PackModel::ReportedSocPct() const {
  return std::clamp(startSocPct_ + (socPct_ - startSocPct_) * (1 + capacityError_), 0.0, 100.0);
}

double PackModel::Uniform(double lo, double hi) {
  // Built from the engine's raw output, which is the same everywhere.
  const double unit = static_cast<double>(rng_() >> 11) * 0x1.0p-53;
  return lo + (hi - lo) * unit;
}

void PackModel::EnterPhase(Phase phase) {
  phase_ = phase;
  phaseSeconds_ = 0;
  restFor_ = Uniform(60, 240);
}

void PackModel::Advance(double seconds) {
  // Written as a negation so that NaN is turned away too.
  if (!(seconds > 0)) return;
  seconds = std::min(seconds, kMaxAdvance);
  // Uses the full span, fractions included: 9.5 A for 360 s is 0.95 Ah, or 1 % of 95 Ah.
  if (fixed_.current) {
    socPct_ = std::clamp(socPct_ + currentA_ * seconds / 3600 / CapacityAh() * 100, 0.0, 100.0);
  }
  carry_ += seconds;
  while (carry_ >= 1) {
    Step();
    carry_ -= 1;
  }
}

void PackModel::Step() {
  phaseSeconds_ += 1;

  if (alarmBit_ >= 0) {
    alarmLeft_ -= 1;
    if (alarmLeft_ <= 0) {
      alarmBit_ = -1;
      nextAlarmIn_ = Uniform(300, 900);
    }
  } else if ((nextAlarmIn_ -= 1) <= 0) {
    // Truncation gives bits 0 to 6; the minimum keeps the result in range should the draw round up
    // to 7.
    alarmBit_ = std::min(static_cast<int>(Uniform(0, 7)), kBmuError);
    // An over-current alarm goes with the direction the current flows in.
    if (alarmBit_ == kChargeOverCurrent || alarmBit_ == kDischargeOverCurrent) {
      alarmBit_ = phase_ == Phase::Charge      ? kChargeOverCurrent
                  : phase_ == Phase::Discharge ? kDischargeOverCurrent
                                               : kBmuError;
    }
    alarmLeft_ = Uniform(60, 240);
  }
  // An alarm can outlast the phase it was raised in; its bit then stays set but the surge stops.
  const bool surge = (alarmBit_ == kChargeOverCurrent && phase_ == Phase::Charge) ||
                     (alarmBit_ == kDischargeOverCurrent && phase_ == Phase::Discharge);

  if (fixed_.current) {
    // Held: its charge moved in Advance, continuously.
  } else {
    double targetA = 0;
    switch (phase_) {
      case Phase::Discharge:
        loadA_ = std::clamp(loadA_ + Uniform(-1, 1), 10.0, 45.0);
        targetA = surge ? -160 : -loadA_;
        // Changes phase_ inside the switch, so the Rest test below already drops the current in
        // this same step.
        if (socPct_ <= 15) EnterPhase(Phase::Rest);
        break;
      case Phase::Rest:
        if (phaseSeconds_ >= restFor_) EnterPhase(socPct_ < 50 ? Phase::Charge : Phase::Discharge);
        break;
      case Phase::Charge:
        // Constant current, tapering off over the last tenth.
        targetA = socPct_ < 90 ? 30 : 30 - (socPct_ - 90) * 2.8;
        if (surge) targetA = 60;
        if (socPct_ >= 99.5) EnterPhase(Phase::Rest);
        break;
    }
    if (phase_ == Phase::Rest) {
      currentA_ = Uniform(-0.05, 0.05);
    } else {
      // Closes half the gap each second: from 0 towards 30 A it goes 15, 22.5, 26.25, noise aside.
      currentA_ += (targetA - currentA_) * 0.5 + Uniform(-0.3, 0.3);
    }
    socPct_ = std::clamp(socPct_ + currentA_ / 3600 / CapacityAh() * 100, 0.0, 100.0);
  }

  const double settleC = kAmbientC + 0.3 * std::abs(currentA_);
  temperatureC_ += (settleC - temperatureC_) / 600 + Uniform(-0.02, 0.02);
  // Kept as state so that repeated Status calls between steps agree.
  noiseV_ = Uniform(-0.03, 0.03);
}

BatteryStatus PackModel::Status() const {
  const double capacityAh = CapacityAh();
  const double remainAh = ReportedSocPct() / 100 * capacityAh;
  // Voltage follows the true SOC, while capacity and energy follow the reported one. At 50 % and
  // -20 A: 46 + 4 - 0.6 = 49.4 V.
  const double volts =
      kCellsEmptyV + kCellsSpanV * socPct_ / 100 + currentA_ * kResistanceOhm + noiseV_;

  BatteryStatus s;
  s.voltage = ToWord<uint16_t>(volts * 100);
  s.current = ToWord<int16_t>(currentA_ * 100);
  s.soc = ToWord<uint16_t>(ReportedSocPct());
  s.stateWord = alarmBit_ >= 0 ? static_cast<uint16_t>(1U << alarmBit_) : 0;
  // The 0.5 A threshold keeps the division away from currents near zero.
  if (phase_ == Phase::Charge && currentA_ > 0.5) {
    s.chargeMinutes = ToWord<uint16_t>((capacityAh - remainAh) / currentA_ * 60);
  }
  if (phase_ == Phase::Discharge && currentA_ < -0.5) {
    s.dischargeMinutes = ToWord<uint16_t>(remainAh / -currentA_ * 60);
  }
  s.temperature = ToWord<int16_t>(temperatureC_ * 10);
  s.soh = ToWord<uint16_t>(sohPct_);
  s.remainCapacity = ToWord<uint16_t>(remainAh * 100);
  s.remainEnergy = ToWord<uint16_t>(remainAh * volts * 10);
  fixed_.ApplyTo(s);
  return s;
}

}  // namespace vornel::sim
