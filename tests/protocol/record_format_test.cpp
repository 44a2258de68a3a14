/*
 * Fixes the exact output of one status record as text, CSV and JSON, together with the CSV header,
 * the UTC timestamps and the trace line for a received frame. The record cases run one status
 * through the three formats, so a change in scaling, column order or alarm names shows in the
 * format it affects. The trace cases go through the real path instead: bytes are stored in a
 * ReceiveRing, CheckStatusReply judges them, and FormatFrameTrace prints the verdict with the
 * copied bytes.
 */
#include "protocol/record_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "protocol/frame.h"
#include "protocol/receive_ring.h"

namespace vornel {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2024-03-05T06:07:08.009Z
const system_clock::time_point kTime = system_clock::time_point{} + milliseconds(1709618828009);

// One status with its expected line in each format. Text holds scaled values with units, while CSV
// and JSON keep the raw integers, so voltage 1205 is 12.05 in the first and 1205 in the others.
struct RecordCase {
  const char* name;
  BatteryStatus status;
  bool stale;
  const char* text;
  const char* csv;
  const char* jsonl;
};

class RecordLines : public testing::TestWithParam<RecordCase> {
 protected:
  // The pack ID is not given here, so it keeps the record's default, which the expected lines show
  // as 60.
  StatusRecord Record() const { return {kTime, GetParam().status, GetParam().stale}; }
};

TEST_P(RecordLines, TextShowsTheDetailViewLabelsAndTheRaisedAlarms) {
  EXPECT_EQ(FormatRecord(OutputFormat::kText, Record()), GetParam().text);
}

TEST_P(RecordLines, CsvRowHoldsTheRawIntegers) {
  EXPECT_EQ(FormatRecord(OutputFormat::kCsv, Record()), GetParam().csv);
}

TEST_P(RecordLines, JsonLineHoldsTheRawIntegersAndAlarmNames) {
  EXPECT_EQ(FormatRecord(OutputFormat::kJsonl, Record()), GetParam().jsonl);
}

// The status initializers follow the member order, with the state word fourth and the state of
// health eighth. The output order differs: SOH and temperature come before the state word. In the
// first case 97 is the eighth initializer but the fourth measured value in the CSV row. State word
// 0x0041 has bits 0 and 6 set, giving overVoltage and bmuError, while 0xFF80 has none of the low
// seven bits and raises no alarm even though it is still printed as ff80.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordLines,
    testing::Values(
        RecordCase{
            "DischargingPackWithOverVoltageAndBmuError",
            {1205, -105, 80, 0x0041, 30, 120, -25, 97, 5000, 6000},
            false,
            "2024-03-05T06:07:08.009Z  pack 60  전압 : 12.05 [V]  전류 : - 1.05 [A]  SOC : 80 [%]  "
            "SOH : 97 [%]  온도 : - 2.5 [℃]  배터리 상태 : 41 Hexa  충전완료시간 : 30 [분]  "
            "방전완료시간 : 120 [분]  잔류 용량 : 50.00 [Ah]  잔여 에너지 : 600.0 [Wh]  "
            "alarms: 배터리 과전압, BMU 에러\n",
            "2024-03-05T06:07:08.009Z,60,1205,-105,80,97,-25,65,30,120,5000,6000,0\n",
            "{\"time\":\"2024-03-05T06:07:08.009Z\",\"id\":\"60\",\"voltage\":1205,\"current\":-"
            "105,"
            "\"soc\":80,\"soh\":97,\"temperature\":-25,\"stateWord\":65,\"chargeMinutes\":30,"
            "\"dischargeMinutes\":120,\"remainCapacity\":5000,\"remainEnergy\":6000,"
            "\"alarms\":[\"overVoltage\",\"bmuError\"],\"stale\":false}\n"},
        RecordCase{"EveryAlarmBitRaisedAndTheExtremes",
                   {65535, -32768, 100, 0xFFFF, 65535, 0, 32767, 0, 7, 1234},
                   false,
                   "2024-03-05T06:07:08.009Z  pack 60  전압 : 655.35 [V]  전류 : - 327.68 [A]  SOC "
                   ": 100 [%]  "
                   "SOH : 0 [%]  온도 : 3276.7 [℃]  배터리 상태 : ffff Hexa  "
                   "충전완료시간 : 65535 [분]  방전완료시간 : 0 [분]  잔류 용량 : 0.07 [Ah]  "
                   "잔여 에너지 : 123.4 [Wh]  alarms: 배터리 과전압, 배터리 저전압, 충전전류 과다, "
                   "방전 전류 과다, 고온도, 저온도, BMU 에러\n",
                   "2024-03-05T06:07:08.009Z,60,65535,-32768,100,0,32767,65535,65535,0,7,1234,0\n",
                   "{\"time\":\"2024-03-05T06:07:08.009Z\",\"id\":\"60\",\"voltage\":65535,"
                   "\"current\":-32768,"
                   "\"soc\":100,\"soh\":0,\"temperature\":32767,\"stateWord\":65535,"
                   "\"chargeMinutes\":65535,\"dischargeMinutes\":0,\"remainCapacity\":7,"
                   "\"remainEnergy\":1234,\"alarms\":[\"overVoltage\",\"underVoltage\","
                   "\"chargeOverCurrent\",\"dischargeOverCurrent\",\"highTemperature\","
                   "\"lowTemperature\",\"bmuError\"],\"stale\":false}\n"},
        RecordCase{
            "HighBitsOnlyRaiseNoAlarm",
            {1300, 250, 55, 0xFF80, 0, 0, 253, 99, 100, 10},
            false,
            "2024-03-05T06:07:08.009Z  pack 60  전압 : 13.00 [V]  전류 : 2.50 [A]  SOC : 55 [%]  "
            "SOH : 99 [%]  온도 : 25.3 [℃]  배터리 상태 : ff80 Hexa  충전완료시간 : 0 [분]  "
            "방전완료시간 : 0 [분]  잔류 용량 : 1.00 [Ah]  잔여 에너지 : 1.0 [Wh]  "
            "alarms: none\n",
            "2024-03-05T06:07:08.009Z,60,1300,250,55,99,253,65408,0,0,100,10,0\n",
            "{\"time\":\"2024-03-05T06:07:08.009Z\",\"id\":\"60\",\"voltage\":1300,\"current\":250,"
            "\"soc\":55,\"soh\":99,\"temperature\":253,\"stateWord\":65408,"
            "\"chargeMinutes\":0,\"dischargeMinutes\":0,\"remainCapacity\":100,"
            "\"remainEnergy\":10,\"alarms\":[],\"stale\":false}\n"},
        RecordCase{
            "StaleZeros",
            {},
            true,
            "2024-03-05T06:07:08.009Z  pack 60  전압 : 0.00 [V]  전류 : 0.00 [A]  SOC : 0 [%]  "
            "SOH : 0 [%]  온도 : 0.0 [℃]  배터리 상태 : 0 Hexa  충전완료시간 : 0 [분]  "
            "방전완료시간 : 0 [분]  잔류 용량 : 0.00 [Ah]  잔여 에너지 : 0.0 [Wh]  "
            "alarms: none  (stale)\n",
            "2024-03-05T06:07:08.009Z,60,0,0,0,0,0,0,0,0,0,0,1\n",
            "{\"time\":\"2024-03-05T06:07:08.009Z\",\"id\":\"60\",\"voltage\":0,\"current\":0,"
            "\"soc\":0,"
            "\"soh\":0,\"temperature\":0,\"stateWord\":0,\"chargeMinutes\":0,"
            "\"dischargeMinutes\":0,\"remainCapacity\":0,\"remainEnergy\":0,\"alarms\":[],"
            "\"stale\":true}\n"}),
    [](const auto& row) { return row.param.name; });

// Only a JSON line has room for the counts; the other formats keep their columns.
TEST(RecordEnergyCounts, GoIntoTheJsonLineOnly) {
  // The fourth member sets the pack ID to 0x61 instead of the default.
  StatusRecord record{kTime, {1205, -105, 80, 0, 0, 0, 0, 97, 0, 0}, false, 0x61};
  // Both lines are taken before the energy totals are set, so the later comparison proves that the
  // totals leave them unchanged.
  const std::string csvBefore = FormatRecord(OutputFormat::kCsv, record);
  const std::string textBefore = FormatRecord(OutputFormat::kText, record);
  record.energy = energy::EnergyTotals{0.25, 1.5, 3.125, 18.0626};
  const std::string line = FormatRecord(OutputFormat::kJsonl, record);
  // Amp-hours get four decimals and watt-hours three, so 0.25 is padded to 0.2500 and 18.0626 is
  // rounded to 18.063. The energy object comes last, after the stale flag, which is why checking
  // the end of the line is enough.
  EXPECT_TRUE(line.ends_with(
      ",\"stale\":false,\"energy\":{\"chargedAh\":0.2500,\"dischargedAh\":1.5000,"
      "\"chargedWh\":3.125,\"dischargedWh\":18.063}}\n"))
      << line;
  EXPECT_EQ(FormatRecord(OutputFormat::kCsv, record), csvBefore);
  EXPECT_EQ(FormatRecord(OutputFormat::kText, record), textBefore);
}

TEST(RecordHeader, OnlyCsvOpensWithAHeaderLine) {
  EXPECT_EQ(FormatHeader(OutputFormat::kCsv),
            "time,id,voltage,current,soc,soh,temperature,stateWord,chargeMinutes,"
            "dischargeMinutes,remainCapacity,remainEnergy,stale\n");
  // An empty header lets a caller write the result for any format without adding a blank line.
  EXPECT_EQ(FormatHeader(OutputFormat::kText), "");
  EXPECT_EQ(FormatHeader(OutputFormat::kJsonl), "");
}

// Truncation goes towards the earlier time, not towards zero: 999999 microseconds stays at .999,
// and one millisecond before the epoch is 23:59:59.999 of the previous day. The February case
// covers the leap day of a year divisible by 400.
TEST(RecordTime, IsUtcWithMillisecondsTruncatedNotRounded) {
  const system_clock::time_point epoch{};
  EXPECT_EQ(IsoTimeUtc(epoch), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(IsoTimeUtc(epoch + std::chrono::microseconds(999999)), "1970-01-01T00:00:00.999Z");
  EXPECT_EQ(IsoTimeUtc(epoch + milliseconds(951782400000)), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(IsoTimeUtc(epoch - milliseconds(1)), "1969-12-31T23:59:59.999Z");
}

// A frame as the ring holds it after the end marker, checked for pack 0x60.
ReplyCheck CheckOf(std::initializer_list<uint8_t> between) {
  ReceiveRing ring;
  ring.Store(0xAF);
  ring.Store(0xFA);
  for (uint8_t b : between) ring.Store(b);
  ring.Store(0xAF);
  ring.Store(0xA0);
  return CheckStatusReply(ring, 0x60);
}

struct TraceCase {
  const char* name;
  std::vector<uint8_t> reply;  // a whole reply, markers included
  const char* verdictText;
};

TEST(FrameTrace, ShowsTheVerdictAndTheBytesBetweenTheMarks) {
  const StatusReply good = BuildStatusReply(0x60, {1205, -105, 80, 0x41, 30, 120, -25, 97, 1, 2});
  // Changes one byte of a good reply and leaves the checksum as it was. The length, command and ID
  // cases therefore also have a wrong sum, and their expected verdicts show that those fields are
  // judged before the checksum.
  auto with = [&](std::size_t offset, uint8_t value) {
    std::vector<uint8_t> frame(good.begin(), good.end());
    frame[offset] = value;
    return frame;
  };
  const TraceCase cases[] = {
      {"accepted", {good.begin(), good.end()}, "frame accepted:"},
      {"length", with(3, 0x05), "frame rejected, LEN 05:"},
      {"command", with(4, 0x01), "frame rejected, command 01:"},
      {"id", with(2, 0x61), "frame rejected, ID 61:"},
      {"second id", with(5, 0x61), "frame rejected, second ID 61:"},
      {"checksum", with(26, static_cast<uint8_t>(good[26] + 1)), nullptr},
  };
  for (const TraceCase& c : cases) {
    ReceiveRing ring;
    for (uint8_t b : c.reply) ring.Store(b);
    const std::string line = FormatFrameTrace(CheckStatusReply(ring, 0x60));
    std::string expectedStart;
    if (c.verdictText != nullptr) {
      expectedStart = c.verdictText;
    } else {
      char text[64];
      std::snprintf(text, sizeof text,
                    "frame rejected, checksum computed %02X received %02X:", unsigned{good[26]},
                    unsigned{static_cast<uint8_t>(good[26] + 1)});
      expectedStart = text;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind(expectedStart, 0), 0U) << c.name << ": " << line;
    // 25 bytes from the first ID through the checksum, each as " XX".
    EXPECT_EQ(line.size(), expectedStart.size() + 25 * 3 + 1) << c.name << ": " << line;
    // The bytes after the verdict must begin with the first ID and the length, which for the
    // accepted reply is " 60 17", six characters.
    char first[8];
    std::snprintf(first, sizeof first, " %02X %02X", unsigned{c.reply[2]}, unsigned{c.reply[3]});
    EXPECT_EQ(line.substr(expectedStart.size(), 6), first) << c.name;
    EXPECT_EQ(line.back(), '\n');
  }
  // With nothing between the markers, the copy starts at the end marker itself. Its AF is read as
  // the ID and its A0 as the length.
  EXPECT_EQ(FormatFrameTrace(CheckOf({})).substr(0, 22), "frame rejected, LEN A0");
}

}  // namespace
}  // namespace vornel
