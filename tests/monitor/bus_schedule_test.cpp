#include "monitor/bus_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace vornel {
namespace {

using std::chrono::milliseconds;
using Time = BusSchedule::Time;

Time At(long ms) {
  return Time{} + milliseconds(ms);
}

BusTiming Timing(long gap, long timeout, long period, long longest = 5000) {
  BusTiming t;
  t.gap = milliseconds(gap);
  t.replyTimeout = milliseconds(timeout);
  t.period = milliseconds(period);
  t.silentLongest = milliseconds(longest);
  return t;
}

TEST(BusTiming, WireTimeAndDefaultTimeoutFollowTheRate) {
  // 11 + 29 bytes of 10 bits.
  EXPECT_EQ(BusTiming::WireTime(19200, 40).count(), 20834);
  EXPECT_EQ(BusTiming::WireTime(115200, 40).count(), 3473);
  EXPECT_EQ(BusTiming::ForRate(19200).replyTimeout, milliseconds(21) + BusTiming::kReplyMargin);
  EXPECT_EQ(BusTiming::ForRate(9600).replyTimeout, milliseconds(42) + BusTiming::kReplyMargin);
}

// The silence between frames is 3.5 characters whatever the rate: a slow line's packs would
// take a request sent sooner for the tail of the last frame.
TEST(BusTiming, TheGapIsThreeAndAHalfCharactersNeverLessThanTheDefault) {
  const struct {
    long baud;
    long gapMs;
  } rows[] = {{115200, 4}, {9600, 4}, {4800, 8}, {1200, 30}, {300, 117}};
  for (const auto& row : rows) {
    EXPECT_EQ(BusTiming::ForRate(row.baud).gap, milliseconds(row.gapMs)) << row.baud << " baud";
  }
}

TEST(BusSchedule, NextRequestGoesOutAGapAfterTheReplyEnds) {
  BusSchedule s(Timing(4, 70, 500));
  s.SetIds({0x60, 0x61, 0x62}, At(0));
  s.Restart(At(0));
  EXPECT_EQ(s.Take(At(0)), 0x60);
  EXPECT_EQ(s.Take(At(10)), std::nullopt) << "the line is busy until the reply";
  EXPECT_EQ(s.NextDeadline(), At(70));
  s.FrameEnded(At(21), 0x60);
  EXPECT_EQ(s.NextDeadline(), At(25));
  EXPECT_EQ(s.Take(At(24)), std::nullopt) << "within the gap";
  EXPECT_EQ(s.Take(At(25)), 0x61);
  s.FrameEnded(At(46), 0x61);
  EXPECT_EQ(s.Take(At(50)), 0x62);
  s.FrameEnded(At(71), 0x62);
  // Everyone asked: the first again only once its period has passed.
  EXPECT_EQ(s.NextDeadline(), At(500));
  EXPECT_EQ(s.Take(At(499)), std::nullopt);
  EXPECT_EQ(s.Take(At(500)), 0x60);
}

TEST(BusSchedule, ASilentPackCostsItsTimeoutAndIsAskedLessAndLessOften) {
  BusSchedule s(Timing(4, 70, 500, 5000));
  s.SetIds({0x60}, At(0));
  s.Restart(At(0));
  // The asks of a pack that never answers: the first miss keeps the period, then doubling
  // up to the longest wait.
  std::vector<long> asks;
  while (asks.size() < 8) {
    const auto deadline = s.NextDeadline();
    ASSERT_TRUE(deadline.has_value());
    const auto now = static_cast<long>((*deadline - Time{}) / milliseconds(1));
    if (s.Take(At(now))) asks.push_back(now);  // else that deadline was the timeout
  }
  EXPECT_EQ(asks, (std::vector<long>{0, 500, 1500, 3500, 7500, 12500, 17500, 22500}));
  EXPECT_EQ(s.MissesOf(0x60), 7);
  // It answers: its misses are forgotten and its period is back.
  s.FrameEnded(At(22530), 0x60);
  EXPECT_EQ(s.MissesOf(0x60), 0);
  EXPECT_EQ(s.NextDeadline(), At(23000));
}

// The longest wait for a silent pack never cuts its period short: a pack polled every
// 8 s that missed one reply is not asked again after 5 s.
TEST(BusSchedule, ASilentPackIsNeverAskedMoreOftenThanItsPeriod) {
  const struct {
    long period;
    std::vector<long> asks;
  } rows[] = {
      {2000, {0, 2000, 6000, 11000, 16000}},
      {5000, {0, 5000, 10000, 15000, 20000}},
      {8000, {0, 8000, 16000, 24000, 32000}},
      {30000, {0, 30000, 60000, 90000, 120000}},
  };
  for (const auto& row : rows) {
    BusSchedule s(Timing(4, 70, row.period, 5000));
    s.SetIds({0x60}, At(0));
    s.Restart(At(0));
    std::vector<long> asks;
    while (asks.size() < row.asks.size()) {
      const auto deadline = s.NextDeadline();
      ASSERT_TRUE(deadline.has_value());
      const auto now = static_cast<long>((*deadline - Time{}) / milliseconds(1));
      if (s.Take(At(now))) asks.push_back(now);
    }
    EXPECT_EQ(asks, row.asks) << "period " << row.period << " ms";
    // Back from its silence, it keeps its period too.
    s.FrameEnded(At(row.asks.back() + 30), 0x60);
    EXPECT_EQ(s.NextDeadline(), At(row.asks.back() + row.period))
        << "period " << row.period << " ms";
  }
}

TEST(BusSchedule, TimeoutFreesTheLineForTheNextPack) {
  BusSchedule s(Timing(4, 70, 500));
  s.SetIds({0x60, 0x61}, At(0));
  s.Restart(At(0));
  EXPECT_EQ(s.Take(At(0)), 0x60);
  EXPECT_EQ(s.Take(At(69)), std::nullopt);
  EXPECT_EQ(s.Take(At(70)), 0x61);
  EXPECT_EQ(s.MissesOf(0x60), 1);
}

// An echoing converter sends the request back before the reply; a damaged frame or a
// late reply of the pack asked before may come too. None of them frees the line.
TEST(BusSchedule, OnlyTheAwaitedPacksReplyEndsTheExchange) {
  BusSchedule s(Timing(4, 70, 500));
  s.SetIds({0x60, 0x61, 0x62}, At(0));
  s.Restart(At(0));
  EXPECT_EQ(s.Take(At(0)), 0x60);
  EXPECT_EQ(s.Take(At(70)), 0x61);     // 60 timed out
  s.FrameEnded(At(72), std::nullopt);  // the echo, or a damaged frame
  s.FrameEnded(At(80), 0x60);          // 60's late reply
  EXPECT_EQ(s.MissesOf(0x60), 0) << "it answered after all";
  EXPECT_EQ(s.Take(At(90)), std::nullopt) << "61's reply is still on its way";
  EXPECT_TRUE(s.awaiting());
  s.FrameEnded(At(95), 0x61);
  EXPECT_EQ(s.Take(At(99)), 0x62);
}

TEST(BusSchedule, AScanAsksEachPackOnceAndThenHasNothingMore) {
  BusSchedule s(Timing(4, 70, 0));
  s.SetIds({0x60, 0x61}, At(0));
  s.Restart(At(0));
  EXPECT_EQ(s.Take(At(0)), 0x60);
  EXPECT_EQ(s.Take(At(70)), 0x61);
  s.FrameEnded(At(90), 0x61);
  EXPECT_EQ(s.NextDeadline(), std::nullopt);
  EXPECT_EQ(s.Take(At(100000)), std::nullopt);
  EXPECT_FALSE(s.awaiting());
}

TEST(BusSchedule, PacksThatStayKeepTheirTurnWhenTheIdsChange) {
  BusSchedule s(Timing(4, 70, 500));
  s.SetIds({0x60, 0x61}, At(0));
  s.Restart(At(0));
  EXPECT_EQ(s.Take(At(0)), 0x60);
  s.FrameEnded(At(20), 0x60);
  s.SetIds({0x61, 0x60, 0x62}, At(24));
  EXPECT_EQ(s.Take(At(24)), 0x61);
  s.FrameEnded(At(44), 0x61);
  EXPECT_EQ(s.Take(At(48)), 0x62);
  s.FrameEnded(At(68), 0x62);
  EXPECT_EQ(s.Take(At(72)), std::nullopt) << "0x60 was asked at 0";
  EXPECT_EQ(s.Take(At(500)), 0x60);
}

}  // namespace
}  // namespace vornel
