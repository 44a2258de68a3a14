// The window's command line: what a bench PC's start script may say, and what it may not.
#include "app/start_options.h"

#include <gtest/gtest.h>

namespace vornel {
namespace {

TEST(StartOptions, AcceptedCommandLinesSetTheirChoices) {
  // What a row expects; the other fields keep their defaults.
  const auto expect = [](auto set) {
    StartOptions o;
    set(o);
    return o;
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    StartOptions expected;
  } rows[] = {
      {"nothing given keeps today's start", {}, {}},
      {"a port alone", {"--port", "ttyUSB0"}, expect([](StartOptions& o) { o.port = "ttyUSB0"; })},
      {"a port chosen, not opened",
       {"--choose-port", "SIM1"},
       expect([](StartOptions& o) {
         o.port = "SIM1";
         o.open = false;
       })},
      {"everything, values after '='",
       {"--port=SIM1", "--baud=115200", "--id=7f", "--start"},
       expect([](StartOptions& o) {
         o.port = "SIM1";
         o.baud = "115200";
         o.batteryId = "7F";
         o.start = true;
       })},
      {"an ID with 0x", {"--id", "0x61"}, expect([](StartOptions& o) { o.batteryId = "61"; })},
      {"another history file",
       {"--history", "/tmp/h.sqlite"},
       expect([](StartOptions& o) { o.history = "/tmp/h.sqlite"; })},
      {"no history", {"--no-history"}, expect([](StartOptions& o) { o.noHistory = true; })},
  };
  for (const auto& row : rows) {
    const ParsedStartOptions parsed = ParseStartOptions(row.args);
    ASSERT_EQ(parsed.action, StartAction::kRun) << row.name << ": " << parsed.error;
    EXPECT_EQ(parsed.options.port, row.expected.port) << row.name;
    EXPECT_EQ(parsed.options.open, row.expected.open) << row.name;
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
      {"polling a port only chosen",
       {"--choose-port", "SIM1", "--start"},
       "--start needs --port"},
      {"a port opened and one chosen",
       {"--port", "SIM1", "--choose-port", "SIM2"},
       "--port and --choose-port do not go together"},
      {"a port chosen and one opened",
       {"--choose-port", "SIM1", "--port", "SIM1"},
       "--port and --choose-port do not go together"},
      {"a chosen path instead of a name",
       {"--choose-port", "/dev/ttyUSB0"},
       "'/dev/ttyUSB0' is not a port name"},
      {"an unknown option", {"--verbose"}, "unrecognized option '--verbose'"},
      {"an unknown single-dash option", {"-z"}, "unrecognized option '-z'"},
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
  EXPECT_EQ(ParseStartOptions({"-h"}).action, StartAction::kHelp);
  EXPECT_EQ(ParseStartOptions({"--version"}).action, StartAction::kVersion);
  EXPECT_EQ(ParseStartOptions({"--list-rates"}).action, StartAction::kListRates);
  EXPECT_EQ(ParseStartOptions({"--baud", "1", "--version"}).action, StartAction::kUsageError);
}

// The MQTT options read as vornel-cli reads them.
TEST(StartOptions, TakesThePublishingOptionsOfVornelCli) {
  const ParsedStartOptions parsed = ParseStartOptions(
      {"--mqtt", "mqtts://broker.lan:8884", "--mqtt-cafile=ca.pem", "--mqtt-user", "bench",
       "--mqtt-password-file", "/run/pw", "--node", "bench 1", "--ha-prefix", "ha"});
  ASSERT_EQ(parsed.action, StartAction::kRun) << parsed.error;
  const publish::MqttOptions& m = parsed.options.mqtt;
  EXPECT_EQ(m.url, "mqtts://broker.lan:8884");
  EXPECT_EQ(m.caFile, "ca.pem");
  EXPECT_EQ(m.user, "bench");
  EXPECT_EQ(m.passwordFile, "/run/pw");
  EXPECT_EQ(m.node, "bench 1");
  EXPECT_EQ(m.haPrefix, "ha");
  EXPECT_EQ(ParseStartOptions({}).options.mqtt.haPrefix, "homeassistant");

  const struct {
    std::vector<std::string> args;
    const char* errorPart;
  } refused[] = {
      {{"--mqtt", "tcp://h"}, "--mqtt: "},
      {{"--mqtt-user", "u"}, "go with --mqtt URL"},
      {{"--mqtt", "mqtt://h", "--mqtt-cafile", "ca.pem"}, "needs an mqtts:// URL"},
      {{"--mqtt", "mqtt://h", "--mqtt-password", "hunter2"}, "--mqtt-password-file FILE"},
      {{"--ha-prefix", "ha/#"}, "--ha-prefix: "},
      {{"--node="}, "--node needs a name"},
  };
  for (const auto& row : refused) {
    const ParsedStartOptions bad = ParseStartOptions(row.args);
    EXPECT_EQ(bad.action, StartAction::kUsageError) << row.args.front();
    EXPECT_NE(bad.error.find(row.errorPart), std::string::npos) << bad.error;
    EXPECT_EQ(bad.error.find("hunter2"), std::string::npos) << bad.error;
  }
}

// --http as vornel-cli reads it: this machine only unless an address is given.
TEST(StartOptions, TakesTheServingOptionOfVornelCli) {
  EXPECT_FALSE(ParseStartOptions({}).options.http.enabled());
  const ParsedStartOptions parsed = ParseStartOptions({"--http", "9108"});
  ASSERT_EQ(parsed.action, StartAction::kRun) << parsed.error;
  EXPECT_EQ(parsed.options.http.address, "127.0.0.1");
  EXPECT_EQ(parsed.options.http.port, 9108);
  const ParsedStartOptions bad = ParseStartOptions({"--http", "host:80"});
  EXPECT_EQ(bad.action, StartAction::kUsageError);
  EXPECT_EQ(bad.error.rfind("--http: ", 0), 0U) << bad.error;
}

// Qt's own options are known, kept for Qt, and only they: a value of ours that looks
// like one of them stays ours.
TEST(StartOptions, HandsQtItsOwnOptionsOnly) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> qt;
    std::string history;
  } rows[] = {
      {"Qt's options among ours",
       {"-platform", "offscreen", "--port", "SIM1", "-style=fusion", "-reverse",
        "-qmljsdebugger=port:1234", "-stylesheet", "a.qss", "-geometry", "800x600"},
       {"-platform", "offscreen", "-style", "fusion", "-reverse", "-qmljsdebugger=port:1234",
        "-stylesheet", "a.qss", "-geometry", "800x600"},
       ""},
      {"a history file named like a Qt option", {"--history", "-style"}, {}, "-style"},
      {"a Qt value that looks like our option",
       {"-qwindowtitle", "--start"},
       {"-qwindowtitle", "--start"},
       ""},
  };
  for (const auto& row : rows) {
    const ParsedStartOptions parsed = ParseStartOptions(row.args);
    ASSERT_EQ(parsed.action, StartAction::kRun) << row.name << ": " << parsed.error;
    EXPECT_EQ(parsed.qtArguments, row.qt) << row.name;
    EXPECT_EQ(parsed.options.history, row.history) << row.name;
  }
  EXPECT_EQ(ParseStartOptions({"-platform"}).error, "option -platform needs a value");
  EXPECT_EQ(ParseStartOptions({"-platfrom", "xcb"}).error, "unrecognized option '-platfrom'");
}

}  // namespace
}  // namespace vornel
