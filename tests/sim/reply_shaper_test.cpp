/*
 * Checks how a reply to a status request is cut up and spoiled before it goes on the line. Shape
 * takes a pack ID, the request and a status, and returns pieces with pauses plus a text that names
 * the faults applied. The shaper counts its calls to decide when a fault strikes and draws its
 * variations from a seed, so the tests keep one shaper across many calls. They join the pieces and
 * compare the bytes with replies built by BuildStatusReply, or written out by hand.
 */
#include "tools/vornel-sim/reply_shaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vornel::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Two negative fields and two alarm bits, so that sign handling and byte order show in the encoded
// reply.
const BatteryStatus kStatus{1205, -105, 80, 0x41, 30, 120, -25, 97, 5000, 1234};
const StatusRequest kRequest = BuildStatusRequest(0x60);

// Puts the pieces back together as the receiver would see them, without regard to the pauses, so a
// split reply can be compared with a whole one.
Bytes Joined(const ShapedReply& r) {
  Bytes all;
  for (const Piece& p : r.pieces) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
  return all;
}

// Needs n to be no larger than b. The callers check the size with a fatal assertion first.
Bytes Tail(const Bytes& b, std::size_t n) {
  return Bytes(b.end() - static_cast<long>(n), b.end());
}

TEST(ReplyShaper, WithoutFaultsTheReplyIsSentWholeAndByteExact) {
  ReplyShaper shaper({}, 1);
  // The fields follow the header as big-endian 16-bit words: 1205 is 04 B5, and -105 is FF 97 in
  // two's complement. The checksum is the low byte of the sum of bytes 2 to 25, here 2056 or
  // 0x808, which gives 08.
  const Bytes expected = {0xAF, 0xFA, 0x60, 0x17, 0x03, 0x60, 0x04, 0xB5, 0xFF, 0x97,
                          0x00, 0x50, 0x00, 0x41, 0x00, 0x1E, 0x00, 0x78, 0xFF, 0xE7,
                          0x00, 0x61, 0x13, 0x88, 0x04, 0xD2, 0x08, 0xAF, 0xA0};
  for (int i = 0; i < 5; ++i) {
    const ShapedReply r = shaper.Shape(0x60, kRequest, kStatus);
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.pieces[0].pauseBefore.count(), 0);
    EXPECT_EQ(r.pieces[0].bytes, expected);
    EXPECT_EQ(r.faults, "");
  }
}

// One fault setting, the name Shape must report for it, and a check of the bytes sent when it
// strikes.
struct FaultCase {
  std::string name;
  FaultOptions options;
  std::string fault;
  // Checks what went on the line when the fault struck.
  std::function<void(const ShapedReply&)> check;
};

void PrintTo(const FaultCase& row, std::ostream* os) {
  *os << row.name;
}

class ReplyShaperFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ReplyShaperFault, StrikesEveryThirdRequestAndLeavesTheOthersIntact) {
  const FaultCase& c = GetParam();
  const StatusReply good = BuildStatusReply(0x60, kStatus);
  ReplyShaper shaper(c.options, 17);
  // Counts from 1, as the shaper does: with a period of 3 the requests 3, 6 and so on up to 30 are
  // struck, ten in all. The others must come out as one unspoiled piece, which shows that a fault
  // leaves nothing behind for the next reply.
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE("request " + std::to_string(n));
    const ShapedReply r = shaper.Shape(0x60, kRequest, kStatus);
    if (n % 3 != 0) {
      ASSERT_EQ(r.pieces.size(), 1u);
      EXPECT_EQ(r.pieces[0].bytes, Bytes(good.begin(), good.end()));
      EXPECT_EQ(r.faults, "");
    } else {
      EXPECT_EQ(r.faults, c.fault);
      c.check(r);
    }
  }
}

// Each row sets one period to 3 and leaves the other faults at their defaults, so the reported
// name must be that fault alone.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyShaperFault,
    testing::Values(FaultCase{"EchoSendsTheRequestBeforeTheReply",
                              {.echoEvery = 3},
                              "echo",
                              [](const ShapedReply& r) {
                                const StatusReply good = BuildStatusReply(0x60, kStatus);
                                Bytes expected(kRequest.begin(), kRequest.end());
                                expected.insert(expected.end(), good.begin(), good.end());
                                EXPECT_EQ(Joined(r), expected);
                              }},
                    FaultCase{"GarbageComesBeforeTheReplyAndHoldsNoMarkerLead",
                              {.garbageEvery = 3},
                              "garbage",
                              [](const ShapedReply& r) {
                                const StatusReply good = BuildStatusReply(0x60, kStatus);
                                const Bytes all = Joined(r);
                                // Between 1 and 12 bytes of garbage. The lower bound also has to
                                // hold before the tail is cut off and the iterator is moved back
                                // by the reply's size below, hence the fatal assertion.
                                ASSERT_GE(all.size(), good.size() + 1);
                                ASSERT_LE(all.size(), good.size() + 12);
                                EXPECT_EQ(Tail(all, good.size()), Bytes(good.begin(), good.end()));
                                // Garbage without the marker's lead byte cannot open or close a
                                // frame by accident, so a reader can still find the reply behind
                                // it.
                                EXPECT_EQ(
                                    std::count(all.begin(), all.end() - good.size(), kMarkerLead),
                                    0);
                              }},
                    FaultCase{"WrongIdRepliesAsTheNextPackUp",
                              {.wrongIdEvery = 3},
                              "wrong-id",
                              [](const ShapedReply& r) {
                                // The whole frame is rebuilt for 0x61, so its checksum is right
                                // and the ID is the sole thing amiss. Both ID bytes go up by one,
                                // which turns the checksum 08 into 0A.
                                const StatusReply other = BuildStatusReply(0x61, kStatus);
                                EXPECT_EQ(Joined(r), Bytes(other.begin(), other.end()));
                              }},
                    FaultCase{"BadChecksumIsOneTooHigh",
                              {.badChecksumEvery = 3},
                              "bad-checksum",
                              [](const ShapedReply& r) {
                                StatusReply bad = BuildStatusReply(0x60, kStatus);
                                // Turns 08 into 09 and leaves all other bytes as they were.
                                ++bad[kReplyChecksumOffset];
                                EXPECT_EQ(Joined(r), Bytes(bad.begin(), bad.end()));
                              }},
                    FaultCase{"SplitCutsTheReplyIntoPausedPieces",
                              {.splitEvery = 3},
                              "split",
                              [](const ShapedReply& r) {
                                const StatusReply good = BuildStatusReply(0x60, kStatus);
                                EXPECT_EQ(Joined(r), Bytes(good.begin(), good.end()));
                                // At least two pieces, or nothing was split. The fatal assertion
                                // also guards the access to the first piece below.
                                ASSERT_GE(r.pieces.size(), 2u);
                                ASSERT_LE(r.pieces.size(), ReplyShaper::kMaxPieces);
                                EXPECT_EQ(r.pieces[0].pauseBefore.count(), 0);
                                for (std::size_t i = 0; i < r.pieces.size(); ++i) {
                                  EXPECT_FALSE(r.pieces[i].bytes.empty());
                                  // The first piece goes out at once, which is checked above. The
                                  // pause limits apply to the pieces that follow.
                                  if (i == 0) continue;
                                  EXPECT_GE(r.pieces[i].pauseBefore.count(), 5);
                                  EXPECT_LE(r.pieces[i].pauseBefore, ReplyShaper::kMaxPause);
                                }
                              }}),
    [](const testing::TestParamInfo<FaultCase>& row) { return row.param.name; });

// With each period at 1 all five faults strike on each call. On the line the echoed request comes
// first, then garbage, then a reply with the wrong ID whose checksum is then raised by one.
TEST(ReplyShaper, FaultsThatStrikeTogetherAllShowInOrder) {
  ReplyShaper shaper({.echoEvery = 1,
                      .garbageEvery = 1,
                      .wrongIdEvery = 1,
                      .badChecksumEvery = 1,
                      .splitEvery = 1},
                     4);
  StatusReply bad = BuildStatusReply(0x61, kStatus);
  ++bad[kReplyChecksumOffset];
  for (int n = 0; n < 20; ++n) {
    const ShapedReply r = shaper.Shape(0x60, kRequest, kStatus);
    EXPECT_EQ(r.faults, "echo,garbage,wrong-id,bad-checksum,split");
    const Bytes all = Joined(r);
    // Strictly greater, since at least one garbage byte must lie between the two: 11 bytes of
    // request and 29 of reply make 40, so 41 or more are expected.
    ASSERT_GT(all.size(), kRequest.size() + bad.size());
    EXPECT_TRUE(std::equal(kRequest.begin(), kRequest.end(), all.begin()));
    EXPECT_EQ(Tail(all, bad.size()), Bytes(bad.begin(), bad.end()));
  }
}

// Compares two shapers with one seed piece by piece, pauses included, and a third with another
// seed by its bytes.
TEST(ReplyShaper, TheSameSeedShapesTheSameWay) {
  const FaultOptions faults{.garbageEvery = 1, .splitEvery = 1};
  ReplyShaper a(faults, 9), b(faults, 9), c(faults, 10);
  bool differs = false;
  for (int n = 0; n < 20; ++n) {
    const ShapedReply ra = a.Shape(0x60, kRequest, kStatus);
    const ShapedReply rb = b.Shape(0x60, kRequest, kStatus);
    const ShapedReply rc = c.Shape(0x60, kRequest, kStatus);
    // Fatal, because the loop below indexes both lists with the size of the first.
    ASSERT_EQ(ra.pieces.size(), rb.pieces.size());
    for (std::size_t i = 0; i < ra.pieces.size(); ++i) {
      EXPECT_EQ(ra.pieces[i].bytes, rb.pieces[i].bytes);
      EXPECT_EQ(ra.pieces[i].pauseBefore, rb.pieces[i].pauseBefore);
    }
    // Joining hides where the reply was split, so a difference here comes from the garbage. One
    // difference in 20 replies is enough, as two seeds may well agree now and then.
    differs = differs || Joined(ra) != Joined(rc);
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace vornel::sim
