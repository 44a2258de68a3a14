// The graph's data without a window: folding into pixel columns and the in-memory source
// the page tests and the benchmark draw from.
#include <gtest/gtest.h>

#include <algorithm>

#include "views/graph_buckets.h"
#include "views/graph_values.h"
#include "views/synthetic_graph_source.h"

namespace vornel {
namespace {

constexpr int64_t kT0 = 1'797'000'000'000;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;

GraphPoint Point(int64_t t, double voltage) {
  BatteryStatus s;
  s.voltage = static_cast<uint16_t>(voltage);
  return PointOfSample({t, s});
}

TEST(FoldIntoBuckets, KeepsTheExtremesAndWeighsTheMeanByCount) {
  GraphPoint a = Point(kT0, 100);
  a.count = 3;
  const std::vector<GraphPoint> members = {a, Point(kT0 + 500, 200)};
  const GraphSeries out = FoldIntoBuckets(members, kT0, 1000, {});
  ASSERT_EQ(out.points.size(), 1U);
  const ValueStat& v = out.points[0].values[kGraphVoltage];
  EXPECT_EQ(v.min, 100);
  EXPECT_EQ(v.max, 200);
  EXPECT_DOUBLE_EQ(v.mean, 125);
  EXPECT_EQ(out.points[0].count, 4U);
  EXPECT_EQ(out.points[0].timeMs, kT0);
  EXPECT_EQ(out.points[0].endMs, kT0 + 500);
}

TEST(FoldIntoBuckets, NeverFoldsAcrossASilence) {
  const std::vector<GraphPoint> members = {Point(kT0, 1), Point(kT0 + 100, 2), Point(kT0 + 900, 3)};
  const std::vector<Silence> silences = {{kT0 + 200, kT0 + 800}};
  const GraphSeries out = FoldIntoBuckets(members, kT0, 1000, silences);
  ASSERT_EQ(out.points.size(), 2U);
  EXPECT_EQ(out.points[0].endMs, kT0 + 100);
  EXPECT_EQ(out.points[1].timeMs, kT0 + 900);
}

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
