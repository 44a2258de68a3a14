/*
 * Checks that samples put into a block with Append come back unchanged through Decode, which hands
 * them one by one to a callback. The start time travels beside the bytes, so the caller passes
 * firstMs() to Decode as well. Further tests pin down the time window of a block and its size, and
 * expect false for bytes that are cut short or lead out of range.
 */
#include "history/sample_block.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vornel::history {
namespace {

using Sample = std::pair<int64_t, Values>;

std::vector<Sample> RoundTrip(const std::vector<Sample>& in) {
  SampleBlock block;
  for (const auto& [t, v] : in) block.Append(t, v);
  std::vector<Sample> out;
  EXPECT_TRUE(SampleBlock::Decode(block.firstMs(), block.bytes(),
                                  [&](int64_t t, const Values& v) { out.emplace_back(t, v); }));
  return out;
}

// Slots 1 and 4 span the signed 16-bit range and the others the unsigned one, so a step from kLow
// to kHigh changes every slot by 65535.
constexpr Values kLow{0, -32768, 0, 0, -32768, 0, 0, 0, 0, 0};
constexpr Values kHigh{65535, 32767, 65535, 65535, 32767, 65535, 65535, 65535, 65535, 65535};
constexpr Values kTypical{4966, -1234, 53, 97, -55, 0x45, 0, 193, 5123, 25474};

struct BlockCase {
  const char* name;
  std::vector<Sample> samples;
};

class BlockRoundTrip : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockRoundTrip, GivesBackWhatWasAppended) {
  EXPECT_EQ(RoundTrip(GetParam().samples), GetParam().samples);
}

// Differences of either sign and of zero must survive: the third case steps by -1000, 0 and 5999
// ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRoundTrip,
    testing::Values(BlockCase{"OneSample", {{1797469200000, kTypical}}},
                    BlockCase{"ValuesJumpingBetweenTheirExtremes",
                              {{1000, kLow}, {1500, kHigh}, {2000, kLow}, {2500, kHigh}}},
                    BlockCase{"TheClockGoingBackAndTwoSamplesAtOneMoment",
                              {{5000, kTypical}, {4000, kHigh}, {4000, kLow}, {9999, kTypical}}},
                    BlockCase{"TimesBeforeTheEpoch", {{-9000, kTypical}, {-8500, kLow}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Windows start at multiples of 10000 ms, rounded down below zero too: a block begun at -1 takes
// -10000 to -1. An empty block has no window yet and takes any time.
TEST(SampleBlock, HoldsOneTenSecondWindow) {
  SampleBlock block;
  EXPECT_TRUE(block.Fits(123456));
  block.Append(20'000, kTypical);
  EXPECT_TRUE(block.Fits(29'999));
  EXPECT_FALSE(block.Fits(30'000));
  EXPECT_FALSE(block.Fits(19'999));
  SampleBlock before;
  before.Append(-1, kTypical);
  EXPECT_TRUE(before.Fits(-10'000));
  EXPECT_FALSE(before.Fits(0));
}

TEST(SampleBlock, ATypicalSampleTakesAFewBytes) {
  SampleBlock block;
  for (int k = 0; k < 20; ++k) {
    Values v = kTypical;
    v[0] += k % 3;
    block.Append(1797469200000 + k * 500, v);
  }
  EXPECT_LE(block.bytes().size(), 20U * 14);
}

TEST(SampleBlock, BytesCutShortAreNoBlock) {
  SampleBlock block;
  block.Append(1000, kHigh);
  const std::size_t firstEnds = block.bytes().size();
  block.Append(1500, kLow);
  const std::string bytes = block.bytes();
  // A cut exactly between the samples leaves a valid block of one sample; every other cut must
  // fail.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    const bool whole = SampleBlock::Decode(1000, std::string_view(bytes).substr(0, cut),
                                           [](int64_t, const Values&) {});
    EXPECT_EQ(whole, cut == firstEnds) << cut;
  }
}

// A damaged block whose differences leave a field's range is no block either: the reader
// reports it instead of computing with wrapped numbers.
TEST(SampleBlock, DifferencesBeyondAFieldsRangeAreNoBlock) {
  SampleBlock block;
  block.Append(1000, kHigh);
  block.Append(1500, kLow);
  // The first sample stored at the latest time there is: the next difference overflows.
  int samples = 0;
  // The second sample would lie 400 ms beyond INT64_MAX. The callback has received the first by
  // then, so samples can arrive before Decode returns false.
  EXPECT_FALSE(SampleBlock::Decode(INT64_MAX - 100, block.bytes(),
                                   [&](int64_t, const Values&) { ++samples; }));
  EXPECT_EQ(samples, 1);
  // A value difference of 2^32 (zigzag 2^33: five 7-bit groups) after a time difference of 0.
  const std::string wide = std::string("\x00\x80\x80\x80\x80\x20", 6) + std::string(9, '\0');
  // The fifth group, 0x20, gives 32 x 2^28 = 2^33. Nine zero bytes complete the ten values, so the
  // bytes are not too short.
  EXPECT_FALSE(SampleBlock::Decode(0, wide, [](int64_t, const Values&) {}));
}

}  // namespace
}  // namespace vornel::history
