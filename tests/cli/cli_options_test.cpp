/*
 * Checks how vornel-cli turns its command line into an action with options, or into a refusal with
 * a message. The tests of whole lines go through one helper that builds an argv such as main
 * receives, then look at the action first and at the options or the error text after it. Refused
 * lines form one table run as a parameterized test, while accepted lines have tests of their own.
 * The rules for a single battery ID and for the baud texts are also tested directly, without a
 * command line around them.
 */
#include "tools/vornel-cli/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornel::cli {
namespace {

// Takes the words by value, because the program name goes in front of them and the parser is given
// pointers to writable characters. Those pointers stay valid until the call returns, as args lives
// that long.
ParsedCommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vornel-cli");
  // Collected only after the insert above: inserting can move the strings, and pointers taken
  // earlier would dangle.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // As in main, argv ends with a null pointer that argc does not count. For {"--port", "x"} argc
  // is 3 and argv has 4 entries.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

// One line that must be refused. The name becomes the last part of the test's name, so it must be
// unique in the table and hold only letters, digits and underscores.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  // Found anywhere in the message, so the words around it may change. An empty text would be found
  // in every message and would check nothing.
  const char* errorPart;  // must appear in the message
};

class UsageErrors : public testing::TestWithParam<UsageCase> {};

// Looks for three things in each row: the refusal itself, the text that tells the user which
// argument is at fault, and the absence of the password.
TEST_P(UsageErrors, AreRefusedWithAMessageThatNamesTheFault) {
  const ParsedCommandLine parsed = Parse(GetParam().args);
  EXPECT_EQ(parsed.action, CliAction::kUsageError);
  EXPECT_NE(parsed.error.find(GetParam().errorPart), std::string::npos) << parsed.error;
  // "hunter2" is the password in the rows that carry one. The check runs for the whole table, and
  // the message for a URL must show **** in its place.
  EXPECT_EQ(parsed.error.find("hunter2"), std::string::npos) << "a password is repeated";
}

// Each row holds one fault. That is why all but the first three give "--port x": without it the
// missing port could be the reason for the refusal. Several values sit just past a limit: 60001 is
// one above the longest reply timeout, 0 is one below the shortest period, and 1FF is 511 where
// one byte ends at 255.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    testing::Values(
        UsageCase{"NoPort", {}, "--port is required"},
        UsageCase{"EmptyPort", {"--port="}, "--port"},
        UsageCase{"PortWithoutValue", {"--port"}, "--port needs a value"},
        UsageCase{"IdRangeBackwards", {"--port", "x", "--id", "68-65"}, "runs backwards"},
        UsageCase{"IdListWithAnEmptyItem", {"--port", "x", "--id", "60,,61"}, "empty"},
        UsageCase{"IdAboveOneByte", {"--port", "x", "--id", "1FF"}, "'1FF'"},
        UsageCase{"IdNotHex", {"--port", "x", "--id", "6G"}, "'6G'"},
        UsageCase{"IdNegative", {"--port", "x", "--id", "-1"}, "'-1'"},
        UsageCase{"IdWithBlank", {"--port", "x", "--id", " 60"}, "' 60'"},
        UsageCase{"IdEmpty", {"--port", "x", "--id="}, "''"},
        UsageCase{"IdPrefixOnly", {"--port", "x", "--id", "0x"}, "'0x'"},
        UsageCase{"BaudNotInTable", {"--port", "x", "--baud", "12345"}, "'12345'"},
        UsageCase{"BaudWrongCase", {"--port", "x", "--baud", "pci_500k"}, "'pci_500k'"},
        UsageCase{"CountZero", {"--port", "x", "--count", "0"}, "--count"},
        UsageCase{"CountNegative", {"--port", "x", "--count", "-2"}, "--count"},
        UsageCase{"CountWithJunk", {"--port", "x", "--count", "3x"}, "--count"},
        UsageCase{
            "CountTooLarge", {"--port", "x", "--count", "99999999999999999999999"}, "--count"},
        UsageCase{"DurationZero", {"--port", "x", "--duration", "0"}, "--duration"},
        UsageCase{"DurationNotANumber", {"--port", "x", "--duration", "soon"}, "--duration"},
        UsageCase{"DurationInfinite", {"--port", "x", "--duration", "inf"}, "--duration"},
        UsageCase{"UnknownFormat", {"--port", "x", "--format", "xml"}, "'xml'"},
        UsageCase{
            "PeriodZero", {"--port", "x", "--period", "0"}, "--period needs milliseconds from 1"},
        UsageCase{"GapNegative", {"--port", "x", "--gap", "-1"}, "--gap needs milliseconds from 0"},
        UsageCase{"ReplyTimeoutBeyondAMinute",
                  {"--port", "x", "--reply-timeout", "60001"},
                  "to 60000, not '60001'"},
        UsageCase{"RecordWithAnEmptyPath", {"--port", "x", "--record="}, "--record= needs a path"},
        UsageCase{
            "UnknownLongOption", {"--port", "x", "--colour"}, "unrecognized option '--colour'"},
        UsageCase{"UnknownShortOption", {"--port", "x", "-z"}, "unrecognized option '-z'"},
        UsageCase{"StrayArgument", {"--port", "x", "extra"}, "unexpected argument 'extra'"},
        UsageCase{"MqttUrlWithAnotherScheme", {"--port", "x", "--mqtt", "tcp://h"}, "mqtts://"},
        UsageCase{"MqttPasswordOnTheCommandLine",
                  {"--port", "x", "--mqtt", "mqtt://h", "--mqtt-password", "hunter2"},
                  "use --mqtt-password-file FILE or the environment variable"},
        UsageCase{"MqttPasswordAbbreviated",
                  {"--port", "x", "--mqtt", "mqtt://h", "--mqtt-pass=hunter2"},
                  "unrecognized option '--mqtt-pass'"},
        UsageCase{"MqttUserWithoutMqtt", {"--port", "x", "--mqtt-user", "u"}, "go with --mqtt"},
        UsageCase{"CaFileWithoutTls",
                  {"--port", "x", "--mqtt", "mqtt://h", "--mqtt-cafile", "ca.crt"},
                  "needs an mqtts:// URL"},
        UsageCase{"HaPrefixWithAWildcard", {"--port", "x", "--ha-prefix", "ha/#"}, "--ha-prefix"},
        UsageCase{"EmptyNode", {"--port", "x", "--node="}, "--node needs a name"},
        UsageCase{"NodeWithoutMqtt", {"--port", "x", "--node", "b1"}, "--node goes with --mqtt"},
        UsageCase{"HaPrefixWithoutMqtt",
                  {"--port", "x", "--ha-prefix", "ha"},
                  "--ha-prefix goes with --mqtt"},
        UsageCase{"QosWithoutMqtt", {"--port", "x", "--mqtt-qos", "0"}, "--mqtt-qos goes with"},
        UsageCase{"QosTwo",
                  {"--port", "x", "--mqtt", "mqtt://h", "--mqtt-qos", "2"},
                  "--mqtt-qos needs 0 or 1, not '2'"},
        UsageCase{"PasswordInTheUrl",
                  {"--port", "x", "--mqtt", "mqtt://bench:hunter2@h"},
                  "'mqtt://bench:****@h' is not a broker URL"},
        UsageCase{
            "LongWithoutListing", {"--port", "x", "--long"}, "--long goes with --list-ports"}),
    [](const auto& row) { return row.param.name; });

// Pins what a line with nothing but a port means, so that a changed default shows up here.
TEST(CommandLine, DefaultsToTextAt19200ForPack60WithoutLimits) {
  const ParsedCommandLine parsed = Parse({"--port", "ttyUSB0"});
  ASSERT_EQ(parsed.action, CliAction::kRun);
  const CliOptions& o = parsed.options;
  EXPECT_EQ(o.port, "ttyUSB0");
  EXPECT_EQ(o.baud, "19200");
  EXPECT_EQ(o.batteryIds, std::vector<uint8_t>{0x60});
  // Zero stands for no limit. A typed --count 0 or --duration 0 is refused in the table above, so
  // a zero here can only mean that the option was not given.
  EXPECT_EQ(o.count, 0);
  EXPECT_EQ(o.durationMs, 0);
  EXPECT_EQ(o.format, OutputFormat::kText);
  EXPECT_FALSE(o.raw);
  EXPECT_FALSE(o.stats);
  EXPECT_FALSE(o.record);
}

// --history PATH is the name every program gives the file; --record keeps its old meanings.
TEST(CommandLine, HistoryFileSpellings) {
  // A bare --record turns recording on and leaves the path empty. In the last row it follows
  // --history and must not clear the path already given.
  const struct {
    std::vector<std::string> args;
    const char* path;
  } rows[] = {
      {{"--history", "/tmp/h.sqlite"}, "/tmp/h.sqlite"},
      {{"--history=/tmp/h.sqlite"}, "/tmp/h.sqlite"},
      {{"--record"}, ""},
      {{"--record=/tmp/h.sqlite"}, "/tmp/h.sqlite"},
      {{"--history", "/tmp/h.sqlite", "--record"}, "/tmp/h.sqlite"},
  };
  for (const auto& row : rows) {
    // A line without a port is refused, so each row is put behind one.
    std::vector<std::string> args = {"--port", "x"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ParsedCommandLine parsed = Parse(args);
    ASSERT_EQ(parsed.action, CliAction::kRun) << row.args.front() << ": " << parsed.error;
    EXPECT_TRUE(parsed.options.record) << row.args.front();
    EXPECT_EQ(parsed.options.recordPath, row.path) << row.args.front();
  }
  // The message names the spelling that was typed: --history here, --record= in the
  // RecordWithAnEmptyPath row.
  const ParsedCommandLine empty = Parse({"--port", "x", "--history="});
  EXPECT_EQ(empty.action, CliAction::kUsageError);
  EXPECT_EQ(empty.error, "--history needs a path");
}

// Mixes the ways to write a value: after '=', as the next word, and behind the letters -b, -n and
// -f. The lower-case 7f must give the same byte as 7F.
TEST(CommandLine, TakesEveryOptionInLongAndShortForm) {
  const ParsedCommandLine parsed =
      Parse({"--port=/dev/pts/3", "-b", "PCI_500K", "--id", "7f", "-n", "12", "--duration", "1.5",
             "-f", "jsonl", "--raw", "--stats"});
  ASSERT_EQ(parsed.action, CliAction::kRun) << parsed.error;
  const CliOptions& o = parsed.options;
  EXPECT_EQ(o.port, "/dev/pts/3");
  EXPECT_EQ(o.baud, "PCI_500K");
  EXPECT_EQ(o.batteryIds, std::vector<uint8_t>{0x7F});
  EXPECT_EQ(o.count, 12);
  // The option takes seconds with a fraction and is kept in milliseconds: 1.5 becomes 1500.
  EXPECT_EQ(o.durationMs, 1500);
  EXPECT_EQ(o.format, OutputFormat::kJsonl);
  EXPECT_TRUE(o.raw);
  EXPECT_TRUE(o.stats);
}

// The first line leaves the timing options out and shows their defaults; the second sets all
// three.
TEST(CommandLine, TakesTheLinesTimingOrLeavesItToTheRate) {
  ParsedCommandLine parsed = Parse({"--port", "x", "--id", "60-7F"});
  ASSERT_EQ(parsed.action, CliAction::kRun) << parsed.error;
  EXPECT_EQ(parsed.options.periodMs, 500);
  EXPECT_FALSE(parsed.options.gapGiven);
  // Zero is what an absent --reply-timeout leaves behind.
  EXPECT_EQ(parsed.options.replyTimeoutMs, 0);
  parsed = Parse({"--port", "x", "--period", "250", "--gap", "0", "--reply-timeout", "80"});
  ASSERT_EQ(parsed.action, CliAction::kRun) << parsed.error;
  EXPECT_EQ(parsed.options.periodMs, 250);
  EXPECT_TRUE(parsed.options.gapGiven);
  // Zero is a valid gap, as the message in the GapNegative row says, so gapGiven and not the
  // number tells that the user chose it.
  EXPECT_EQ(parsed.options.gapMs, 0);
  EXPECT_EQ(parsed.options.replyTimeoutMs, 80);
}

// The page names the bench by --node as the broker's topics do.
TEST(CommandLine, NodeGoesWithThePageAsWithTheBroker) {
  const ParsedCommandLine parsed = Parse({"--port", "x", "--http", "0", "--node", "b1"});
  ASSERT_EQ(parsed.action, CliAction::kRun) << parsed.error;
  // The name is kept among the mqtt options even though this line names no broker.
  EXPECT_EQ(parsed.options.mqtt.node, "b1");
  // --http makes --node acceptable without --mqtt, but not --ha-prefix, whose topics only a broker
  // has.
  EXPECT_EQ(Parse({"--port", "x", "--http", "0", "--ha-prefix", "ha"}).action,
            CliAction::kUsageError);
}

// The order typed is kept and a repeated ID counts once, at its first place: 65, then 60 to 62,
// while the last 61 is dropped because the range has already brought it in.
TEST(CommandLine, TakesAListOfIdsWithRangesInTheOrderGiven) {
  const ParsedCommandLine parsed = Parse({"--port", "x", "--id", "65,60-62,61"});
  ASSERT_EQ(parsed.action, CliAction::kRun) << parsed.error;
  EXPECT_EQ(parsed.options.batteryIds, (std::vector<uint8_t>{0x65, 0x60, 0x61, 0x62}));
}

TEST(CommandLine, ScanTakesARangeAsTheNextWordOrDefaultsToTheUsualOnes) {
  ParsedCommandLine parsed = Parse({"--port", "x", "--scan", "60-62"});
  ASSERT_EQ(parsed.action, CliAction::kRun) << parsed.error;
  EXPECT_TRUE(parsed.options.scan);
  EXPECT_EQ(parsed.options.batteryIds, (std::vector<uint8_t>{0x60, 0x61, 0x62}));
  // The word after --scan is an option here, so it is not taken as the list and the default
  // applies.
  parsed = Parse({"--scan", "--port", "x"});
  ASSERT_EQ(parsed.action, CliAction::kRun) << parsed.error;
  // 32 IDs ending at 0x7F match the run from 0x60: 0x7F - 0x60 + 1 = 32.
  EXPECT_EQ(parsed.options.batteryIds.size(), 32U);
  EXPECT_EQ(parsed.options.batteryIds.back(), 0x7F);
  // Each of these asks for something a scan does not do, so the pair is refused rather than one
  // half ignored. Only the first element spells out its type; the bare braces after it take theirs
  // from it.
  for (const std::vector<std::string>& other : {std::vector<std::string>{"--id", "60"},
                                                {"--count", "3"},
                                                {"--record"},
                                                {"--history", "h.sqlite"},
                                                {"--mqtt", "mqtt://127.0.0.1"}}) {
    std::vector<std::string> args = {"--port", "x", "--scan"};
    args.insert(args.end(), other.begin(), other.end());
    EXPECT_EQ(Parse(args).action, CliAction::kUsageError) << other.front();
  }
}

TEST(CommandLine, HelpVersionAndListingNeedNoPort) {
  EXPECT_EQ(Parse({"--help"}).action, CliAction::kHelp);
  EXPECT_EQ(Parse({"--version"}).action, CliAction::kVersion);
  EXPECT_EQ(Parse({"--list-ports"}).action, CliAction::kListPorts);
  EXPECT_EQ(Parse({"--list-rates"}).action, CliAction::kListRates);
  EXPECT_TRUE(Parse({"--list-ports", "--long"}).options.longList);
  // Help wins over everything else that is valid.
  EXPECT_EQ(Parse({"--list-ports", "--help"}).action, CliAction::kHelp);
}

// Nothing of a refused line may linger. The second line must be read from its first word, which
// gives a count of 2 and not the default 0.
TEST(CommandLine, CanBeParsedAgainAfterAnError) {
  EXPECT_EQ(Parse({"--bogus"}).action, CliAction::kUsageError);
  EXPECT_EQ(Parse({"--port", "a", "--count", "2"}).options.count, 2);
}

struct IdCase {
  const char* text;
  int id;  // -1: refused
};

// Calls the ID parser directly. Signs, blanks, a lone prefix and values above FF are refused,
// while one digit or a prefix in either case is accepted.
TEST(BatteryIdOption, AcceptsOneByteInHexAndNothingElse) {
  const IdCase cases[] = {{"60", 0x60}, {"7F", 0x7F}, {"7f", 0x7F}, {"0x61", 0x61}, {"0X6a", 0x6A},
                          {"5", 0x05},  {"00", 0x00}, {"FF", 0xFF}, {"100", -1},    {"", -1},
                          {"x60", -1},  {"+60", -1},  {"60 ", -1},  {"0x", -1},     {"0x100", -1}};
  for (const IdCase& c : cases) {
    // 00 is a valid ID, so a refusal shows in the returned bool and not in the value.
    uint8_t id = 0;
    const bool ok = ParseIdOption(c.text, id);
    EXPECT_EQ(ok, c.id >= 0) << '"' << c.text << '"';
    // Compared only when the text was rightly accepted. A text taken by mistake then fails once,
    // on the line above, and not again against -1.
    if (ok && c.id >= 0) {
      EXPECT_EQ(id, c.id) << '"' << c.text;
    }
  }
}

TEST(BaudOption, KnowsExactlyTheTextsOfTheRateTable) {
  for (const char* text :
       {"300", "9600", "14400", "19200", "28800", "115200", "256000", "PCI_9600", "PCI_500K"}) {
    EXPECT_TRUE(IsBaudText(text)) << text;
  }
  // Near misses of known texts: a trailing blank, the wrong case, and a rate that is known without
  // the PCI_ prefix but not with it.
  for (const char* text : {"", "19200 ", "110", "230400", "PCI_115200", "pci_9600"}) {
    EXPECT_FALSE(IsBaudText(text)) << text;
  }
}

}  // namespace
}  // namespace vornel::cli
