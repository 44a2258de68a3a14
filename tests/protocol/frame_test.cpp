/*
 * Pins the byte layout of status requests and replies, and the hex conversions around them,
 * against written-out values. Requests are compared whole, while a reply is compared byte by byte
 * with its checksum worked out separately. In both layouts the length byte at offset 3 counts the
 * bytes from offset 4 through the checksum, 5 for a request and 0x17 = 23 for a reply. The
 * checksum is the low byte of the sum from offset 2 up to the byte before it.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornel {
namespace {

struct RequestCase {
  uint8_t id;
  StatusRequest bytes;
};

class StatusRequestBytes : public testing::TestWithParam<RequestCase> {};

TEST_P(StatusRequestBytes, AreLaidOutByteForByte) {
  EXPECT_EQ(BuildStatusRequest(GetParam().id), GetParam().bytes);
}

// The ID stands at offsets 2 and 5, so it counts twice in the checksum: 0x60 + 0x05 + 0x01 + 0x60
// + 0x7F + 0x07 = 0x14C, sent as 0x4C. Test names carry the ID in decimal, so 0x60 runs as Id96.
INSTANTIATE_TEST_SUITE_P(
    KnownIds, StatusRequestBytes,
    testing::Values(
        RequestCase{0x60, {0xAF, 0xFA, 0x60, 0x05, 0x01, 0x60, 0x7F, 0x07, 0x4C, 0xAF, 0xA0}},
        RequestCase{0x6A, {0xAF, 0xFA, 0x6A, 0x05, 0x01, 0x6A, 0x7F, 0x07, 0x60, 0xAF, 0xA0}},
        // 0x18A: only the low 8 bits are kept.
        RequestCase{0x7F, {0xAF, 0xFA, 0x7F, 0x05, 0x01, 0x7F, 0x7F, 0x07, 0x8A, 0xAF, 0xA0}}),
    [](const auto& row) { return "Id" + std::to_string(row.param.id); });

struct IdTextCase {
  const char* name;
  std::string text;
  uint8_t id;
};

class BatteryIdText : public testing::TestWithParam<IdTextCase> {};

TEST_P(BatteryIdText, ReadsAsHexKeepingTheLowByte) {
  // The added quotes make blanks and empty text visible in a failure message.
  EXPECT_EQ(ParseBatteryId(GetParam().text), GetParam().id) << '"' << GetParam().text << '"';
}

// A minus sign negates before the low byte is taken: -0x60 gives 0xA0. The 25-digit entry exceeds
// 64 bits and must still give 0x60, so a conversion that saturates on overflow, ending in 0xFF,
// would fail here.
INSTANTIATE_TEST_SUITE_P(
    Texts, BatteryIdText,
    testing::Values(
        IdTextCase{"PlainTwoDigits", "60", 0x60}, IdTextCase{"UpperCaseDigits", "7F", 0x7F},
        IdTextCase{"LeadingBlanksAndLowerCase", " 7f", 0x7F},
        IdTextCase{"LeadingTabAndNewline", "\t\n6a", 0x6A}, IdTextCase{"HexPrefix", "0x6A", 0x6A},
        IdTextCase{"UpperCaseHexPrefix", "0X6a", 0x6A}, IdTextCase{"PlusSign", "+61", 0x61},
        IdTextCase{"EmptyIsZero", "", 0x00}, IdTextCase{"NoDigitsIsZero", "zz", 0x00},
        IdTextCase{"BlanksOnlyIsZero", "   ", 0x00}, IdTextCase{"MinusOneKeepsLowByte", "-1", 0xFF},
        IdTextCase{"MinusSixtyKeepsLowByte", "-60", 0xA0},
        IdTextCase{"ThreeDigitsKeepLowByte", "1FF", 0xFF},
        IdTextCase{"StopsAtFirstNonDigit", "6Z", 0x06},
        IdTextCase{"TrailingTextIgnored", "61 pack", 0x61},
        IdTextCase{"PrefixWithoutDigitsReadsTheZero", "0x", 0x00},
        IdTextCase{"PrefixBeforeNonDigitReadsTheZero", "0xg", 0x00},
        IdTextCase{"LongNumberKeepsLowByte", "123456789ABCDEF0123456760", 0x60},
        IdTextCase{"SignAfterBlankOnly", "- 60", 0x00}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Checksum, IsTheLowByteOfTheUnsignedSum) {
  const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0x03};
  EXPECT_EQ(Checksum(bytes), 0x01);
  EXPECT_EQ(Checksum({}), 0x00);
}

TEST(StatusReplyBytes, CarryEveryWordBigEndianUnderAValidChecksum) {
  // Words such as 0x0102 have two different bytes, so a swapped byte order shows up. Voltage
  // 0xFF38 and current -200 share one bit pattern, which ties the signed word to two's complement.
  BatteryStatus s;
  s.voltage = 0xFF38;
  s.current = -200;  // FF 38
  s.soc = 0x0102;
  s.stateWord = 0x0041;
  s.chargeMinutes = 0x0304;
  s.dischargeMinutes = 0x0506;
  s.temperature = -10;  // FF F6
  s.soh = 0x0708;
  s.remainCapacity = 0x090A;
  s.remainEnergy = 0x0B0C;
  const StatusReply r = BuildStatusReply(0x61, s);
  const StatusReply expected = {0xAF, 0xFA, 0x61, 0x17, 0x03, 0x61, 0xFF, 0x38, 0xFF, 0x38,
                                0x01, 0x02, 0x00, 0x41, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xF6,
                                0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x00, 0xAF, 0xA0};
  // The checksum offset is skipped because the 0x00 in the table is not its expected value; the
  // sum below checks it.
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (i != kReplyChecksumOffset) {
      EXPECT_EQ(r[i], expected[i]) << "offset " << i;
    }
  }
  unsigned sum = 0;
  for (std::size_t i = 2; i < kReplyChecksumOffset; ++i) sum += r[i];
  EXPECT_EQ(r[kReplyChecksumOffset], sum & 0xFF);
}

TEST(HexBytes, GivesTwoUpperCaseDigitsABytePaddedAndSpaced) {
  const struct {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0xAF, 0xFA, 0x0A, 0xFF}, "AF FA 0A FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexBytes(c.bytes), c.text);
}

TEST(HexByte, WritesIdsAndBytesAsTwoUpperCaseDigits) {
  EXPECT_EQ(HexByte(0x00), "00");
  EXPECT_EQ(HexByte(0x0A), "0A");
  EXPECT_EQ(HexByte(0x60), "60");
  EXPECT_EQ(HexByte(0x7F), "7F");
  EXPECT_EQ(HexByte(0xAF), "AF");
}

TEST(HexWord, WritesTheStateWordAsFourUpperCaseDigits) {
  const struct {
    uint16_t word;
    const char* text;
  } cases[] = {{0x0000, "0000"}, {0x0041, "0041"}, {0x0A0B, "0A0B"}, {0xFFFF, "FFFF"}};
  for (const auto& c : cases) EXPECT_EQ(HexWord(c.word), c.text) << c.text;
}

}  // namespace
}  // namespace vornel
