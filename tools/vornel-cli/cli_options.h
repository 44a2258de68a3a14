// Command-line options of vornel-cli and their checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/poll_settings.h"
#include "protocol/record_format.h"
#include "publish/mqtt_options.h"
#include "web/http_options.h"

namespace vornel::cli {

using publish::MqttOptions;

struct CliOptions {
  std::string port;                 // a listed name or an absolute device path
  std::string baud = kDefaultRate;  // a text of the baud table
  std::vector<uint8_t> batteryIds{kOfferedBatteryIds.first};  // polled in turn, one per poll period
  long count = 0;       // accepted replies to wait for; 0: no limit
  long durationMs = 0;  // 0: no limit
  OutputFormat format = OutputFormat::kText;
  bool scan = false;  // ask each of batteryIds once and print the ones that answer
  bool raw = false;
  bool stats = false;
  bool record = false;     // --record or --history: keep the session in the history file
  std::string recordPath;  // --history PATH; empty: the default history file
  MqttOptions mqtt;
  web::HttpOptions http;  // --http: serve the page and /metrics
  bool longList = false;   // --list-ports with the by-id path and a description
  bool reconnect = false;  // wait for a lost port's device to come back instead of ending
  // Several IDs and --scan: the line's timing (0: the default for the rate). One ID alone
  // is asked once per periodMs on a tick.
  long gapMs = 0;
  long replyTimeoutMs = 0;
  long periodMs = kPollPeriod.count();
  bool gapGiven = false;
};

enum class CliAction { kRun, kListPorts, kListRates, kHelp, kVersion, kUsageError };

struct ParsedCommandLine {
  CliAction action = CliAction::kRun;
  CliOptions options;
  std::string error;  // for kUsageError: what was wrong, without the program name
};

// Reads argv with the shared option parser (which resets getopt's state, so it may be
// called repeatedly).
ParsedCommandLine ParseCommandLine(int argc, char* argv[]);

// The --help text.
std::string UsageText();

// True for the texts the serial link knows as rates ("9600", "PCI_500K", ...).
bool IsBaudText(std::string_view text);

// A battery ID option: one or two hex digits, optionally after "0x". False for
// anything that is not one byte.
bool ParseIdOption(std::string_view text, uint8_t& id);

}  // namespace vornel::cli
