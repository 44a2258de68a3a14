/*
 * Follows received bytes from a queue to the battery values. TakeQueued draws chunks and stores
 * them, calling back at each frame end, where the tests run CheckFrame to judge the frame and
 * update the status. The callback's result says whether storing goes on. Apart from that,
 * StaleTick counts ticks since the last checked frame and zeroes the values when the count gets
 * too high.
 */
#include "monitor/receive_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "protocol/frame.h"
#include "tests/support/frames.h"

namespace vornel {
namespace {

using test::Reply;

using Bytes = std::vector<uint8_t>;

// A receive queue as TakeBytes serves it: oldest first, at most `length` at a time.
class Queue {
 public:
  explicit Queue(Bytes bytes) : bytes_(std::move(bytes)) {}
  // Returns 0 once everything has been served, and notes each length asked for so that tests can
  // count the calls.
  int operator()(uint8_t* buffer, int length) {
    asked.push_back(length);
    const auto n = std::min(bytes_.size() - next_, static_cast<std::size_t>(length));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(next_), n, buffer);
    next_ += n;
    return static_cast<int>(n);
  }
  std::size_t left() const { return bytes_.size() - next_; }
  std::vector<int> asked;

 private:
  Bytes bytes_;
  std::size_t next_ = 0;
};

class ReceivePathTest : public ::testing::Test {
 protected:
  // Declared before path, which is built on it: members are initialised in this order.
  BatteryStatus status;
  ReceivePath path{status};
};

// 250 bytes come as 99, 99 and 52; the short third chunk shows the queue is empty, so there is no
// fourth call.
TEST_F(ReceivePathTest, TakesTheWholeQueueInChunksAndStopsAtTheFirstShortOne) {
  Queue queue(Bytes(250, 0x11));
  int frameEnds = 0;
  path.TakeQueued(queue, [&] { return ++frameEnds, true; });
  EXPECT_EQ(queue.left(), 0U);
  EXPECT_EQ(queue.asked, (std::vector<int>{99, 99, 99}));
  EXPECT_EQ(frameEnds, 0);
}

// A full chunk can't tell whether more is waiting, so a second call has to come back with 0.
TEST_F(ReceivePathTest, AnExactChunkAsksOnceMoreToSeeTheQueueEmpty) {
  Queue queue(Bytes(ReceivePath::kTakeChunk, 0x11));
  path.TakeQueued(queue, [] { return true; });
  EXPECT_EQ(queue.asked.size(), 2U);
}

TEST_F(ReceivePathTest, EachFrameEndIsCheckedBeforeTheNextByteIsStored) {
  BatteryStatus first;
  first.voltage = 100;
  BatteryStatus second;
  second.voltage = 200;
  Bytes stream = Reply(0x60, first);
  const Bytes more = Reply(0x60, second);
  stream.insert(stream.end(), more.begin(), more.end());
  Queue queue(stream);
  std::vector<uint16_t> seen;
  path.TakeQueued(queue, [&] {
    // Reads the voltage inside the callback, before the second reply can overwrite 100 with 200.
    if (path.CheckFrame(0x60).verdict == ReplyVerdict::kAccepted) seen.push_back(status.voltage);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<uint16_t>{100, 200}));
}

TEST_F(ReceivePathTest, AFrameEndThatSaysStopLeavesTheRestUnstored) {
  BatteryStatus values;
  values.soc = 5;
  Bytes stream = Reply(0x60, values);
  stream.push_back(0x42);
  const uint16_t before = path.ring().writePos();
  EXPECT_FALSE(path.Store(stream, [] { return false; }));
  // Only the trailing 0x42 is left out, hence size minus one; the modulo covers a write position
  // that wraps round the ring.
  EXPECT_EQ(path.ring().writePos(), (before + stream.size() - 1) % ReceiveRing::kSize);
}

TEST_F(ReceivePathTest, ARejectedFrameKeepsTheValuesButRestartsTheStalenessCount) {
  BatteryStatus good;
  good.voltage = 1205;
  path.Store(Reply(0x60, good), [&] { return path.CheckFrame(0x60), true; });
  for (int i = 0; i < 5; ++i) path.StaleTick();
  BatteryStatus other;
  other.voltage = 1;
  ReplyVerdict verdict{};
  // A sound reply from 0x61 while 0x60 is expected: the verdict is kBadId and 1205 stays, yet the
  // five ticks are cleared.
  path.Store(Reply(0x61, other), [&] { return verdict = path.CheckFrame(0x60).verdict, true; });
  EXPECT_EQ(verdict, ReplyVerdict::kBadId);
  EXPECT_EQ(status.voltage, 1205);
  EXPECT_EQ(path.staleTicks(), 0);
}

TEST_F(ReceivePathTest, TheTenthTickZeroesOnceAndTheCountRests) {
  path.Store(Reply(0x60, BatteryStatus{.voltage = 7}), [&] { return path.CheckFrame(0x60), true; });
  int zeroings = 0;
  // Runs well past the limit to show that StaleTick returns true once, not on each tick after it.
  for (int tick = 1; tick <= 40; ++tick) {
    if (path.StaleTick()) {
      ++zeroings;
      EXPECT_EQ(tick, StalenessCount::kStaleAtTick);
      EXPECT_EQ(status, BatteryStatus{});
    }
  }
  EXPECT_EQ(zeroings, 1);
  EXPECT_EQ(path.staleTicks(), StalenessCount::kRest);
}

}  // namespace
}  // namespace vornel
