/*
 * Drives reply decoding through the ring one byte at a time and checks which frames are accepted,
 * which verdict the others get, and what happens to the stored status. CheckStatusReply copies the
 * bytes after the start mark up to the end marker and judges them; DecodeStatusReply changes the
 * status only on acceptance. The start mark survives a frame end, so damaged or partial streams
 * can read from an older start. Several tests count bytes exactly to put a marker at a chosen ring
 * position.
 */
#include "protocol/status_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "tests/support/frames.h"

namespace vornel {
namespace {

using test::Reply;

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kId = 0x60;

// The seed shifts voltage and current so that successive replies can be told apart; seed 1 gives
// 5124 and -251.
BatteryStatus SampleStatus(uint16_t seed = 0) {
  BatteryStatus s;
  s.voltage = static_cast<uint16_t>(5123 + seed);
  s.current = static_cast<int16_t>(-250 - seed);
  s.soc = 81;
  s.stateWord = 0x0041;
  s.chargeMinutes = 35;
  s.dischargeMinutes = 410;
  s.temperature = -15;
  s.soh = 97;
  s.remainCapacity = 4321;
  s.remainEnergy = 2345;
  return s;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Feeds bytes as the window does: each frame end is decoded before the next byte.
class Decoder : public testing::Test {
 protected:
  void Feed(const Bytes& batch) {
    for (uint8_t byte : batch) {
      // Checking has to happen before the next byte is stored, because later bytes can move the
      // marks or overwrite the frame. The verdict is recorded for each frame end, the status only
      // for accepted ones.
      if (!ring.Store(byte)) continue;
      const ReplyCheck check = CheckStatusReply(ring, selectedId);
      verdicts.push_back(check.verdict);
      if (DecodeStatusReply(ring, selectedId, status)) accepted.push_back(status);
    }
  }
  void Filler(int count, uint8_t value = 0x00) {
    Feed(Bytes(static_cast<std::size_t>(count), value));
  }

  ReceiveRing ring;
  uint8_t selectedId = kId;
  BatteryStatus status;
  std::vector<ReplyVerdict> verdicts;
  std::vector<BatteryStatus> accepted;
};

TEST_F(Decoder, AcceptsAWholeReplyAndReplacesEveryField) {
  Filler(3);
  Feed(Reply(kId, SampleStatus()));
  ASSERT_EQ(accepted.size(), 1U);
  EXPECT_EQ(status, SampleStatus());
}

TEST_F(Decoder, ReadsSignedWordsAsTwosComplement) {
  Filler(1);
  Bytes r = Reply(kId, {});
  r[8] = 0xFF, r[9] = 0x38;    // current
  r[18] = 0xFF, r[19] = 0xF6;  // temperature
  r[6] = 0xFF, r[7] = 0x38;    // voltage is unsigned
  // The edited words change the sum, so the checksum is computed again over offsets 2 to 25.
  // Otherwise the reply would be rejected before the signed values could be looked at.
  unsigned sum = 0;
  for (int i = 2; i < 26; ++i) sum += r[static_cast<std::size_t>(i)];
  r[26] = static_cast<uint8_t>(sum);
  Feed(r);
  ASSERT_EQ(accepted.size(), 1U);
  EXPECT_EQ(status.current, -200);
  EXPECT_EQ(status.temperature, -10);
  EXPECT_EQ(status.voltage, 65336);
}

// The delta is added to one byte of a valid reply and wraps to 8 bits. Command 3 with delta -2
// becomes 1, the command byte of a request.
struct DamageCase {
  const char* name;
  std::size_t offset;  // in the 29-byte reply
  int delta;
  ReplyVerdict verdict;
};

class RejectedReply : public Decoder, public testing::WithParamInterface<DamageCase> {};

TEST_P(RejectedReply, KeepsTheValuesOfTheLastAcceptedReply) {
  Filler(1);
  Feed(Reply(kId, SampleStatus(1)));
  // The damaged reply carries other values than the accepted one, so a decoder that wrote fields
  // before finishing its checks would leave seed 2 values behind.
  Bytes damaged = Reply(kId, SampleStatus(2));
  damaged[GetParam().offset] = static_cast<uint8_t>(damaged[GetParam().offset] + GetParam().delta);
  Feed(damaged);
  ASSERT_EQ(verdicts.size(), 2U);
  EXPECT_EQ(verdicts[1], GetParam().verdict);
  EXPECT_EQ(status, SampleStatus(1));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, RejectedReply,
    testing::Values(DamageCase{"LengthNot23", 3, 1, ReplyVerdict::kBadLength},
                    DamageCase{"CommandIsARequest", 4, -2, ReplyVerdict::kBadCommand},
                    DamageCase{"FirstIdFromAnotherPack", 2, 1, ReplyVerdict::kBadId},
                    DamageCase{"SecondIdFromAnotherPack", 5, 1, ReplyVerdict::kBadSecondId},
                    DamageCase{"ChecksumOneTooHigh", 26, 1, ReplyVerdict::kBadChecksum},
                    DamageCase{"ChecksumOneTooLow", 26, -1, ReplyVerdict::kBadChecksum},
                    DamageCase{"PayloadBitFlipped", 13, 0x10, ReplyVerdict::kBadChecksum}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Decoder, RejectsTheReplyOfAPackNoLongerSelected) {
  Filler(1);
  // The ID is compared when the frame ends, so a late reply from the pack selected earlier is
  // turned down.
  selectedId = 0x61;
  Feed(Reply(0x60, SampleStatus()));
  EXPECT_EQ(verdicts, std::vector{ReplyVerdict::kBadId});
  EXPECT_EQ(status, BatteryStatus{});
}

TEST_F(Decoder, RejectsAnEchoOfTheRequest) {
  Filler(1);
  const StatusRequest echo = BuildStatusRequest(kId);
  Feed({echo.begin(), echo.end()});
  // An echo has the wrong command too, but its length 5 is judged first.
  EXPECT_EQ(verdicts, std::vector{ReplyVerdict::kBadLength});
}

TEST_F(Decoder, ReportsTheComputedAndReceivedChecksum) {
  Filler(1);
  Bytes r = Reply(kId, SampleStatus());
  const uint8_t good = r[26];
  r[26] = static_cast<uint8_t>(good + 1);
  Feed(r);
  const ReplyCheck check = CheckStatusReply(ring, kId);
  EXPECT_EQ(check.verdict, ReplyVerdict::kBadChecksum);
  EXPECT_EQ(check.computedSum, good);
  // The copy starts at reply offset 2, so the checksum at offset 26 is found at index 24.
  EXPECT_EQ(check.data[24], static_cast<uint8_t>(good + 1));
  EXPECT_EQ(check.copied, 25U);
}

TEST_F(Decoder, AcceptsAReplySplitAtEveryPossiblePoint) {
  const Bytes reply = Reply(kId, SampleStatus());
  // Splits 0 and 29 leave one of the two batches empty. The filler length varies from 1 to 7,
  // which also moves the reply within the ring.
  for (std::size_t split = 0; split <= reply.size(); ++split) {
    ReceiveRing fresh;
    ring = fresh;
    accepted.clear();
    Filler(static_cast<int>(split % 7) + 1, 0x55);
    Feed({reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(split)});
    Feed({reply.begin() + static_cast<std::ptrdiff_t>(split), reply.end()});
    ASSERT_EQ(accepted.size(), 1U) << "split at " << split;
    EXPECT_EQ(accepted[0], SampleStatus());
  }
}

TEST_F(Decoder, AcceptsAReplyRunningAcrossTheRingEnd) {
  // The 29 bytes run from position 89 to 117, which wraps to 17.
  Filler(89);  // the reply's AF at position 89, its FA at 90
  Feed(Reply(kId, SampleStatus()));
  EXPECT_EQ(ring.startMark(), 90);
  EXPECT_EQ(ring.endMark(), 17);  // checksum at 15
  ASSERT_EQ(accepted.size(), 1U);
  EXPECT_EQ(status, SampleStatus());
}

TEST_F(Decoder, CopiesFromPositionZeroWhenTheStartMarkIsAtTheLastPosition) {
  Filler(98);  // AF at 98, FA at 99
  Feed(Reply(kId, SampleStatus()));
  EXPECT_EQ(ring.startMark(), 99);
  EXPECT_EQ(accepted.size(), 1U);
}

TEST_F(Decoder, StopsBeforePosition99WhenTheEndMarkIsAtZero) {
  // The end mark at 0 means the marker's AF is at 99, so stepping back from it has to wrap. The
  // copy covers positions 74 to 98, which is 25 bytes.
  Filler(72);  // the reply then ends with AF at 99 and A0 at 0
  Feed(Reply(kId, SampleStatus()));
  EXPECT_EQ(ring.endMark(), 0);
  ASSERT_EQ(accepted.size(), 1U);
  EXPECT_EQ(CheckStatusReply(ring, kId).copied, 25U);
}

TEST_F(Decoder, SeveralRepliesInOneBatchAreEachDecodedInTurn) {
  Filler(1);
  Feed(Concat({Reply(kId, SampleStatus(1)),
               Reply(kId, SampleStatus(2)),
               {0x12, 0x34},
               Reply(kId, SampleStatus(3))}));
  EXPECT_EQ(accepted, (std::vector{SampleStatus(1), SampleStatus(2), SampleStatus(3)}));
}

// The copy begins where it should already have stopped, so it runs on to its limit of kMaxCopy
// bytes. The A0 read as the length is 160, not 23.
TEST_F(Decoder, NothingBetweenTheMarkersCopiesFiftyBytesAndFailsOnLength) {
  Filler(1);
  Feed({0xAF, 0xFA, 0xAF, 0xA0});
  const ReplyCheck check = CheckStatusReply(ring, kId);
  EXPECT_EQ(check.copied, ReplyCheck::kMaxCopy);
  EXPECT_EQ(check.data[0], 0xAF);
  EXPECT_EQ(check.data[1], 0xA0);
  EXPECT_EQ(verdicts, std::vector{ReplyVerdict::kBadLength});
}

// The zero in the missing second ID slot differs from 0x60, so that check fails before the
// checksum is reached.
TEST_F(Decoder, ShortFramesLeaveTheMissingBytesZero) {
  Filler(1);
  Feed({0xAF, 0xFA, kId, 0x17, 0x03, 0xAF, 0xA0});
  const ReplyCheck check = CheckStatusReply(ring, kId);
  EXPECT_EQ(check.copied, 3U);
  for (std::size_t i = 3; i < check.data.size(); ++i) EXPECT_EQ(check.data[i], 0) << i;
  EXPECT_EQ(check.verdict, ReplyVerdict::kBadSecondId);
}

TEST_F(Decoder, AStartMarkerInsideThePayloadLosesThatReply) {
  Filler(1);
  BatteryStatus s = SampleStatus();
  // The bytes AF FA at offsets 10 and 11 move the start mark there. The copy then begins at the
  // state word, and its low byte 0x41 is taken for the length.
  s.soc = 0xAFFA;
  Feed(Reply(kId, s));
  EXPECT_TRUE(accepted.empty());
}

TEST_F(Decoder, AnEndMarkerInsideThePayloadEndsAFrameEarlyThenTheRealEndIsAccepted) {
  Filler(1);
  BatteryStatus s = SampleStatus();
  // The false end at offsets 10 and 11 leaves just eight bytes to judge. It does not move the
  // start mark, so at the real end the whole reply is copied again, with AF A0 as ordinary data.
  s.soc = 0xAFA0;
  Feed(Reply(kId, s));
  ASSERT_EQ(verdicts.size(), 2U);
  EXPECT_NE(verdicts[0], ReplyVerdict::kAccepted);
  EXPECT_EQ(verdicts[1], ReplyVerdict::kAccepted);
  EXPECT_EQ(status, s);
}

// The start mark is still at its initial 0, and the copy begins one position after it.
TEST_F(Decoder, AnEndMarkerBeforeAnyStartReadsFromPositionOne) {
  // Position 0 holds a stray byte; the reply's body follows without its start marker.
  const Bytes reply = Reply(kId, SampleStatus());
  Feed(Concat({{0x42}, {reply.begin() + 2, reply.end()}}));
  EXPECT_EQ(ring.startMark(), 0);
  ASSERT_EQ(accepted.size(), 1U);
  EXPECT_EQ(status, SampleStatus());
}

TEST_F(Decoder, AFrameEndWhoseStartWasLostAcceptsThePreviousReplyAgain) {
  Filler(1);
  Feed(Reply(kId, SampleStatus(1)));
  // The start mark stays at 2, so the copy covers positions 3 to 31. Its first 25 bytes are the
  // old reply, and the extra ones do not affect the verdict.
  Feed({0x10, 0x20, 0xAF, 0xA0});  // a new end, its start lost
  // The copy from the old start still begins with the intact old reply.
  EXPECT_EQ(accepted, (std::vector{SampleStatus(1), SampleStatus(1)}));
}

TEST_F(Decoder, AFrameEndWhoseStartWasLostIsRejectedOnceTheOldReplyIsOverwritten) {
  Filler(1);
  Feed(Reply(kId, SampleStatus(1)));
  // The reply ended at position 29, so 80 more bytes fill 30 to 99 and then 0 to 9. The length
  // slot at position 4 now holds 0x33.
  Filler(80, 0x33);  // wraps over the old reply's body
  Feed({0xAF, 0xA0});
  EXPECT_EQ(accepted.size(), 1U);
  EXPECT_EQ(verdicts.back(), ReplyVerdict::kBadLength);
}

TEST_F(Decoder, FeedingAStreamInRandomChunksGivesTheSameVerdictsAsWhole) {
  // The fixed seed makes the stream repeatable. It mixes replies from two packs, some with a
  // flipped checksum bit, with stray bytes, lone end markers and replies cut off after 0 to 28
  // bytes.
  std::mt19937 rng(20261216);
  Bytes stream;
  for (int i = 0; i < 200; ++i) {
    switch (rng() % 4) {
      case 0: {
        Bytes r = Reply(rng() % 2 ? kId : 0x61, SampleStatus(static_cast<uint16_t>(i)));
        if (rng() % 5 == 0) r[26] ^= 0x01;
        stream.insert(stream.end(), r.begin(), r.end());
        break;
      }
      case 1:
        stream.push_back(static_cast<uint8_t>(rng()));
        break;
      case 2:
        stream.insert(stream.end(), {0xAF, 0xA0});
        break;
      default: {
        const Bytes r = Reply(kId, SampleStatus(static_cast<uint16_t>(i)));
        stream.insert(stream.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(rng() % 29));
      }
    }
  }
  Feed(stream);
  const auto wholeVerdicts = verdicts;
  const auto wholeAccepted = accepted;
  // Without an accepted reply the comparison at the end would prove little.
  ASSERT_FALSE(wholeAccepted.empty());

  // Ring, status and both result lists go back to their initial state, so the second pass starts
  // exactly as the first did.
  ring = ReceiveRing{};
  status = {};
  verdicts.clear();
  accepted.clear();
  for (std::size_t at = 0; at < stream.size();) {
    // A chunk may be empty; the loop still ends, because the next draw can give a larger size.
    const std::size_t n = std::min<std::size_t>(rng() % 40, stream.size() - at);
    Feed({stream.begin() + static_cast<std::ptrdiff_t>(at),
          stream.begin() + static_cast<std::ptrdiff_t>(at + n)});
    at += n;
  }
  EXPECT_EQ(verdicts, wholeVerdicts);
  EXPECT_EQ(accepted, wholeAccepted);
}

}  // namespace
}  // namespace vornel
