// The counter and the report's figures on readings made by hand: every expected figure is
// worked out from the trapezoids, in ampere-seconds and watt-seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "energy/energy_counter.h"
#include "energy/session_report.h"
#include "history/recorder.h"
#include "history/sample_values.h"
#include "tests/support/temp_dir.h"

namespace vornel::energy {
namespace {

constexpr double kHour = 3600;
constexpr double kTolerance = 1e-12;

struct Case {
  std::string name;
  int64_t maxGapMs;
  std::vector<Reading> readings;
  // Ampere-seconds and watt-seconds each way; times in ms.
  double chargeAs, dischargeAs, chargeWs, dischargeWs;
  int64_t measuredMs, unmeasuredMs;
};

std::vector<Reading> Constant(int64_t fromMs, int64_t toMs, int64_t stepMs, double v, double a) {
  std::vector<Reading> r;
  for (int64_t t = fromMs; t <= toMs; t += stepMs) r.push_back({t, v, a});
  return r;
}

std::vector<Reading> Join(std::vector<Reading> a, const std::vector<Reading>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EnergyCounter, MatchesTheTrapezoidsWorkedOutByHand) {
  const std::vector<Case> cases = {
      {"one reading counts nothing", 2000, {{0, 50, -10}}, 0, 0, 0, 0, 0, 0},
      {"a constant discharge", 2000, Constant(0, 4500, 500, 50, -10), 0, 45, 0, 2250, 4500, 0},
      {"a constant charge at uneven steps",
       2000,
       {{0, 52, 4}, {300, 52, 4}, {1700, 52, 4}, {2000, 52, 4}},
       8,
       0,
       416,
       0,
       2000,
       0},
      {"a step in the current",
       2000,
       {{0, 50, 20}, {1000, 50, 20}, {1500, 50, 40}, {2000, 50, 40}},
       20 + 15 + 20,
       0,
       (20 + 15 + 20) * 50.0,
       0,
       2000,
       0},
      // From +30 A to -10 A the line crosses zero three quarters in.
      {"charge then discharge",
       2000,
       {{0, 50, 30}, {1000, 52, -10}},
       30 / 2.0 * 0.75,
       10 / 2.0 * 0.25,
       1500 / 2.0 * 0.75,
       520 / 2.0 * 0.25,
       1000,
       0},
      {"discharge then charge and back",
       2000,
       {{0, 50, -10}, {1000, 50, 10}, {2000, 50, 10}, {3000, 50, -30}},
       2.5 + 10 + 1.25,
       2.5 + 11.25,
       (2.5 + 10 + 1.25) * 50,
       (2.5 + 11.25) * 50,
       3000,
       0},
      {"a silence in the middle", 2000,
       Join(Constant(0, 1000, 500, 50, -10), Constant(11000, 11500, 500, 50, -10)), 0, 15, 0, 750,
       1500, 10000},
      {"a gap just at the limit is bridged",
       2000,
       {{0, 50, -10}, {2000, 50, -10}},
       0,
       20,
       0,
       1000,
       2000,
       0},
      {"a gap just over it is not", 2000, {{0, 50, -10}, {2001, 50, -10}}, 0, 0, 0, 0, 0, 2001},
      // 1000 -> 400: the clock stepped back; the count goes on from the new time.
      {"the clock stepping back",
       2000,
       {{0, 50, -10}, {500, 50, -10}, {1000, 50, -10}, {400, 50, -10}, {900, 50, -10}},
       0,
       15,
       0,
       750,
       1500,
       0},
      {"two readings at one time add nothing",
       2000,
       {{0, 50, -10}, {0, 50, -10}, {500, 50, -10}},
       0,
       5,
       0,
       250,
       500,
       0},
      {"no current", 2000, Constant(0, 1000, 500, 50, 0), 0, 0, 0, 0, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnergyCounter counter(c.maxGapMs);
    for (const Reading& r : c.readings) counter.Add(r);
    const EnergyTotals& t = counter.totals();
    EXPECT_NEAR(t.chargeAh, c.chargeAs / kHour, kTolerance);
    EXPECT_NEAR(t.dischargeAh, c.dischargeAs / kHour, kTolerance);
    EXPECT_NEAR(t.chargeWh, c.chargeWs / kHour, kTolerance);
    EXPECT_NEAR(t.dischargeWh, c.dischargeWs / kHour, kTolerance);
    EXPECT_EQ(t.measuredMs, c.measuredMs);
    EXPECT_EQ(t.unmeasuredMs, c.unmeasuredMs);
  }
}

TEST(EnergyCounter, ASilenceLeavesTheTimeToTheNextReadingUnmeasured) {
  EnergyCounter counter(2000);
  counter.Add({0, 50, -10});
  counter.Add({500, 50, -10});
  counter.Break();
  counter.Add({1000, 50, -10});
  counter.Add({1500, 50, -10});
  EXPECT_NEAR(counter.totals().dischargeAh, 10.0 / kHour, kTolerance);
  EXPECT_EQ(counter.totals().measuredMs, 1000);
  EXPECT_EQ(counter.totals().unmeasuredMs, 500);
}

TEST(EnergyCounter, ReadsVoltageAndCurrentAsTheTableScalesThem) {
  BatteryStatus s;
  s.voltage = 4960;
  s.current = -1234;
  const Reading r = ReadingOf(7, s);
  EXPECT_EQ(r.timeMs, 7);
  EXPECT_DOUBLE_EQ(r.volts, 49.60);
  EXPECT_DOUBLE_EQ(r.amps, -12.34);
}

history::StoredSample Sample(int64_t timeMs, int16_t current, uint16_t soc, uint16_t remain) {
  BatteryStatus s;
  s.voltage = 5000;
  s.current = current;
  s.soc = soc;
  s.temperature = 250;
  s.remainCapacity = remain;
  s.remainEnergy = 25000;
  return {timeMs, history::ValuesOf(s)};
}

TEST(SessionReport, SetsTheCountedChargeAgainstWhatThePackSays) {
  // 36 A out for 10 s is 0.1 Ah; the pack says 0.12 Ah went, and its SOC fell 1 %.
  std::vector<history::StoredSample> samples;
  for (int k = 0; k <= 20; ++k) samples.push_back(Sample(k * 500, -3600, 50, 5000));
  samples.back() = Sample(10'000, -3600, 49, 4988);
  const SessionReport r = ReportOf(samples);
  EXPECT_EQ(r.samples, 21);
  EXPECT_EQ(r.maxGapMs, 2000);
  EXPECT_NEAR(r.totals.dischargeAh, 0.1, kTolerance);
  EXPECT_NEAR(r.totals.dischargeWh, 5.0, kTolerance);
  ASSERT_TRUE(r.check);
  EXPECT_NEAR(r.check->countedAh, -0.1, kTolerance);
  EXPECT_NEAR(r.check->reportedAh, -0.12, 1e-9);
  EXPECT_NEAR(*r.check->reportedDiffPct, 20, 1e-6);
  EXPECT_NEAR(*r.check->impliedCapacityAh, 10, 1e-9);
  EXPECT_NEAR(*r.check->packCapacityAh, 100, 1e-9);
  EXPECT_NEAR(*r.check->impliedDiffPct, 900, 1e-6);
  ASSERT_TRUE(r.current);
  EXPECT_DOUBLE_EQ(r.current->mean, -36);
  EXPECT_NEAR(FullCycles(r.totals, 0.5), 0.1, kTolerance);
}

TEST(SessionReport, BridgesGapsByThePacksOwnReplyPeriod) {
  // Four packs on one line: each answers every 2 s, so a 6 s gap is still bridged.
  std::vector<history::StoredSample> samples;
  for (int k = 0; k <= 5; ++k) samples.push_back(Sample(k * 2000, -3600, 50, 5000));
  samples.push_back(Sample(16'000, -3600, 50, 5000));
  samples.push_back(Sample(60'000, -3600, 50, 5000));
  const SessionReport r = ReportOf(samples);
  EXPECT_EQ(r.maxGapMs, 8000);
  EXPECT_EQ(r.totals.measuredMs, 16'000);
  EXPECT_EQ(r.totals.unmeasuredMs, 44'000);
}

TEST(SessionReport, WithoutSamplesHasNoCheckAndWritesNoNumbers) {
  const SessionReport r = ReportOf(std::vector<history::StoredSample>{});
  EXPECT_FALSE(r.check);
  EXPECT_NE(ReportText(r, std::nullopt).find("no samples"), std::string::npos);
  EXPECT_NE(ReportJson(r, 100.0).find("\"capacityCheck\":null"), std::string::npos);
}

TEST(SessionReport, APacksTotalsAddUpItsSessionsAndNoOtherPacks) {
  test::TempDir dir;
  const std::string path = dir / "history.sqlite";
  {
    history::Recorder recorder(path);
    constexpr int64_t kT0 = 1797469200000;
    // Pack 60: 36 A out for 2 s, then 36 A in for 1 s; pack 61 between them.
    const struct {
      uint8_t id;
      int64_t start;
      int16_t current;
      int steps;
    } runs[] = {
        {0x60, kT0, -3600, 4}, {0x61, kT0 + 60'000, -3600, 4}, {0x60, kT0 + 120'000, 3600, 2}};
    for (const auto& run : runs) {
      recorder.BeginSession({run.start, "SIM1", "19200", run.id, "vornel-cli"});
      for (int k = 0; k <= run.steps; ++k) {
        BatteryStatus s;
        s.voltage = 5000;
        s.current = run.current;
        recorder.Sample(run.start + 500 * k, s);
      }
      recorder.EndSession(run.start + 500 * run.steps, history::SessionEnd::kClosed);
    }
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(20))) << recorder.error();
  }
  history::HistoryReader reader(path);
  const EnergyTotals t = PackTotals(reader, 0x60);
  EXPECT_NEAR(t.dischargeAh, 36.0 * 2 / kHour, kTolerance);
  EXPECT_NEAR(t.chargeAh, 36.0 * 1 / kHour, kTolerance);
  EXPECT_EQ(t.measuredMs, 3000);
  EXPECT_EQ(PackTotals(reader, 0x62).measuredMs, 0);
}

// A recorder that could not keep up drops samples but not what they counted: the report
// gives the charge the run counted live, as it was published, not a recount of the samples
// that reached the file, which would leave the dropped stretch unmeasured.
TEST(SessionReport, GivesTheChargeCountedLiveNotARecountOfTheStoredSamples) {
  test::TempDir dir;
  const std::string path = dir / "history.sqlite";
  constexpr int64_t kT0 = 1797469200000;
  // 36 A out at 50 V, a reply every 500 ms: 0.005 Ah and 0.25 Wh a step.
  const EnergyTotals step{0, 36.0 * 0.5 / kHour, 0, 50 * 36.0 * 0.5 / kHour, 500, 0};
  {
    history::RecorderOptions options;
    options.queueCapacity = 10;
    options.commitInterval = std::chrono::hours(1);
    history::Recorder recorder(path, options);
    recorder.BeginSession({kT0, "SIM1", "19200", 0x60, "vornel-cli"});
    BatteryStatus s;
    s.voltage = 5000;
    s.current = -3600;
    recorder.Sample(kT0, s);  // the first reply counts nothing
    for (int k = 1; k < 25; ++k) recorder.Sample(kT0 + 500 * k, s, 0, step);
    ASSERT_GT(recorder.stats().dropped, 0U) << "the queue must overflow for this test";
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(20))) << recorder.error();
    recorder.Sample(kT0 + 500 * 25, s, 0, step);
    recorder.EndSession(kT0 + 500 * 25, history::SessionEnd::kClosed);
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(20))) << recorder.error();
  }
  history::HistoryReader reader(path);
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 1U);
  const SessionReport r = ReportOf(reader, sessions[0]);
  EXPECT_NEAR(r.totals.dischargeAh, 25 * 36.0 * 0.5 / kHour, 1e-9);
  EXPECT_NEAR(r.totals.dischargeWh, 25 * 50 * 36.0 * 0.5 / kHour, 1e-9);
  EXPECT_EQ(r.totals.measuredMs, 12'500);
  EXPECT_EQ(r.totals.unmeasuredMs, 0);
  const std::string text = ReportText(r, std::nullopt);
  EXPECT_NE(text.find("discharged            0.1250 Ah  6.250 Wh"), std::string::npos) << text;
}

// An alarm that cleared and came back stood for both stretches, one still standing at the
// session's end included.
TEST(SessionReport, AnAlarmRaisedTwiceStoodForBothStretches) {
  test::TempDir dir;
  const std::string path = dir / "history.sqlite";
  constexpr int64_t kT0 = 1797469200000;
  // A sample every 500 ms, k = 0..12, the session ending with the last at 6 s. Over-voltage
  // (bit 0) stands for samples 2-3 and 8-10: 1.0 s and 1.5 s. The BMU error (bit 6) for
  // samples 6-7 and from 10 to the end: 1.0 s and 1.0 s. Low temperature (bit 5) once,
  // for samples 4-6: 1.5 s.
  const auto stateWordAt = [](int k) {
    uint16_t word = 0;
    if ((k >= 2 && k <= 3) || (k >= 8 && k <= 10)) word |= 0x01;
    if (k >= 4 && k <= 6) word |= 0x20;
    if ((k >= 6 && k <= 7) || k >= 10) word |= 0x40;
    return word;
  };
  {
    history::Recorder recorder(path);
    recorder.BeginSession({kT0, "SIM1", "19200", 0x60, "vornel-cli"});
    for (int k = 0; k <= 12; ++k) {
      BatteryStatus s;
      s.voltage = 5000;
      s.stateWord = stateWordAt(k);
      recorder.Sample(kT0 + 500 * k, s);
    }
    recorder.EndSession(kT0 + 6000, history::SessionEnd::kClosed);
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(20))) << recorder.error();
  }
  history::HistoryReader reader(path);
  const SessionReport r = ReportOf(reader, reader.Sessions().at(0));
  const std::string text = ReportText(r, std::nullopt);
  const struct {
    int bit;
    int64_t ms;
    const char* line;
  } rows[] = {
      {0, 2500, "  overVoltage         0:00:02.5"},
      {5, 1500, "  lowTemperature      0:00:01.5"},
      {6, 2000, "  bmuError            0:00:02.0"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(r.alarmMs[static_cast<std::size_t>(row.bit)], row.ms) << row.line;
    EXPECT_NE(text.find(row.line), std::string::npos) << row.line << "\n" << text;
  }
}

}  // namespace
}  // namespace vornel::energy
