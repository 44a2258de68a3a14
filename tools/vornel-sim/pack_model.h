// The values a simulated pack reports, moving over time like a real one.
//
// The pack cycles through discharge, rest and charge; SOC follows the current, the
// voltage follows SOC and the current, the temperature drifts towards a level set by
// the current, and now and then one alarm is raised for a while and cleared again
// (an over-current alarm comes with a surge of current). Fields given as fixed stay at
// their value; the others keep moving. Everything random comes from the seed, and the
// model moves in whole steps of one pack second, so the same seed and the same
// advances give the same values.
//
// A fixed current is held: the pack's charge follows it (SOC, remaining capacity and energy,
// the voltage), continuously rather than in steps, so that what flowed between two replies
// is what the current says. What the pack reports of its own charge can be set off by a
// given error, as a BMU whose count drifts.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

#include "protocol/battery_status.h"

namespace vornel::sim {

struct FixedValues {
  std::optional<uint16_t> voltage;
  std::optional<int16_t> current;
  std::optional<uint16_t> soc;
  std::optional<uint16_t> stateWord;
  std::optional<uint16_t> chargeMinutes;
  std::optional<uint16_t> dischargeMinutes;
  std::optional<int16_t> temperature;
  std::optional<uint16_t> soh;
  std::optional<uint16_t> remainCapacity;
  std::optional<uint16_t> remainEnergy;

  bool All() const;
  // Replaces the fields that are fixed.
  void ApplyTo(BatteryStatus& status) const;
};

class PackModel {
 public:
  enum class Phase { Discharge, Rest, Charge };

  // capacityErrorPct: the reported change in SOC and remaining capacity is this much
  // larger than the true one (negative: smaller).
  PackModel(uint64_t seed, FixedValues fixed = {}, double capacityErrorPct = 0);

  // Moves the pack on by this many pack seconds (fractions are carried over).
  void Advance(double seconds);

  BatteryStatus Status() const;
  Phase phase() const { return phase_; }

  static constexpr double kFullCapacityAh = 100.0;
  static constexpr double kCellsEmptyV = 46.0;  // pack voltage at 0 % SOC, at rest
  static constexpr double kCellsSpanV = 8.0;    // added between 0 % and 100 %
  static constexpr double kResistanceOhm = 0.03;
  static constexpr double kAmbientC = 25.0;

 private:
  void Step();
  double Uniform(double lo, double hi);
  void EnterPhase(Phase phase);
  double CapacityAh() const { return kFullCapacityAh * sohPct_ / 100; }
  // The SOC the pack reports: its change since the start off by the capacity error.
  double ReportedSocPct() const;

  std::mt19937_64 rng_;
  FixedValues fixed_;
  double capacityError_ = 0;  // as a fraction
  double startSocPct_ = 0;
  double carry_ = 0;

  Phase phase_ = Phase::Discharge;
  double phaseSeconds_ = 0;
  double restFor_ = 0;
  double socPct_ = 60;
  double loadA_ = 25;  // discharge load, wanders
  double currentA_ = 0;
  double temperatureC_ = kAmbientC;
  double noiseV_ = 0;
  double sohPct_ = 97;

  int alarmBit_ = -1;  // raised alarm, -1 for none
  double alarmLeft_ = 0;
  double nextAlarmIn_ = 0;
};

}  // namespace vornel::sim
