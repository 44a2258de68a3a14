#include "tools/vornel-sim/sim_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vornel::sim {
namespace {

ParsedOptions Parse(const std::vector<std::string_view>& args) {
  return ParseOptions(args);
}

TEST(SimOptions, NoArgumentsGiveAMovingPack60ThatIsListed) {
  const ParsedOptions p = Parse({});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.batteryIds, std::vector<uint8_t>{0x60});
  EXPECT_TRUE(p.options.announce);
  EXPECT_EQ(p.options.name, "");
  EXPECT_FALSE(p.options.fixed.voltage || p.options.fixed.current || p.options.fixed.stateWord);
  EXPECT_FALSE(p.options.hangupAfter || p.options.silenceAfter || p.options.silenceFor);
}

struct GoodCase {
  std::string name;
  std::vector<std::string_view> args;
  std::function<void(const SimOptions&)> check;
};

void PrintTo(const GoodCase& row, std::ostream* os) {
  *os << row.name;
}

class SimOptionsGood : public testing::TestWithParam<GoodCase> {};

TEST_P(SimOptionsGood, IsAcceptedAndTakesEffect) {
  const ParsedOptions p = Parse(GetParam().args);
  ASSERT_EQ(p.error, "");
  GetParam().check(p.options);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimOptionsGood,
    testing::Values(
        GoodCase{"HexIdWithoutPrefix",
                 {"--id", "7f"},
                 [](const SimOptions& o) { EXPECT_EQ(o.batteryIds, std::vector<uint8_t>{0x7F}); }},
        GoodCase{"SeveralPacksWithRangesInTheOrderGiven",
                 {"--ids", "62,60-61"},
                 [](const SimOptions& o) {
                   EXPECT_EQ(o.batteryIds, (std::vector<uint8_t>{0x62, 0x60, 0x61}));
                 }},
        GoodCase{"SilenceForSomePacks",
                 {"--ids", "60-62", "--silent-ids", "61", "--silence-after", "1"},
                 [](const SimOptions& o) { EXPECT_EQ(o.silentIds, std::vector<uint8_t>{0x61}); }},
        GoodCase{"HexIdWithPrefixAfterEquals",
                 {"--id=0x6A"},
                 [](const SimOptions& o) { EXPECT_EQ(o.batteryIds, std::vector<uint8_t>{0x6A}); }},
        GoodCase{
            "EveryFixedValue",
            {"--voltage",    "1205", "--current",       "-105", "--soc",      "80",
             "--soh",        "97",   "--temperature",   "-25",  "--state",    "0x41",
             "--charge-min", "30",   "--discharge-min", "120",  "--capacity", "5000",
             "--energy",     "1234"},
            [](const SimOptions& o) {
              EXPECT_TRUE(o.fixed.All());
              BatteryStatus s;
              o.fixed.ApplyTo(s);
              EXPECT_EQ(s, (BatteryStatus{1205, -105, 80, 0x41, 30, 120, -25, 97, 5000, 1234}));
            }},
        GoodCase{"WordLimits",
                 {"--voltage", "65535", "--current", "-32768", "--temperature", "32767", "--state",
                  "0xFFFF"},
                 [](const SimOptions& o) {
                   EXPECT_EQ(o.fixed.voltage, 65535);
                   EXPECT_EQ(o.fixed.current, -32768);
                   EXPECT_EQ(o.fixed.temperature, 32767);
                   EXPECT_EQ(o.fixed.stateWord, 0xFFFF);
                 }},
        GoodCase{"ListingOptions",
                 {"--name", "bench-pack_2", "--announce-dir", "/tmp/x", "--no-announce"},
                 [](const SimOptions& o) {
                   EXPECT_EQ(o.name, "bench-pack_2");
                   EXPECT_EQ(o.announceDir, "/tmp/x");
                   EXPECT_FALSE(o.announce);
                 }},
        GoodCase{"FaultsAndTimes",
                 {"--wrong-id-every",
                  "3",
                  "--bad-checksum-every",
                  "4",
                  "--split-every",
                  "1",
                  "--garbage-every",
                  "2",
                  "--echo-every",
                  "5",
                  "--reply-delay",
                  "250",
                  "--silence-after",
                  "1.5",
                  "--silence-for",
                  "2",
                  "--hangup-after",
                  "0.25",
                  "--seed",
                  "0x10",
                  "--speed",
                  "1",
                  "--verbose"},
                 [](const SimOptions& o) {
                   EXPECT_EQ(o.faults.wrongIdEvery, 3u);
                   EXPECT_EQ(o.faults.badChecksumEvery, 4u);
                   EXPECT_EQ(o.faults.splitEvery, 1u);
                   EXPECT_EQ(o.faults.garbageEvery, 2u);
                   EXPECT_EQ(o.faults.echoEvery, 5u);
                   EXPECT_EQ(o.replyDelay.count(), 250);
                   EXPECT_EQ(o.silenceAfter, 1.5);
                   EXPECT_EQ(o.silenceFor, 2.0);
                   EXPECT_EQ(o.hangupAfter, 0.25);
                   EXPECT_EQ(o.seed, 16u);
                   EXPECT_EQ(o.speed, 1.0);
                   EXPECT_TRUE(o.verbose);
                 }},
        GoodCase{"CapacityErrorBelowTheTruth",
                 {"--capacity-error", "-12.5"},
                 [](const SimOptions& o) { EXPECT_EQ(o.capacityErrorPct, -12.5); }},
        GoodCase{"Help", {"--help"}, [](const SimOptions& o) { EXPECT_TRUE(o.help); }}),
    [](const testing::TestParamInfo<GoodCase>& row) { return row.param.name; });

struct BadCase {
  std::string name;
  std::vector<std::string_view> args;
  std::string message;  // part of the error
};

void PrintTo(const BadCase& row, std::ostream* os) {
  *os << row.name;
}

class SimOptionsBad : public testing::TestWithParam<BadCase> {};

TEST_P(SimOptionsBad, IsRefusedWithAMessageNamingTheProblem) {
  const ParsedOptions p = Parse(GetParam().args);
  EXPECT_NE(p.error.find(GetParam().message), std::string::npos) << p.error;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimOptionsBad,
    testing::Values(
        BadCase{"UnknownOption", {"--bogus"}, "unrecognized option '--bogus'"},
        BadCase{"IdListWithABackwardsRange", {"--ids", "60,68-65"}, "--ids: item 2: '68-65'"},
        BadCase{"IdListWithAnEmptyItem", {"--ids", "60,,61"}, "--ids: item 2: empty"},
        BadCase{"IdAndIdsTogether", {"--id", "60", "--ids=61"}, "--id and --ids both choose"},
        BadCase{"SilentIdsNotHex", {"--silent-ids", "6x"}, "--silent-ids: item 1: '6x'"},
        BadCase{"PositionalArgument", {"60"}, "unexpected argument '60'"},
        BadCase{"SingleDashOption", {"-v"}, "unrecognized option '-v'"},
        BadCase{"MissingValue", {"--id"}, "--id needs a value"},
        BadCase{"ValueOnAFlag", {"--verbose=1"}, "--verbose takes no value"},
        BadCase{"IdNotHex", {"--id", "zz"}, "--id: 'zz' is not a hexadecimal ID"},
        BadCase{"IdTooLarge", {"--id", "100"}, "--id: '100'"},
        BadCase{"IdNegative", {"--id", "-1"}, "--id: '-1'"},
        BadCase{"IdEmpty", {"--id="}, "--id: ''"}, BadCase{"IdPrefixOnly", {"--id", "0x"}, "--id:"},
        BadCase{"VoltageTooLarge",
                {"--voltage", "65536"},
                "--voltage: '65536' is not a number from 0 to 65535"},
        BadCase{"VoltageNegative", {"--voltage", "-1"}, "--voltage: '-1'"},
        BadCase{"CurrentTooLow", {"--current", "-32769"}, "from -32768 to 32767"},
        BadCase{"TemperatureWithUnit", {"--temperature", "25C"}, "--temperature: '25C'"},
        BadCase{"StateTrailingJunk", {"--state", "0x41g"}, "--state: '0x41g'"},
        BadCase{"SocFraction", {"--soc", "80.5"}, "--soc: '80.5'"},
        BadCase{
            "EveryZero", {"--wrong-id-every", "0"}, "--wrong-id-every: '0' is not a number from 1"},
        BadCase{"EveryNotANumber", {"--split-every", "often"}, "--split-every: 'often'"},
        BadCase{"DelayNegative", {"--reply-delay", "-5"}, "--reply-delay: '-5'"},
        BadCase{"DelayTooLong", {"--reply-delay", "60001"}, "--reply-delay: '60001'"},
        BadCase{"SecondsNegative", {"--hangup-after", "-1"}, "--hangup-after: '-1'"},
        BadCase{"SecondsNotFinite", {"--silence-for", "inf"}, "--silence-for: 'inf'"},
        BadCase{"SecondsNotANumber", {"--silence-after", "nan"}, "--silence-after: 'nan'"},
        BadCase{"SpeedZero", {"--speed", "0"}, "--speed: '0'"},
        BadCase{"CapacityErrorTooLarge", {"--capacity-error", "51"}, "--capacity-error: '51'"},
        BadCase{"CapacityErrorWithUnit", {"--capacity-error", "5%"}, "--capacity-error: '5%'"},
        BadCase{"NameWithSlash", {"--name", "../etc"}, "--name: '../etc' is not a port name"},
        BadCase{"NameHidden", {"--name", ".x"}, "--name: '.x'"},
        BadCase{"NameTooLong", {"--name", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}, "--name:"},
        BadCase{"EmptyAnnounceDir", {"--announce-dir", ""}, "--announce-dir: the folder"},
        BadCase{"BadValueAfterGoodOnes", {"--id", "61", "--soh", "x"}, "--soh: 'x'"}),
    [](const testing::TestParamInfo<BadCase>& row) { return row.param.name; });

TEST(SimOptions, TheHelpTextNamesEveryOption) {
  const std::string usage = UsageText();
  for (const char* option : {"--id",
                             "--seed",
                             "--speed",
                             "--voltage",
                             "--current",
                             "--soc",
                             "--soh",
                             "--temperature",
                             "--state",
                             "--charge-min",
                             "--discharge-min",
                             "--capacity",
                             "--energy",
                             "--name",
                             "--announce-dir",
                             "--no-announce",
                             "--echo-every",
                             "--garbage-every",
                             "--wrong-id-every",
                             "--bad-checksum-every",
                             "--split-every",
                             "--reply-delay",
                             "--silence-after",
                             "--silence-for",
                             "--hangup-after",
                             "--verbose",
                             "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_EQ(Parse({option}).error.find("unrecognized option"), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace vornel::sim
