/*
 * Checks the waits a reconnect backoff hands out, without spending real time. A helper adds each
 * wait from Next() to a pretend clock and notes when each attempt would fall, so two tests compare
 * whole schedules. The last test reads the waits directly, because whole seconds would hide its
 * 700 ms steps.
 */
#include "publish/reconnect_backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vornel::publish {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The attempts of an outage on a clock that only the waits move: when each is made.
std::vector<long> AttemptTimes(ReconnectBackoff& backoff, int attempts) {
  std::vector<long> times;
  milliseconds clock{0};
  for (int i = 0; i < attempts; ++i) {
    times.push_back(static_cast<long>(clock.count() / 1000));
    clock += backoff.Next();
  }
  return times;
}

TEST(ReconnectBackoff, WaitsDoubleFromOneSecondUpToAMinute) {
  ReconnectBackoff backoff(seconds(1), seconds(60));
  // Waits of 1, 2, 4, 8, 16, 32, then 60, 60 s.
  EXPECT_EQ(AttemptTimes(backoff, 9), (std::vector<long>{0, 1, 3, 7, 15, 31, 63, 123, 183}));
}

TEST(ReconnectBackoff, AConnectionStartsTheNextOutageFromTheFirstWait) {
  ReconnectBackoff backoff(seconds(1), seconds(60));
  AttemptTimes(backoff, 5);
  // Five calls to Next() leave 32 s as the next wait, so without the reset the second attempt
  // would fall at 32, not at 1.
  backoff.Reset();
  EXPECT_EQ(AttemptTimes(backoff, 4), (std::vector<long>{0, 1, 3, 7}));
}

TEST(ReconnectBackoff, NeverWaitsBeyondTheLongestEvenFromAnOddFirstWait) {
  ReconnectBackoff backoff(milliseconds(700), milliseconds(2000));
  std::vector<long> waits;
  for (int i = 0; i < 4; ++i) waits.push_back(static_cast<long>(backoff.Next().count()));
  EXPECT_EQ(waits, (std::vector<long>{700, 1400, 2000, 2000}));
}

}  // namespace
}  // namespace vornel::publish
