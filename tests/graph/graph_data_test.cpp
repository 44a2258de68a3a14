// The graph's data without a window: the one fold into pixel columns as the program runs
// it (a real history file behind the graph's source) at the edges of a silence, and the
// in-memory source the page tests and the benchmark draw from, which folds the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "graph/graph_values.h"
#include "graph/history_graph_source.h"
#include "graph/synthetic_graph_source.h"
#include "history/recorder.h"
#include "history/series_fold.h"
#include "tests/support/temp_dir.h"

namespace vornel {
namespace {

constexpr int64_t kT0 = 1'797'000'000'000;  // on an hour boundary
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;

history::Values Voltage(int32_t voltage) {
  history::Values v{};
  v[0] = voltage;
  return v;
}

TEST(SeriesFold, KeepsTheExtremesAndWeighsTheMeanByCount) {
  history::Aggregate row;
  for (int32_t v : {100, 110, 120}) row.Add(Voltage(v));
  history::SeriesFold fold(kT0, kMinute);
  fold.AddRollup(kT0 - 30'000, 1000, row);  // starts before the span: the first column
  fold.AddSample(kT0 + 500, Voltage(200));
  fold.AddSample(kT0 + kMinute, Voltage(7));
  const auto points = fold.Take();
  ASSERT_EQ(points.size(), 2U);
  EXPECT_EQ(points[0].timeMs, kT0);
  EXPECT_EQ(points[0].firstMs, kT0 - 30'000);
  EXPECT_EQ(points[0].lastMs, kT0 + 500);
  EXPECT_EQ(points[0].count, 4);
  EXPECT_EQ(points[0].min[0], 100);
  EXPECT_EQ(points[0].max[0], 200);
  EXPECT_DOUBLE_EQ(points[0].mean[0], 132.5);
  EXPECT_EQ(points[1].timeMs, kT0 + kMinute);
  EXPECT_EQ(points[1].count, 1);
  EXPECT_DOUBLE_EQ(points[1].mean[0], 7);
}

TEST(SeriesFold, ARollUpReachesToItsLastMillisecond) {
  history::Aggregate row;
  row.Add(Voltage(1));
  history::SeriesFold fold(kT0, 5 * kMinute);
  fold.AddRollup(kT0 + kMinute, kMinute, row);
  const auto points = fold.Take();
  ASSERT_EQ(points.size(), 1U);
  EXPECT_EQ(points[0].timeMs, kT0);
  EXPECT_EQ(points[0].firstMs, kT0 + kMinute);
  EXPECT_EQ(points[0].lastMs, kT0 + 2 * kMinute - 1);
}

// Readings every 500 ms at .250 and .750 of each second over a minute, none in the
// silence [begin, end), one at its end; drawn 60 pixels wide: columns of one second from
// kT0. The points around the silence are the ones the page places: the last before it
// and the first after it, each standing at its first reading.
struct SilenceCase {
  const char* name;
  int64_t begin;      // after kT0
  int64_t end;        // the first reading after the silence
  GraphPoint before;  // times after kT0; count
  GraphPoint after;
};

void PrintTo(const SilenceCase& row, std::ostream* out) {
  *out << row.name;
}

GraphPoint Column(int64_t timeMs, int64_t endMs, uint32_t count) {
  GraphPoint p;
  p.timeMs = timeMs;
  p.endMs = endMs;
  p.count = count;
  return p;
}

std::vector<int64_t> ReadingTimes(const SilenceCase& c) {
  std::vector<int64_t> times;
  for (int64_t t = 250; t < c.begin; t += 500) times.push_back(t);
  for (int64_t t = c.end; t < kMinute; t += 500) times.push_back(t);
  return times;
}

class ColumnsAtASilence : public ::testing::TestWithParam<SilenceCase> {
 protected:
  // The program's source: a history file the recorder wrote.
  std::shared_ptr<GraphSource> Recorded() {
    const SilenceCase& c = GetParam();
    const std::string path = dir_ / "history.sqlite";
    {
      history::Recorder recorder(path);
      recorder.BeginSession({kT0, "SIM1", "19200", 0x60, "graph-test"});
      bool silent = false;
      for (int64_t t : ReadingTimes(c)) {
        if (t >= c.begin && !silent) {
          recorder.SilenceBegan(kT0 + c.begin);
          silent = true;
        }
        recorder.Sample(kT0 + t, BatteryStatus{});
      }
      recorder.EndSession(kT0 + kMinute, history::SessionEnd::kClosed);
      EXPECT_TRUE(recorder.Flush(std::chrono::seconds(20))) << recorder.error();
    }
    return std::make_shared<HistoryGraphSource>(path);
  }

  std::shared_ptr<GraphSource> InMemory() {
    const SilenceCase& c = GetParam();
    auto source = std::make_shared<SyntheticGraphSource>();
    const int64_t id = source->AddSession();
    for (int64_t t : ReadingTimes(c)) source->Append(id, {kT0 + t, BatteryStatus{}});
    source->AddSilence(id, {kT0 + c.begin, kT0 + c.end});
    return source;
  }

  void Check(GraphSource& source, int64_t session) {
    const SilenceCase& c = GetParam();
    const GraphSeries series = source.Series(session, kT0, kT0 + kMinute - 1, 60);
    const auto silences = source.Silences(session, kT0, kT0 + kMinute - 1);
    ASSERT_EQ(silences.size(), 1U);
    EXPECT_EQ(silences[0].fromMs, kT0 + c.begin);
    EXPECT_EQ(silences[0].toMs, kT0 + c.end);
    uint64_t readings = 0;
    const GraphPoint* before = nullptr;
    const GraphPoint* after = nullptr;
    for (const GraphPoint& p : series.points) {
      readings += p.count;
      EXPECT_FALSE(p.timeMs > kT0 + c.begin && p.timeMs < kT0 + c.end) << p.timeMs - kT0;
      if (p.timeMs <= kT0 + c.before.timeMs) before = &p;
      if (after == nullptr && p.endMs >= kT0 + c.end) after = &p;
    }
    EXPECT_EQ(readings, ReadingTimes(c).size()) << "every reading is in one column";
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    for (const auto& [got, want] : {std::pair{before, &c.before}, std::pair{after, &c.after}}) {
      EXPECT_EQ(got->timeMs - kT0, want->timeMs);
      EXPECT_EQ(got->endMs - kT0, want->endMs);
      EXPECT_EQ(got->count, want->count);
    }
  }

  test::TempDir dir_;
};

TEST_P(ColumnsAtASilence, AreTheSameFromTheHistoryFileAndFromMemory) {
  {
    std::shared_ptr<GraphSource> recorded = Recorded();
    const auto sessions = recorded->Sessions();
    ASSERT_EQ(sessions.size(), 1U);
    SCOPED_TRACE("history file");
    Check(*recorded, sessions[0].id);
  }
  SCOPED_TRACE("in memory");
  Check(*InMemory(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, ColumnsAtASilence,
    ::testing::Values(
        // The silence begins on a column's start and ends on another's.
        SilenceCase{"BetweenColumns", 21000, 30000, Column(20250, 20750, 2),
                    Column(30000, 30500, 2)},
        // One millisecond after the last reading before it.
        SilenceCase{"BeginningRightAfterAReading", 20751, 30250, Column(20250, 20750, 2),
                    Column(30250, 30750, 2)},
        // The column after it starts inside it; its point stands at its first reading.
        SilenceCase{"EndingInsideAColumn", 21000, 30250, Column(20250, 20750, 2),
                    Column(30250, 30750, 2)},
        SilenceCase{"EndingOnAColumnsLastMillisecond", 21000, 30999, Column(20250, 20750, 2),
                    Column(30999, 30999, 1)},
        // Shorter than a column: the column holds readings from both sides of it.
        SilenceCase{"InsideOneColumn", 20600, 20900, Column(20250, 20900, 2),
                    Column(20250, 20900, 2)}),
    [](const auto& row) { return std::string(row.param.name); });

class CyclingWeek : public ::testing::Test {
 protected:
  void SetUp() override {
    id = source.AddSession();
    source.FillCycling(id, kT0, 7 * 24 * kHour, 10'000);
  }
  SyntheticGraphSource source;
  int64_t id = 0;
};

TEST_F(CyclingWeek, AWeekAtOnePixelWidthComesAsAboutOnePointPerColumn) {
  const auto [first, last] = source.Span(id);
  const GraphSeries week = source.Series(id, first, last, 1600);
  EXPECT_GT(week.points.size(), 1000U);
  EXPECT_LE(week.points.size(), 3200U);
  EXPECT_TRUE(std::is_sorted(week.points.begin(), week.points.end(),
                             [](const auto& a, const auto& b) { return a.timeMs < b.timeMs; }));
}

TEST_F(CyclingWeek, RollUpsHoldTheExtremesOfTheSamplesTheyStandFor) {
  // Whole minutes: a roll-up is taken or left whole.
  const int64_t from = kT0 + 30 * kHour, to = from + 2 * kHour - 1;
  double lo = 1e9, hi = -1e9;
  uint64_t count = 0;
  source.ForEachSample(id, from, to, [&](const GraphSample& s) {
    lo = std::min(lo, double(s.status.voltage));
    hi = std::max(hi, double(s.status.voltage));
    ++count;
    return true;
  });
  const GraphSeries series = source.Series(id, from, to, 100);
  ASSERT_FALSE(series.points.empty());
  double slo = 1e9, shi = -1e9;
  uint64_t scount = 0;
  for (const GraphPoint& p : series.points) {
    slo = std::min(slo, p.values[kGraphVoltage].min);
    shi = std::max(shi, p.values[kGraphVoltage].max);
    scount += p.count;
  }
  EXPECT_EQ(slo, lo);
  EXPECT_EQ(shi, hi);
  EXPECT_EQ(scount, count);
}

TEST_F(CyclingWeek, FewSamplesComeRawAndNoneFromInsideASilence) {
  const auto silences = source.Silences(id, kT0, kT0 + 24 * kHour);
  ASSERT_FALSE(silences.empty());
  const Silence s = silences.front();
  const GraphSeries series = source.Series(id, s.fromMs - kMinute, s.toMs + kMinute, 1000);
  ASSERT_FALSE(series.points.empty());
  for (const GraphPoint& p : series.points) {
    EXPECT_EQ(p.count, 1U);
    EXPECT_FALSE(p.timeMs > s.fromMs && p.timeMs < s.toMs) << p.timeMs;
  }
}

TEST_F(CyclingWeek, AlarmsFollowTheStateWordAndAreClippedToTheSpan) {
  const int64_t from = kT0, to = kT0 + 24 * kHour;
  const auto alarms = source.Alarms(id, from, to);
  ASSERT_FALSE(alarms.empty());
  for (const AlarmBand& a : alarms) {
    EXPECT_GE(a.fromMs, from);
    EXPECT_LE(a.toMs, to);
    EXPECT_LT(a.fromMs, a.toMs);
    bool raisedInside = false;
    source.ForEachSample(id, a.fromMs, a.fromMs, [&](const GraphSample& x) {
      raisedInside = AlarmRaised(x.status.stateWord, a.bit);
      return false;
    });
    if (a.fromMs > from) {
      EXPECT_TRUE(raisedInside) << "bit " << a.bit << " at " << a.fromMs;
    }
  }
}

}  // namespace
}  // namespace vornel
