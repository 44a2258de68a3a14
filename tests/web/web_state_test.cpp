// The state between the monitor's thread and the server's: what a change wakes, what the
// graphs keep.
#include "web/web_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace vornel::web {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMinuteMs = 60000;

BatteryStatus Volts(uint16_t raw) {
  BatteryStatus s;
  s.voltage = raw;
  return s;
}

// The IDs go in out of order with 0x61 twice, and the snapshot holds two packs with 0x60 first, so
// SetPacks has to sort and drop duplicates.
TEST(WebState, KeepsAPacksValuesThroughASilence) {
  WebState state("n");
  state.SetPacks({0x61, 0x60, 0x61});
  state.Accepted(0x60, Volts(1200), 1000);
  state.Silent(0x60);
  const Snapshot s = state.Take();
  ASSERT_EQ(s.packs.size(), 2U);
  EXPECT_EQ(s.packs[0].id, 0x60);
  EXPECT_TRUE(s.packs[0].stale);
  EXPECT_TRUE(s.packs[0].seen);
  EXPECT_EQ(s.packs[0].values.voltage, 1200);
}

TEST(WebState, WakesWaitersOnlyForARealChange) {
  WebState state("n");
  state.SetPacks({0x60});
  const uint64_t before = state.version();
  state.Silent(0x60);  // never answered: already stale
  state.SetPacks({0x60});
  // A default link equals what a new state already holds, so this too must leave the version
  // alone.
  state.SetLink({});
  state.Accepted(0x7F, Volts(1), 1);  // not polled
  EXPECT_EQ(state.version(), before);
  state.Accepted(0x60, Volts(1), 1);
  EXPECT_NE(state.version(), before);
}

TEST(WebState, KeepsTheGraphOfThePollsStillPolled) {
  WebState state("n");
  state.SetPacks({0x60, 0x61});
  state.Accepted(0x60, Volts(1), 0);
  state.Accepted(0x60, Volts(2), 5 * kMinuteMs);
  // Against this newest point the one at 0 is 600001 ms old and goes, while the one at 300000 is
  // 300001 ms old and stays.
  state.Accepted(0x60, Volts(3), 10 * kMinuteMs + 1);  // the first is now too old
  state.SetPacks({0x60});
  const std::vector<GraphPoint> graph = state.Graph(0x60);
  ASSERT_EQ(graph.size(), 2U);
  EXPECT_EQ(graph[0].voltage, 2);
  EXPECT_EQ(graph[1].voltage, 3);
  EXPECT_TRUE(state.Graph(0x61).empty());
  // The second argument is an exclusive lower bound: the point at exactly 300000 is left out, the
  // one at 600001 returned.
  EXPECT_EQ(state.Graph(0x60, 5 * kMinuteMs).size(), 1U);
}

TEST(WebState, WakesAWaiterOnChangeAndOnStop) {
  WebState state("n");
  state.SetPacks({0x60});
  const uint64_t seen = state.version();
  std::thread writer([&] { state.Accepted(0x60, Volts(1), 1); });
  // The version was read before the writer started, so the wait ends whether the change lands
  // before or during it.
  EXPECT_NE(state.WaitChange(seen, 10s), seen);
  writer.join();
  const uint64_t now = state.version();
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    stop = true;
    state.Wake();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(state.WaitChange(now, 10s, &stop), now);
  // Finishing well under the 10 s timeout shows that Wake ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  stopper.join();
}

}  // namespace
}  // namespace vornel::web
