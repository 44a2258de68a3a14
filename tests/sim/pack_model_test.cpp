/*
 * Drives a simulated battery pack through days of pack time without waiting on a clock, and checks
 * what it reports. A test builds a PackModel from a seed, in some cases with fixed values or a
 * counting error, then alternates Advance and Status. The seeded tests check ranges and variety,
 * the next ones repeatability and the handling of small, zero and negative steps. The rest pin
 * fields to given values, or hold the current and follow the charge that flows. Models keep their
 * state between calls, so a comparison from the start needs a fresh one.
 */
#include "tools/vornel-sim/pack_model.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vornel::sim {
namespace {

// Samples the pack every `step` pack seconds for `hours`.
std::vector<BatteryStatus> Sample(PackModel& model, double hours, double step = 7.3) {
  // Each sample is taken after an Advance, so the state the model starts in is not among them. The
  // model is left at the end of the sampled span: two hours at 7.3 s give 987 samples, the last a
  // little past the two hours.
  std::vector<BatteryStatus> samples;
  for (double t = 0; t < hours * 3600; t += step) {
    model.Advance(step);
    samples.push_back(model.Status());
  }
  return samples;
}

class PackModelSeeds : public testing::TestWithParam<uint64_t> {};

// Samples two days per seed, some 23,700 readings. ASSERT rather than EXPECT stops at the first
// bad reading instead of printing thousands of failures.
TEST_P(PackModelSeeds, ValuesStayInTheRangeOfARealPackOverTwoDays) {
  PackModel model(GetParam());
  for (const BatteryStatus& s : Sample(model, 48)) {
    ASSERT_GE(s.voltage, 4000);
    ASSERT_LE(s.voltage, 5800);
    ASSERT_GE(s.current, -17000);
    ASSERT_LE(s.current, 7000);
    ASSERT_LE(s.soc, 100);
    ASSERT_GE(s.temperature, 200);
    ASSERT_LE(s.temperature, 750);
    ASSERT_GE(s.soh, 94);
    ASSERT_LE(s.soh, 99);
    ASSERT_LE(s.remainCapacity, 10000);
    // Ties the capacity, in 0.01 Ah, to the SOC in whole percent. On a 10000 scale one percent is
    // 100, and the extra 100 leaves room for rounding: at SOC 80 the limit is 8100.
    ASSERT_LE(s.remainCapacity, s.soc * 100 + 100);
    // Alarm bits only, and one at a time.
    ASSERT_EQ(s.stateWord & ~0x7Fu, 0u);
    ASSERT_LE(std::popcount(s.stateWord), 1);
    // Time to completion only while that is what the pack is doing.
    ASSERT_FALSE(s.chargeMinutes > 0 && s.current <= 0);
    ASSERT_FALSE(s.dischargeMinutes > 0 && s.current >= 0);
  }
}

// Collects the distinct values of each field over a day in sets, so the set sizes show whether a
// field really moved rather than sat still inside its range.
TEST_P(PackModelSeeds, ChargesDischargesAndRaisesAndClearsAlarmsWithinADay) {
  PackModel model(GetParam());
  std::set<PackModel::Phase> phases;
  std::set<uint16_t> voltages, socs, temperatures, states;
  std::set<int16_t> currents;
  int alarmsCleared = 0;
  uint16_t previousState = 0;
  for (double t = 0; t < 24 * 3600; t += 5) {
    model.Advance(5);
    const BatteryStatus s = model.Status();
    phases.insert(model.phase());
    voltages.insert(s.voltage);
    currents.insert(s.current);
    socs.insert(s.soc);
    // The cast puts the signed temperature into a set of unsigned values. It maps different
    // temperatures to different numbers, so the count of distinct values stays right.
    temperatures.insert(static_cast<uint16_t>(s.temperature));
    states.insert(s.stateWord);
    // Counts falls from some alarm to none. A change from one alarm straight to another does not
    // count, because stateWord is not 0 then.
    if (previousState != 0 && s.stateWord == 0) ++alarmsCleared;
    previousState = s.stateWord;
  }
  EXPECT_EQ(phases.size(), 3u);
  EXPECT_GT(voltages.size(), 100u);
  EXPECT_GT(currents.size(), 100u);
  EXPECT_GT(socs.size(), 50u);
  EXPECT_GT(temperatures.size(), 20u);
  // More than two distinct words, one of them 0 once an alarm has cleared, means that at least two
  // different alarms were raised.
  EXPECT_GT(states.size(), 2u);
  EXPECT_GT(alarmsCleared, 2);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PackModelSeeds, testing::Values(1, 2, 3, 42, 0xDEADBEEF));

TEST(PackModel, TheSameSeedAndAdvancesGiveTheSameValues) {
  PackModel a(99), b(99), c(100);
  EXPECT_EQ(Sample(a, 2), Sample(b, 2));
  // Sampling has already moved model a two hours on, so the comparison with seed 100 needs a new
  // model that starts at the beginning with seed 99.
  PackModel d(99);
  EXPECT_NE(Sample(d, 2), Sample(c, 2));
}

// The two models are compared after every whole second, so a half second that was dropped or
// counted twice shows up at once. 0.5 is exact in binary, so the halves add up to 1 without
// rounding error.
TEST(PackModel, FractionsOfASecondAddUpToWholeSteps) {
  PackModel whole(5), halves(5);
  for (int i = 0; i < 600; ++i) {
    whole.Advance(1);
    halves.Advance(0.5);
    halves.Advance(0.5);
    ASSERT_EQ(whole.Status(), halves.Status());
  }
}

TEST(PackModel, NoTimeOrNegativeTimeChangesNothing) {
  PackModel model(8);
  const BatteryStatus before = model.Status();
  model.Advance(0);
  model.Advance(-100);
  // A fraction too small to complete a step must not show in the status either.
  model.Advance(0.4);
  EXPECT_EQ(model.Status(), before);
}

// One row per field: fix pins the field, field reads it back from a status, and value is what it
// must read. Reading back as int lets signed and unsigned fields share one comparison.
struct FixedCase {
  std::string name;
  std::function<void(FixedValues&)> fix;
  std::function<int(const BatteryStatus&)> field;
  int value;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of FixedCase. It
// makes failures show the row's name instead of raw bytes.
void PrintTo(const FixedCase& row, std::ostream* os) {
  *os << row.name;
}

class PackModelFixedField : public testing::TestWithParam<FixedCase> {};

TEST_P(PackModelFixedField, AFixedFieldKeepsItsValueWhileTheOthersMove) {
  const FixedCase& c = GetParam();
  FixedValues fixed;
  c.fix(fixed);
  PackModel model(3, fixed);
  // A row fixes at most one of voltage and SOC. That one adds a single value to the sum below, and
  // the other must supply the rest.
  std::set<uint16_t> voltages;
  std::set<uint16_t> socs;
  for (const BatteryStatus& s : Sample(model, 12)) {
    ASSERT_EQ(c.field(s), c.value);
    voltages.insert(s.voltage);
    socs.insert(s.soc);
  }
  // Whatever was fixed, one of these two still moves.
  EXPECT_GT(voltages.size() + socs.size(), 10u);
}

// The values go beyond what a free pack reports: 1205 is below the 4000 that the range test
// demands, and 0x41 has two alarm bits set. NoAlarms fixes 0, so zero must count as a given value
// and not as "not fixed". 65535 is the top of an unsigned 16-bit field.
INSTANTIATE_TEST_SUITE_P(
    Fields, PackModelFixedField,
    testing::Values(FixedCase{"Voltage", [](FixedValues& f) { f.voltage = 1205; },
                              [](const BatteryStatus& s) { return int{s.voltage}; }, 1205},
                    FixedCase{"NegativeCurrent", [](FixedValues& f) { f.current = -105; },
                              [](const BatteryStatus& s) { return int{s.current}; }, -105},
                    FixedCase{"Soc", [](FixedValues& f) { f.soc = 80; },
                              [](const BatteryStatus& s) { return int{s.soc}; }, 80},
                    FixedCase{"StateWord", [](FixedValues& f) { f.stateWord = 0x41; },
                              [](const BatteryStatus& s) { return int{s.stateWord}; }, 0x41},
                    FixedCase{"NoAlarms", [](FixedValues& f) { f.stateWord = 0; },
                              [](const BatteryStatus& s) { return int{s.stateWord}; }, 0},
                    FixedCase{"ChargeMinutes", [](FixedValues& f) { f.chargeMinutes = 30; },
                              [](const BatteryStatus& s) { return int{s.chargeMinutes}; }, 30},
                    FixedCase{"DischargeMinutes", [](FixedValues& f) { f.dischargeMinutes = 120; },
                              [](const BatteryStatus& s) { return int{s.dischargeMinutes}; }, 120},
                    FixedCase{"NegativeTemperature", [](FixedValues& f) { f.temperature = -25; },
                              [](const BatteryStatus& s) { return int{s.temperature}; }, -25},
                    FixedCase{"Soh", [](FixedValues& f) { f.soh = 97; },
                              [](const BatteryStatus& s) { return int{s.soh}; }, 97},
                    FixedCase{"RemainCapacity", [](FixedValues& f) { f.remainCapacity = 5000; },
                              [](const BatteryStatus& s) { return int{s.remainCapacity}; }, 5000},
                    FixedCase{"RemainEnergy", [](FixedValues& f) { f.remainEnergy = 65535; },
                              [](const BatteryStatus& s) { return int{s.remainEnergy}; }, 65535}),
    [](const testing::TestParamInfo<FixedCase>& row) { return row.param.name; });

TEST(PackModel, AllFieldsFixedGiveExactlyThoseValuesForEver) {
  FixedValues fixed;
  fixed.voltage = 1205;
  fixed.current = -105;
  fixed.soc = 80;
  fixed.stateWord = 0x41;
  fixed.chargeMinutes = 30;
  fixed.dischargeMinutes = 120;
  fixed.temperature = -25;
  fixed.soh = 97;
  fixed.remainCapacity = 5000;
  fixed.remainEnergy = 1234;
  ASSERT_TRUE(fixed.All());
  // Listed in the field order of BatteryStatus, which differs from a by-name list: a swapped pair
  // here would compare the wrong fields. Charge and discharge minutes are both set, which a free
  // pack does not report.
  const BatteryStatus expected{1205, -105, 80, 0x41, 30, 120, -25, 97, 5000, 1234};
  PackModel model(11, fixed);
  EXPECT_EQ(model.Status(), expected);
  for (const BatteryStatus& s : Sample(model, 24, 61)) ASSERT_EQ(s, expected);
}

// One held current with the counting error and the change it should cause. A negative current
// discharges.
struct HeldCase {
  const char* name;
  int16_t current;  // 0.01 A
  double errorPct;
  int remainChange;  // 0.01 Ah, over 36 s
};

// 100 A for 36 s is 1 Ah, whatever the steps; the pack reports it off by the error given.
TEST(PackModel, AHeldCurrentMovesTheRemainingCapacityByWhatFlowed) {
  for (const HeldCase& c :
       {HeldCase{"discharge", -10000, 0, -100}, HeldCase{"charge", 10000, 0, 100},
        HeldCase{"discharge counted 10 % high", -10000, 10, -110},
        HeldCase{"charge counted 20 % low", 10000, -20, 80}}) {
    SCOPED_TRACE(c.name);
    FixedValues fixed;
    fixed.current = c.current;
    PackModel model(21, fixed, c.errorPct);
    const BatteryStatus before = model.Status();
    // 48 steps of 0.75 s make 36 s. The step is not a whole second, so the fractions have to carry
    // over from call to call.
    for (int k = 0; k < 48; ++k) model.Advance(0.75);
    const BatteryStatus after = model.Status();
    // The error distorts the counted charge, not the current the pack reports.
    EXPECT_EQ(after.current, c.current);
    // 100 A for 36 s is 1 Ah, or 100 units. Counted 10 % high it is 110, and 20 % low it is 80.
    // The tolerance of 1 takes up the rounding of the two readings.
    EXPECT_NEAR(after.remainCapacity - before.remainCapacity, c.remainChange, 1);
    EXPECT_EQ(after.remainEnergy < before.remainEnergy, c.current < 0);
  }
}

}  // namespace
}  // namespace vornel::sim
