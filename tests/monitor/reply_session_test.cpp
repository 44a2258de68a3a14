/*
 * Drives ReplySession and LinkStats with hand-made frames, tick calls and time stamps, so the
 * results depend on no port and no real clock. Bytes go in through Feed, which reports a verdict
 * for a frame end and a record for an accepted reply; StaleTick adds a stale record when replies
 * stay away. The fixtures collect these callbacks in vectors that the tests compare. One-pack
 * sessions have their silence tested by counting ticks, sessions with several packs by the times
 * handed in. The LinkStats tests need no session: a latency takes RequestSent before FrameEnd, a
 * refresh period two PackReplied calls for one ID.
 */
#include "monitor/reply_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "protocol/frame.h"
#include "tests/support/frames.h"

namespace vornel {
namespace {

using test::Reply;
using test::Request;

using std::chrono::milliseconds;

// Differs from kOther in every field, so a record built from the wrong frame cannot compare equal;
// the negative values also check that the sign survives decoding.
const BatteryStatus kValues{1205, -105, 80, 0x41, 30, 120, -25, 97, 5000, 6000};
const BatteryStatus kOther{1300, 250, 55, 0x02, 1, 2, 253, 99, 100, 10};

// Glues frames into one buffer, so that a single Feed has to find several frame ends in it.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class Session : public testing::Test {
 protected:
  // A count of 0 sets no limit: the split test gets a record for every reply it feeds.
  // CountedSession passes 2 to see the session stop.
  explicit Session(long count = 0) : session_({0x60}, count) {
    session_.onRecord = [this](const StatusRecord& r) { records_.push_back(r); };
    // Runs for rejected frames too, so verdicts_ can grow while records_ does not.
    session_.onFrame = [this](const ReplyCheck& c, uint8_t) { verdicts_.push_back(c.verdict); };
  }

  // Moves both clocks by the same offset from their epochs. The wall time ends up in the record;
  // latencies and periods are differences of steady times.
  Stamp At(long ms) const {
    return {std::chrono::system_clock::time_point{} + milliseconds(ms),
            std::chrono::steady_clock::time_point{} + milliseconds(ms)};
  }
  void Feed(const std::vector<uint8_t>& bytes, long ms = 0) { session_.Feed(bytes, At(ms)); }
  // The time stays at 0 for all ticks, so in a one-pack session it is the number of calls that
  // brings on the silence, not the time passed.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) session_.StaleTick(At(0));
  }

  ReplySession session_;
  std::vector<StatusRecord> records_;
  std::vector<ReplyVerdict> verdicts_;
};

TEST_F(Session, AcceptedReplyPrintsOneRecordWithItsValues) {
  Feed(Reply(0x60, kValues), 1234);
  ASSERT_EQ(records_.size(), 1U);
  EXPECT_EQ(records_[0].status, kValues);
  EXPECT_FALSE(records_[0].stale);
  EXPECT_EQ(records_[0].time, At(1234).wall);
}

struct NoiseCase {
  const char* name;
  std::vector<uint8_t> bytes;
  ReplyVerdict verdict;  // of the one frame end the noise holds
};

// Adds delta to one byte modulo 256 and leaves the checksum as it was. Damage at offsets 4 and 5
// is still expected to be named as a wrong command and a wrong second ID, not as a bad checksum.
std::vector<uint8_t> Damaged(std::size_t offset, uint8_t delta) {
  std::vector<uint8_t> r = Reply(0x60, kOther);
  r[offset] = static_cast<uint8_t>(r[offset] + delta);
  return r;
}

class NoiseBeforeAGoodReply : public Session, public testing::WithParamInterface<NoiseCase> {};

TEST_P(NoiseBeforeAGoodReply, PrintsOnlyTheGoodReply) {
  // One batch for both: the session has to find its way back to the start of a good frame without
  // a new Feed call to help it.
  Feed(Join({GetParam().bytes, Reply(0x60, kValues)}));
  ASSERT_EQ(records_.size(), 1U);
  EXPECT_EQ(records_[0].status, kValues);
  // One verdict for the noise and one for the good reply; a third would mean that the noise was
  // cut into more than one frame.
  ASSERT_EQ(verdicts_.size(), 2U);
  EXPECT_EQ(verdicts_[0], GetParam().verdict);
  EXPECT_EQ(session_.stats().rejected(GetParam().verdict), 1);
}

// The garbage row holds 0xAF twice but must give one verdict, so that byte alone does not end a
// frame.
INSTANTIATE_TEST_SUITE_P(
    Frames, NoiseBeforeAGoodReply,
    testing::Values(NoiseCase{"ReplyOfAnotherPack", Reply(0x61, kOther), ReplyVerdict::kBadId},
                    NoiseCase{"SecondIdOfAnotherPack", Damaged(5, 1), ReplyVerdict::kBadSecondId},
                    NoiseCase{"ChecksumOffByOne", Damaged(26, 1), ReplyVerdict::kBadChecksum},
                    NoiseCase{"DamagedValue", Damaged(9, 0x10), ReplyVerdict::kBadChecksum},
                    NoiseCase{"EchoOfOurRequest", Request(0x60), ReplyVerdict::kBadLength},
                    NoiseCase{"WrongCommand", Damaged(4, 1), ReplyVerdict::kBadCommand},
                    NoiseCase{"GarbageWithAStrayEndMarker",
                              {0x00, 0x13, 0xAF, 0x37, 0xFF, 0xAF, 0xA0, 0x55},
                              ReplyVerdict::kBadLength}),
    [](const auto& row) { return row.param.name; });

TEST_F(Session, ReplySplitAtEveryPossiblePointGivesTheSameRecord) {
  const std::vector<uint8_t> whole = Reply(0x60, kValues);
  // From 1 to size - 1, so neither part is empty. Each round adds one record, which is why the
  // number of records must equal cut.
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    // Gives no record yet; the session has to keep these bytes until the next Feed brings the
    // rest.
    Feed({whole.begin(), whole.begin() + static_cast<long>(cut)});
    Feed({whole.begin() + static_cast<long>(cut), whole.end()});
    ASSERT_EQ(records_.size(), cut) << "cut at " << cut;
    EXPECT_EQ(records_.back().status, kValues) << "cut at " << cut;
  }
}

TEST_F(Session, GarbageWithoutMarkersPrintsNothing) {
  std::vector<uint8_t> garbage;
  // The remainder stays within 0 to 174, so the byte 0xAF (175) does not occur. As 37 and 175
  // share no factor, the first 175 steps already produce every value below it.
  for (int i = 0; i < 500; ++i) garbage.push_back(static_cast<uint8_t>(i * 37 % 0xAF));
  Feed(garbage);
  EXPECT_TRUE(records_.empty());
  EXPECT_EQ(session_.stats().frameEnds(), 0);
}

// One tick earlier than after a frame end, where the tenth tick shows the silence. With no reply
// seen so far, the stale record carries an empty status.
TEST_F(Session, FirstSilenceIsShownOnTheNinthTickAfterStart) {
  Ticks(8);
  EXPECT_TRUE(records_.empty());
  Ticks(1);
  ASSERT_EQ(records_.size(), 1U);
  EXPECT_TRUE(records_[0].stale);
  EXPECT_EQ(records_[0].status, BatteryStatus{});
}

TEST_F(Session, EachSilenceIsShownOnceOnTheTenthTickAfterTheLastFrameEnd) {
  for (int silence = 1; silence <= 2; ++silence) {
    Feed(Reply(0x60, kValues));
    // Taken after the Feed, so it includes the reply's own record and what is added later can only
    // be the stale one.
    const std::size_t before = records_.size();
    Ticks(9);
    EXPECT_EQ(records_.size(), before);
    Ticks(1);
    ASSERT_EQ(records_.size(), before + 1);
    EXPECT_TRUE(records_.back().stale);
    // The session drops the old values as well, so status() does not go on showing data from
    // before the silence.
    EXPECT_EQ(session_.status(), BatteryStatus{});
    // The count rests at 21 and never comes round to 10 again by itself.
    Ticks(70000);
    EXPECT_EQ(records_.size(), before + 1);
    EXPECT_EQ(session_.staleTicks(), ReplySession::kStaleRest);
  }
  // One for each pass of the loop: the second reply ended the first silence, and the 70000 further
  // ticks added none.
  EXPECT_EQ(session_.stats().silences(), 2);
}

TEST_F(Session, RejectedFramesKeepTheDataFromGoingStale) {
  Feed(Reply(0x60, kValues));
  // Forty-five ticks pass without an accepted reply, but a frame from pack 61 ends every run of
  // nine, and a rejected frame end restarts the count too. The tenth tick is therefore not
  // reached.
  for (int i = 0; i < 5; ++i) {
    Ticks(9);
    Feed(Reply(0x61, kOther));
  }
  ASSERT_EQ(records_.size(), 1U);
  EXPECT_EQ(session_.status(), kValues);
}

// TEST_F builds its fixture without arguments, so a session with a count needs a class of its own.
class CountedSession : public Session {
 protected:
  CountedSession() : Session(2) {}
};

TEST_F(CountedSession, StopsAtTheCountEvenInsideOneBatch) {
  Feed(
      Join({Reply(0x60, kValues), Reply(0x61, kOther), Reply(0x60, kOther), Reply(0x60, kValues)}));
  ASSERT_EQ(records_.size(), 2U);
  EXPECT_EQ(records_[1].status, kOther);
  EXPECT_TRUE(session_.done());
  // The third frame brings the second accepted reply and ends the session; the fourth, in the same
  // batch, is not even counted as a frame end.
  EXPECT_EQ(session_.stats().frameEnds(), 3);
  // A finished session ignores later batches as well.
  Feed(Reply(0x60, kValues));
  EXPECT_EQ(records_.size(), 2U);
}

TEST_F(Session, LatencyRunsFromTheLatestRequestToTheNextAcceptedReply) {
  session_.RequestSent(At(0));
  Feed(Reply(0x60, kValues), 40);  // 40 ms
  Feed(Reply(0x60, kValues), 60);  // answers no request
  session_.RequestSent(At(500));
  session_.RequestSent(At(1000));
  Feed(Reply(0x61, kValues), 1010);  // rejected: no answer
  Feed(Reply(0x60, kValues), 1020);  // 20 ms
  session_.RequestSent(At(1500));
  Feed(Reply(0x60, kValues), 1600);  // 100 ms
  const LinkStats& s = session_.stats();
  EXPECT_EQ(s.requests(), 4);
  EXPECT_EQ(s.frameEnds(), 5);
  EXPECT_EQ(s.accepted(), 4);
  // One less than the accepted replies, because the reply at 60 ms had no request open: the one at
  // 40 ms had used it up.
  EXPECT_EQ(s.timedReplies(), 3);
  // The middle of 20, 40 and 100. Measured from the request at 500 instead of the later one at
  // 1000, the second latency would be 520 and the median 100.
  EXPECT_EQ(s.MedianLatencyMs(), 40);
  EXPECT_EQ(s.LargestLatencyMs(), 100);
  EXPECT_EQ(s.Report(),
            "requests sent: 4\nframe ends seen: 5\nreplies accepted: 4\n"
            "rejected: LEN 0, command 0, ID 1, second ID 0, checksum 0\nsilences: 0\n"
            "writes failed: 0\nbytes dropped by a full receive queue: 0\n"
            "reply latency: median 40.0 ms, largest 100.0 ms\n");
}

TEST(LinkStatsReport, SaysSoWhenNoReplyWasTimed) {
  LinkStats stats;
  // A request without a reply gives no latency, so the median is absent rather than 0.
  stats.RequestSent({});
  EXPECT_EQ(stats.MedianLatencyMs(), std::nullopt);
  EXPECT_NE(stats.Report().find("reply latency: none\n"), std::string::npos);
}

TEST(LinkStatsMedian, OfAnEvenCountIsTheMeanOfTheMiddleTwo) {
  LinkStats stats;
  const std::chrono::steady_clock::time_point t0{};
  // Out of order on purpose: sorted they are 10, 20, 30 and 40, and the middle two give (20 + 30)
  // / 2 = 25.
  for (int ms : {30, 10, 40, 20}) {
    stats.RequestSent(t0);
    stats.FrameEnd(ReplyVerdict::kAccepted, t0 + milliseconds(ms));
  }
  EXPECT_EQ(stats.MedianLatencyMs(), 25);
  EXPECT_EQ(stats.LargestLatencyMs(), 40);
}

// A service runs for months: the median of millions of replies, to 0.1 ms.
TEST(LinkStatsMedian, HoldsOverALongRunToATenthOfAMillisecond) {
  // The median is expected to a tenth of a millisecond, the largest as measured. In the first row
  // the middle of 1,400,003 replies falls among the million at 0.52, hence 0.5, and three slow
  // ones do not move it. In the second the two middle replies are 1.0 and 3.0, which gives 2.0.
  const struct {
    const char* name;
    std::vector<std::pair<double, long>> latencies;  // ms, how many replies
    double median;
    double largest;
  } rows[] = {
      {"most replies fast", {{0.52, 1'000'000}, {0.71, 400'000}, {480.0, 3}}, 0.5, 480.0},
      {"the middle between two values", {{1.0, 500'000}, {3.0, 500'000}}, 2.0, 3.0},
      {"one reply", {{12.34, 1}}, 12.3, 12.34},
  };
  for (const auto& row : rows) {
    LinkStats stats;
    const std::chrono::steady_clock::time_point t0{};
    for (const auto& [ms, count] : row.latencies) {
      for (long k = 0; k < count; ++k) {
        // Needed before every reply, since an accepted reply uses up the open request and the next
        // would go untimed.
        stats.RequestSent(t0);
        stats.FrameEnd(ReplyVerdict::kAccepted,
                       t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double, std::milli>(ms)));
      }
    }
    ASSERT_TRUE(stats.MedianLatencyMs()) << row.name;
    EXPECT_NEAR(*stats.MedianLatencyMs(), row.median, 1e-9) << row.name;
    EXPECT_NEAR(*stats.LargestLatencyMs(), row.largest, 1e-6) << row.name;
  }
}

}  // namespace
}  // namespace vornel

namespace vornel {
namespace {

// Three packs on one line. Silence is judged here for each pack by the times handed in, so the
// tests move At() forward instead of counting ticks.
class Rack : public testing::Test {
 protected:
  Rack() : session_({0x60, 0x61, 0x62}, 0) {
    session_.onRecord = [this](const StatusRecord& r) { records_.push_back(r); };
  }
  Stamp At(long ms) const {
    return {std::chrono::system_clock::time_point{} + milliseconds(ms),
            std::chrono::steady_clock::time_point{} + milliseconds(ms)};
  }
  // The packs that got a stale record, in order.
  std::vector<uint8_t> StaleIds() const {
    std::vector<uint8_t> ids;
    for (const StatusRecord& r : records_) {
      // records_ holds replies and stale records mixed; the order kept is the one in which the
      // session reported them.
      if (r.stale) ids.push_back(r.id);
    }
    return ids;
  }

  ReplySession session_;
  std::vector<StatusRecord> records_;
};

TEST_F(Rack, AReplyCountsForThePackWhoseIdItCarries) {
  session_.Feed(Reply(0x61, kOther), At(10));
  session_.Feed(Reply(0x60, kValues), At(20));
  session_.Feed(Reply(0x63, kValues), At(30));  // not one of ours
  ASSERT_EQ(records_.size(), 2U);
  EXPECT_EQ(records_[0].id, 0x61);
  EXPECT_EQ(records_[0].status, kOther);
  EXPECT_EQ(records_[1].id, 0x60);
  EXPECT_EQ(records_[1].status, kValues);
  EXPECT_EQ(session_.stats().accepted(), 2);
}

TEST_F(Rack, EachSilentPackGetsOneStaleRecordAfterThreeOfItsRounds) {
  // Three packs: a round is 1.5 s, so a pack is stale after 4.5 s without a reply.
  session_.StaleTick(At(0));
  session_.Feed(Reply(0x60, kValues), At(4000));
  session_.StaleTick(At(4400));
  EXPECT_EQ(StaleIds(), std::vector<uint8_t>{});
  session_.StaleTick(At(4600));
  // At 4.6 s packs 61 and 62 are past 4.5 s, while pack 60 replied 0.6 s ago. A reply from one
  // pack does not cover for the others.
  EXPECT_EQ(StaleIds(), (std::vector<uint8_t>{0x61, 0x62}));
  session_.StaleTick(At(8400));  // still silent: no second record
  EXPECT_EQ(StaleIds(), (std::vector<uint8_t>{0x61, 0x62}));
  session_.StaleTick(At(8600));  // 4.6 s after its reply, pack 60 too
  EXPECT_EQ(StaleIds(), (std::vector<uint8_t>{0x61, 0x62, 0x60}));
  EXPECT_EQ(records_.back().status, BatteryStatus{});

  // A reply ends a pack's silence; the next silence gets its own record.
  session_.Feed(Reply(0x61, kOther), At(9000));
  EXPECT_FALSE(records_.back().stale);
  session_.StaleTick(At(13600));
  EXPECT_EQ(StaleIds(), (std::vector<uint8_t>{0x61, 0x62, 0x60, 0x61}));
  // Pack 61 twice, 62 and 60 once each; 62 stays silent to the end and still counts as one
  // silence.
  EXPECT_EQ(session_.stats().silences(), 4);
}

// Polled as fast as the line allows, each pack has a refresh period of its own; its
// silence is judged by it, not by rounds of the tick.
TEST_F(Rack, APacksSilenceFollowsItsMeasuredRefreshPeriod) {
  // Three periods of 2000 ms make 6000. Three of 300 ms make only 900, so there kMinSilence
  // decides.
  const struct {
    const char* name;
    long every;         // ms between the pack's replies
    long staleAfterMs;  // after its last reply
  } rows[] = {
      {"slow: three of its periods", 2000, 6000},
      {"fast: never sooner than the least silence", 300,
       static_cast<long>(ReplySession::kMinSilence.count())},
  };
  for (const auto& row : rows) {
    ReplySession session({0x60, 0x61}, 0);
    std::vector<StatusRecord> stale;
    session.onRecord = [&](const StatusRecord& r) {
      // Pack 61 does not reply at all and may go stale by its own measure; its records would spoil
      // the count.
      if (r.stale && r.id == 0x60) stale.push_back(r);
    };
    const long last = 3 * row.every;
    // Four replies, at 0, 1, 2 and 3 times the period, give three equal periods to measure.
    for (long t = 0; t <= last; t += row.every) session.Feed(Reply(0x60, kValues), At(t));
    EXPECT_EQ(session.RefreshPeriod(0x60), milliseconds(row.every)) << row.name;
    // Without replies there is nothing to measure, and the expected period stands in.
    EXPECT_EQ(session.RefreshPeriod(0x61), session.expectedRefresh()) << row.name;
    // One millisecond short of the limit gives nothing, the limit itself does. For the slow row
    // these ticks come at 11999 and 12000, after a last reply at 6000.
    session.StaleTick(At(last + row.staleAfterMs - 1));
    EXPECT_TRUE(stale.empty()) << row.name;
    session.StaleTick(At(last + row.staleAfterMs));
    EXPECT_EQ(stale.size(), 1U) << row.name;
  }
}

TEST(LinkStatsRefresh, EachPackHasItsOwnMedianAndLargestPeriod) {
  LinkStats stats;
  const std::chrono::steady_clock::time_point t0{};
  // The gaps are 500, 500, 600 and 500: median 500, largest 600. Times of other packs must not mix
  // in, or the gaps would change.
  for (long ms : {0, 500, 1000, 1600, 2100}) stats.PackReplied(0x60, t0 + milliseconds(ms));
  for (long ms : {10, 1010}) stats.PackReplied(0x7F, t0 + milliseconds(ms));
  stats.PackReplied(0x61, t0);  // one reply: no period yet
  EXPECT_EQ(stats.MedianRefreshMs(0x60), 500);
  EXPECT_EQ(stats.LargestRefreshMs(0x60), 600);
  EXPECT_EQ(stats.MedianRefreshMs(0x61), std::nullopt);
  // IDs are printed in hex, and pack 61 gets no line because it has no period.
  EXPECT_EQ(stats.RefreshReport(),
            "refresh period of 60: median 500 ms, largest 600 ms\n"
            "refresh period of 7F: median 1000 ms, largest 1000 ms\n");
}

}  // namespace
}  // namespace vornel
