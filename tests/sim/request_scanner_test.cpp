/*
 * Checks that frames are picked out of a byte stream the same way however the stream is cut into
 * reads. ScanInChunks feeds one RequestScanner chunk by chunk and gathers the frames handed to its
 * callback as Found values. The table gives each stream with its expected frames and runs it whole
 * and byte by byte, and the last test repeats this with random chunks and garbage. A complete
 * frame that is no valid request is still reported, with isRequest false.
 */
#include "tools/vornel-sim/request_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace vornel::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Holds its own copy of the bytes, so the results can be compared after the scanner is gone.
struct Found {
  Bytes bytes;
  bool isRequest;
  uint8_t batteryId;
  friend bool operator==(const Found&, const Found&) = default;
};

void PrintTo(const Found& f, std::ostream* os) {
  *os << std::hex << std::uppercase;
  // int{b} prints a number where the raw uint8_t would print a character, and the added zero keeps
  // two digits: 0x05 shows as 05.
  for (uint8_t b : f.bytes) *os << (b < 16 ? "0" : "") << int{b} << ' ';
  *os << (f.isRequest ? "request for " : "no request, ID ") << int{f.batteryId} << std::dec;
}

// Feeds the given chunk sizes and then whatever is left in one go, so an empty list means the
// whole stream at once. The one scanner lives across all calls, because a frame cut by a chunk
// border has to be carried over.
std::vector<Found> ScanInChunks(const Bytes& stream, const std::vector<std::size_t>& chunks) {
  RequestScanner scanner;
  std::vector<Found> found;
  const auto onFrame = [&](const ScannedFrame& f) {
    found.push_back({Bytes(f.bytes.begin(), f.bytes.end()), f.isRequest, f.batteryId});
  };
  std::size_t at = 0;
  for (std::size_t n : chunks) {
    // Sizes may add up to more than the stream. The excess is cut here, which also keeps subspan
    // within its bounds.
    n = std::min(n, stream.size() - at);
    scanner.Feed(std::span(stream).subspan(at, n), onFrame);
    at += n;
  }
  scanner.Feed(std::span(stream).subspan(at), onFrame);
  return found;
}

Bytes Request(uint8_t id) {
  const StatusRequest r = BuildStatusRequest(id);
  return Bytes(r.begin(), r.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Takes the frame by value, so the shared request constants stay unchanged. The position must lie
// inside the frame.
Bytes WithByte(Bytes b, std::size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

struct ScanCase {
  std::string name;
  Bytes stream;
  std::vector<Found> expected;
};

void PrintTo(const ScanCase& row, std::ostream* os) {
  *os << row.name;
}

class RequestScannerTest : public testing::TestWithParam<ScanCase> {};

TEST_P(RequestScannerTest, FindsExactlyTheExpectedFramesWhetherFedWholeOrByteByByte) {
  const ScanCase& c = GetParam();
  EXPECT_EQ(ScanInChunks(c.stream, {}), c.expected);
  EXPECT_EQ(ScanInChunks(c.stream, std::vector<std::size_t>(c.stream.size(), 1)), c.expected);
}

const Bytes kReq60 = Request(0x60);
const Bytes kReq7F = Request(0x7F);
// A well-formed frame with the same markers as a request, for the case where the markers alone
// must not be enough.
const Bytes kReply60 = [] {
  const StatusReply r = BuildStatusReply(0x60, BatteryStatus{});
  return Bytes(r.begin(), r.end());
}();

// The spoiled requests change one byte each of AF FA 60 05 01 60 7F 07 4C AF A0: index 3 is the
// length, 4 the command, 5 the second ID, 7 payload and 8 the checksum. They are still expected as
// frames, with the ID taken from index 2, so 0x60 even where index 5 says 0x61. A stream without
// both markers yields no frame at all, and neither does an overlong one, which must not swallow
// the request behind it.
INSTANTIATE_TEST_SUITE_P(
    Streams, RequestScannerTest,
    testing::Values(
        ScanCase{"AWholeRequestIsFound", kReq60, {{kReq60, true, 0x60}}},
        ScanCase{"ARequestForAnotherIdIsReportedWithThatId", kReq7F, {{kReq7F, true, 0x7F}}},
        ScanCase{"GarbageAroundARequestIsIgnored",
                 Join({{0x00, 0xAF, 0x13, 0xA0}, kReq60, {0xFA, 0xAF}}),
                 {{kReq60, true, 0x60}}},
        ScanCase{"ALeadByteRightBeforeTheStartDoesNotHideIt",
                 Join({{0xAF}, kReq60}),
                 {{kReq60, true, 0x60}}},
        ScanCase{"BackToBackRequestsAreEachFound",
                 Join({kReq60, kReq7F, kReq60}),
                 {{kReq60, true, 0x60}, {kReq7F, true, 0x7F}, {kReq60, true, 0x60}}},
        ScanCase{"AStartInsideAnOpenFrameBeginsAFreshFrame",
                 Join({{0xAF, 0xFA, 0x60, 0x05}, kReq60}),
                 {{kReq60, true, 0x60}}},
        ScanCase{"AnEndMarkerWithoutAStartIsNoFrame", {0x60, 0xAF, 0xA0}, {}},
        ScanCase{"AnUnfinishedRequestIsNotReported", Bytes(kReq60.begin(), kReq60.end() - 1), {}},
        ScanCase{"AWrongChecksumIsNoRequest",
                 WithByte(kReq60, 8, 0x4D),
                 {{WithByte(kReq60, 8, 0x4D), false, 0x60}}},
        ScanCase{"DifferentIdBytesAreNoRequest",
                 WithByte(kReq60, 5, 0x61),
                 {{WithByte(kReq60, 5, 0x61), false, 0x60}}},
        ScanCase{"AWrongLenIsNoRequest",
                 WithByte(kReq60, 3, 0x06),
                 {{WithByte(kReq60, 3, 0x06), false, 0x60}}},
        ScanCase{"AWrongCommandIsNoRequest",
                 WithByte(kReq60, 4, 0x03),
                 {{WithByte(kReq60, 4, 0x03), false, 0x60}}},
        ScanCase{"OtherPayloadBytesAreNoRequest",
                 WithByte(kReq60, 7, 0x08),
                 {{WithByte(kReq60, 7, 0x08), false, 0x60}}},
        ScanCase{"AStatusReplyIsNoRequest", kReply60, {{kReply60, false, 0x60}}},
        ScanCase{"AFrameTooLongIsDroppedAndTheNextRequestStillFound",
                 Join({{0xAF, 0xFA}, Bytes(RequestScanner::kMaxFrame, 0x11), {0xAF, 0xA0}, kReq60}),
                 {{kReq60, true, 0x60}}}),
    [](const testing::TestParamInfo<ScanCase>& row) { return row.param.name; });

TEST(RequestScanner, ARandomlyChunkedStreamGivesTheSameFramesAsTheWholeStream) {
  // A fixed seed, and the generator's raw output without a distribution, give the same stream on
  // each run and platform.
  std::mt19937 rng(7);
  Bytes stream;
  for (int i = 0; i < 200; ++i) {
    // IDs run from 0x60 to 0x7F, and 0 to 3 random bytes follow each request. Those bytes may well
    // contain marker bytes.
    const Bytes req = Request(static_cast<uint8_t>(0x60 + rng() % 32));
    stream.insert(stream.end(), req.begin(), req.end());
    for (unsigned g = rng() % 4; g > 0; --g) stream.push_back(static_cast<uint8_t>(rng()));
  }
  const std::vector<Found> whole = ScanInChunks(stream, {});
  // Garbage may add frames of its own, but never hides a request.
  ASSERT_EQ(std::count_if(whole.begin(), whole.end(), [](const Found& f) { return f.isRequest; }),
            200);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> chunks;
    // Chunks of 1 to 17 bytes cut an 11-byte request at any place, and the longer ones can hold
    // the end of one request and the start of the next. The last chunk may run past the stream,
    // which ScanInChunks trims.
    for (std::size_t total = 0; total < stream.size(); total += chunks.back()) {
      chunks.push_back(1 + rng() % 17);
    }
    EXPECT_EQ(ScanInChunks(stream, chunks), whole);
  }
}

}  // namespace
}  // namespace vornel::sim
