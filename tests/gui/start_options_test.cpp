// The window's command line: what a bench PC's start script may say, and what it may not.
#include "app/start_options.h"

#include <gtest/gtest.h>

namespace vornel {
namespace {

TEST(StartOptions, AcceptedCommandLinesSetTheirChoices) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    StartOptions expected;
  } rows[] = {
      {"nothing given keeps today's start", {}, {}},
      {"a port alone", {"--port", "ttyUSB0"}, {"ttyUSB0", "", "", false, "", false, {}}},
      {"everything, values after '='",
       {"--port=SIM1", "--baud=115200", "--id=7f", "--start"},
       {"SIM1", "115200", "7F", true, "", false, {}}},
      {"an ID with 0x", {"--id", "0x61"}, {"", "", "61", false, "", false, {}}},
      {"another history file",
       {"--history", "/tmp/h.sqlite"},
       {"", "", "", false, "/tmp/h.sqlite", false, {}}},
      {"no history", {"--no-history"}, {"", "", "", false, "", true, {}}},
  };
  for (const auto& row : rows) {
    const ParsedStartOptions parsed = ParseStartOptions(row.args);
    ASSERT_EQ(parsed.action, StartAction::kRun) << row.name << ": " << parsed.error;
    EXPECT_EQ(parsed.options.port, row.expected.port) << row.name;
    EXPECT_EQ(parsed.options.baud, row.expected.baud) << row.name;
    EXPECT_EQ(parsed.options.batteryId, row.expected.batteryId) << row.name;
    EXPECT_EQ(parsed.options.start, row.expected.start) << row.name;
    EXPECT_EQ(parsed.options.history, row.expected.history) << row.name;
    EXPECT_EQ(parsed.options.noHistory, row.expected.noHistory) << row.name;
  }
}

TEST(StartOptions, BadCommandLinesSayWhatIsWrong) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  } rows[] = {
      {"a rate the window does not offer",
       {"--baud", "57600"},
       "baud rate '57600' is not one of 9600, 19200, 115200"},
      {"an ID outside the list",
       {"--id", "5F"},
       "battery ID '5F' is not a hex number from 60 to 7F"},
      {"an ID that is no number",
       {"--id", "pack"},
       "battery ID 'pack' is not a hex number from 60 to 7F"},
      {"a path instead of a name", {"--port", "/dev/ttyUSB0"}, "'/dev/ttyUSB0' is not a port name"},
      {"a value missing", {"--port"}, "option --port needs a value"},
      {"a value where none belongs",
       {"--start=yes", "--port", "SIM1"},
       "option --start takes no value"},
      {"polling without a port", {"--start"}, "--start needs --port"},
      {"an unknown option", {"--verbose"}, "unknown option '--verbose'"},
      {"a stray word", {"SIM1"}, "unexpected argument 'SIM1'"},
      {"a history file and none",
       {"--history", "h.sqlite", "--no-history"},
       "--history and --no-history do not go together"},
      {"an empty history file", {"--history="}, "--history needs a file"},
  };
  for (const auto& row : rows) {
    const ParsedStartOptions parsed = ParseStartOptions(row.args);
    EXPECT_EQ(parsed.action, StartAction::kUsageError) << row.name;
    EXPECT_EQ(parsed.error, row.error) << row.name;
  }
  EXPECT_EQ(ParseStartOptions({"--port", "SIM1", "--help"}).action, StartAction::kHelp);
  EXPECT_EQ(ParseStartOptions({"--version"}).action, StartAction::kVersion);
  EXPECT_EQ(ParseStartOptions({"--baud", "1", "--version"}).action, StartAction::kUsageError);
}

}  // namespace
}  // namespace vornel
