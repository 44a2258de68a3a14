/*
 * Checks the 100-byte ring that takes in received bytes and spots the AF FA start and AF A0 end
 * markers as they arrive. Store compares each byte with the one before it, notes the position of a
 * marker's second byte, and returns true when an end marker is complete. The marks are ring
 * positions, so they wrap with the data, and a later marker of the same kind replaces the earlier
 * one.
 */
#include "protocol/receive_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornel {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores the batches in order and returns the ring positions at which a frame ended.
std::vector<uint16_t> StoreAll(ReceiveRing& ring, const std::vector<Bytes>& batches) {
  std::vector<uint16_t> ends;
  for (const Bytes& batch : batches) {
    for (uint8_t byte : batch) {
      // The end mark has to be read right after Store returns true, since the next end marker
      // overwrites it.
      if (ring.Store(byte)) ends.push_back(ring.endMark());
    }
  }
  return ends;
}

TEST(ReceiveRing, StartsAtZeroEverywhere) {
  const ReceiveRing ring;
  EXPECT_EQ(ring.writePos(), 0);
  EXPECT_EQ(ring.prevPos(), 0);
  EXPECT_EQ(ring.startMark(), 0);
  EXPECT_EQ(ring.endMark(), 0);
  for (uint8_t b : ring.bytes()) EXPECT_EQ(b, 0);
}

TEST(ReceiveRing, FirstByteIsPairedWithItselfAndNeverCompletesAMarker) {
  // With no earlier byte, position 0 serves as both halves of the pair. Both markers consist of
  // two different bytes, so no value can match.
  for (int value = 0; value < 256; ++value) {
    ReceiveRing ring;
    EXPECT_FALSE(ring.Store(static_cast<uint8_t>(value)));
    EXPECT_EQ(ring.startMark(), 0);
    EXPECT_EQ(ring.writePos(), 1);
    EXPECT_EQ(ring.prevPos(), 0);
  }
}

struct MarkerCase {
  const char* name;
  std::vector<Bytes> batches;
  // Positions count the leading byte the test stores at 0. A start mark of 0 is also the initial
  // value, expected where no start marker arrived.
  uint16_t startMark;
  std::vector<uint16_t> ends;
};

class MarkerScan : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerScan, FindsStartsAndEndsFromThePairInTheRing) {
  ReceiveRing ring;
  // A leading byte keeps the cases away from the self-pairing of the very first byte.
  ring.Store(0x00);
  const auto ends = StoreAll(ring, GetParam().batches);
  EXPECT_EQ(ring.startMark(), GetParam().startMark);
  EXPECT_EQ(ends, GetParam().ends);
}

// In AF AF FA the bytes sit at 1, 2 and 3, so the start is 3. The reversed-pair case still has one
// end, because its middle bytes AF A0 form a marker at 3.
INSTANTIATE_TEST_SUITE_P(
    Sequences, MarkerScan,
    testing::Values(MarkerCase{"StartAtTheFaOfAfAfFa", {{0xAF, 0xAF, 0xFA}}, 3, {}},
                    MarkerCase{"AfFaA0IsAStartAndNoEnd", {{0xAF, 0xFA, 0xA0}}, 2, {}},
                    MarkerCase{"AfFaAfA0IsAStartThenAnEnd", {{0xAF, 0xFA, 0xAF, 0xA0}}, 2, {4}},
                    MarkerCase{"StartSplitAcrossBatches", {{0x11, 0xAF}, {0xFA, 0x22}}, 3, {}},
                    MarkerCase{"EndSplitAcrossBatches", {{0x11, 0xAF}, {0xA0}}, 0, {3}},
                    MarkerCase{"EndWithoutAnyStart", {{0x01, 0xAF, 0xA0}}, 0, {3}},
                    MarkerCase{"ReversedPairsAreNoMarkers", {{0xFA, 0xAF, 0xA0, 0xAF}}, 0, {3}},
                    MarkerCase{
                        "EveryEndIsReported", {{0xAF, 0xA0, 0xAF, 0xA0, 0xAF, 0xA0}}, 0, {2, 4, 6}},
                    MarkerCase{"EmptyBatchStoresNothing", {{}}, 0, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReceiveRing, WrapsAfterOneHundredBytesAndKeepsTheNewest) {
  ReceiveRing ring;
  // Byte 149 lands at 149 - 100 = 49, and the next slot still holds byte 50 from the first pass.
  for (int i = 0; i < 150; ++i) ring.Store(static_cast<uint8_t>(i));
  EXPECT_EQ(ring.writePos(), 50);
  EXPECT_EQ(ring.prevPos(), 49);
  EXPECT_EQ(ring.bytes()[49], 149);
  EXPECT_EQ(ring.bytes()[50], 50);  // oldest still held
}

TEST(ReceiveRing, MarkersSplitAcrossTheRingEndMarkPositionZero) {
  for (uint8_t tail : {kStartTail, kEndTail}) {
    ReceiveRing ring;
    for (int i = 0; i < 99; ++i) ring.Store(0x00);
    EXPECT_FALSE(ring.Store(kMarkerLead));  // position 99
    EXPECT_EQ(ring.Store(tail), tail == kEndTail);
    EXPECT_EQ(ring.writePos(), 1);
    if (tail == kStartTail) {
      EXPECT_EQ(ring.startMark(), 0);
    } else {
      EXPECT_EQ(ring.endMark(), 0);
    }
  }
}

TEST(ReceiveRing, FrameMarksPackStartHighAndEndLow) {
  ReceiveRing ring;
  // FA is stored at position 2 and A0 at position 6, which packs to 0x00020006.
  StoreAll(ring, {{0x00, 0xAF, 0xFA, 0x00, 0x00, 0xAF, 0xA0}});
  EXPECT_EQ(ring.frameMarks(), (2U << 16) | 6U);
}

}  // namespace
}  // namespace vornel
