/*
 * Turns argv into an action with filled options, or into a usage error with its message. Table
 * builds one row per option, and each row's callback checks its value and writes it straight into
 * the CliOptions and Seen it was given. ParseCommandLine runs the shared parser over these rows,
 * then picks the action from the Seen flags and checks combinations only when a run remains.
 * UsageText builds the same table for its help, so an option added to Table appears in both.
 */
#include "tools/vornel-cli/cli_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cmdline/option_table.h"
#include "cmdline/output_format.h"
#include "protocol/baud_table.h"
#include "monitor/bus_schedule.h"
#include "protocol/battery_id_list.h"
#include "protocol/frame.h"
#include "protocol/poll_settings.h"

namespace vornel::cli {

namespace {

// Longest run we accept: keeps the milliseconds well inside a long.
constexpr double kMaxDurationSeconds = 1e8;

// The IDs a scan asks when no range is given: the range the window offers.
std::string DefaultScanRange() {
  return HexByte(kOfferedBatteryIds.first) + "-" + HexByte(kOfferedBatteryIds.last);
}

// The poll period as --help says it.
std::string PeriodText() {
  return std::to_string(kPollPeriod.count()) + " ms";
}

// The first character must be a digit because strtol alone would take leading spaces and signs;
// this also turns down empty text. "12x" fails on the leftover x and "0" on the lower bound. On
// failure count keeps its old value.
bool ParseCount(const char* text, long& count) {
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1) return false;
  count = value;
  return true;
}

bool ParseDuration(const char* text, long& durationMs) {
  // A digit or a point must come first, which keeps out signs, spaces, "inf" and "nan" before
  // strtod can accept them.
  if (!std::isdigit(static_cast<unsigned char>(text[0])) && text[0] != '.') return false;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > kMaxDurationSeconds) {
    return false;
  }
  // Zero means no limit in durationMs, so a tiny duration must not round down to it: 0.0001 s is
  // 0.1 ms, rounds to 0 and is raised to 1.
  durationMs = std::max(1L, std::lround(seconds * 1000.0));
  return true;
}

// Builds a fresh result, so options filled before the error was found are not passed on.
ParsedCommandLine UsageError(std::string message) {
  ParsedCommandLine parsed;
  parsed.action = CliAction::kUsageError;
  parsed.error = std::move(message);
  return parsed;
}

// The switches that choose what to do, beside the options' own values.
struct Seen {
  bool listPorts = false;
  bool listRates = false;
  // Needed because batteryIds has a default: its contents can't tell whether --id was given.
  bool idGiven = false;
  bool help = false;
  bool version = false;
};

using cmdline::Arg;
using Value = std::optional<std::string_view>;

// Milliseconds from `least` up to a minute.
bool ParseMillis(std::string_view text, long least, long& ms) {
  // strtol needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  if (copy.empty() || !std::isdigit(static_cast<unsigned char>(copy[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(copy.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < least || value > 60000) return false;
  ms = value;
  return true;
}

// Builds a row for a millisecond option. The callback keeps references to ms and the given
// pointer, so both must outlive the table; name is kept as a bare pointer, which suits the string
// literals passed here. An empty string returned from a callback means the value was taken, any
// other text is the error to show.
cmdline::Option MillisRow(const char* name, std::string help, long least, long& ms,
                          bool* given = nullptr) {
  return {name,
          0,
          Arg::kRequired,
          "MS",
          std::move(help),
          [name, least, &ms, given](Value v) -> std::string {
            if (!ParseMillis(*v, least, ms)) {
              return std::string("--") + name + " needs milliseconds from " +
                     std::to_string(least) + " to 60000, not '" + std::string(*v) + "'";
            }
            // Set only after a valid value. It lets a typed --gap 0 be told from the untouched
            // gapMs, which is also 0.
            if (given != nullptr) *given = true;
            return {};
          }};
}

// vornel-cli's options, in the order --help lists them; they fill o and seen.
std::vector<cmdline::Option> Table(CliOptions& o, Seen& seen) {
  std::vector<cmdline::Option> rows = {
      {"port", 'p', Arg::kRequired, "PORT", "a name from --list-ports or an absolute device path",
       cmdline::StoreText(o.port, "--port needs a port name or device path")},
      {"baud", 'b', Arg::kRequired, "RATE", std::string("line rate (default ") + kDefaultRate + ")",
       [&o](Value v) -> std::string {
         if (!IsBaudText(*v)) return "unknown baud rate '" + std::string(*v) + "'";
         o.baud = *v;
         return {};
       }},
      {"id", 'i', Arg::kRequired, "LIST",
       "battery IDs in hexadecimal, with ranges: 60 or 60,61,65-68\n(default " +
           HexByte(kOfferedBatteryIds.first) + "); one ID: one request per " + PeriodText() +
           "; several:\nthe packs in turn as fast as the line allows",
       [&o, &seen](Value v) -> std::string {
         // The list is parsed into a local first, so a bad one leaves batteryIds as it was.
         BatteryIdList ids = ParseBatteryIdList(*v);
         if (!ids.error.empty()) return "--id '" + std::string(*v) + "': " + ids.error;
         o.batteryIds = std::move(ids.ids);
         seen.idGiven = true;
         return {};
       }},
      {"count", 'n', Arg::kRequired, "N", "exit after N accepted replies",
       [&o](Value v) -> std::string {
         if (!ParseCount(std::string(*v).c_str(), o.count)) {
           return "--count needs a whole number of at least 1, not '" + std::string(*v) + "'";
         }
         return {};
       }},
      {"duration", 'd', Arg::kRequired, "SECS", "exit after that many seconds",
       [&o](Value v) -> std::string {
         if (!ParseDuration(std::string(*v).c_str(), o.durationMs)) {
           return "--duration needs a number of seconds above 0, not '" + std::string(*v) + "'";
         }
         return {};
       }},
      {"format", 'f', Arg::kRequired, "FORMAT", "text, csv or jsonl (default text)",
       [&o](Value v) { return cmdline::ParseOutputFormat(*v, o.format); }},
      {"raw", 0, Arg::kNone, "", "show every received frame in hexadecimal on standard error",
       cmdline::SetFlag(o.raw)},
      {"stats", 0, Arg::kNone, "", "show link counters and each pack's Ah and Wh on\nstandard error at the end",
       cmdline::SetFlag(o.stats)},
      cmdline::HistoryFileOption(
          "keep the session in this history file, one session per\n"
          "pack polled; see vornel-history",
          [&o](Value v) -> std::string {
            if (v->empty()) return "--history needs a path";
            o.record = true;
            o.recordPath = *v;
            return {};
          },
          false),
      // --record=PATH is --history PATH spelled as it was first.
      {"record", 0, Arg::kOptional, "",
       std::string("keep the session in the default history file\n(") +
           cmdline::kDefaultHistoryHelp + ")",
       [&o](Value v) -> std::string {
         // Three cases: plain --record has no value and leaves recordPath alone, --record=PATH
         // sets it, and --record= has a value that is empty and is refused.
         if (v && v->empty()) return "--record= needs a path";
         o.record = true;
         if (v) o.recordPath = *v;
         return {};
       }},
      {"reconnect", 0, Arg::kNone, "",
       "when the port is lost, wait for the same device (the same\n"
       "USB adapter under any name, or a simulator of the same\n"
       "name) and go on polling it; without it a lost port ends\n"
       "the run with status 1",
       cmdline::SetFlag(o.reconnect)},
      MillisRow("period", "ask no pack more often than this (default " + PeriodText() + ")", 1,
                o.periodMs),
      MillisRow("gap",
                "several IDs or --scan: silence on the line after a reply\n"
                "before the next request (default " +
                    std::to_string(BusTiming::kDefaultGap.count()) + " ms)",
                0, o.gapMs, &o.gapGiven),
      MillisRow("reply-timeout",
                "several IDs or --scan: how long to wait for a reply\n"
                "(default: its time on the wire plus " +
                    std::to_string(BusTiming::kReplyMargin.count()) + " ms)",
                1, o.replyTimeoutMs),
      {"scan", 0, Arg::kOptionalWord, "LIST",
       "ask each ID once (default " + DefaultScanRange() +
           "), wait up to the reply\n"
           "timeout for its reply, print the IDs that answered; exit 0,\nor 1 if none",
       [&o](Value v) -> std::string {
         const std::string range(v.value_or(""));
         // Without a LIST the range is empty and the default one is parsed in its place; the error
         // text still quotes what the user typed.
         BatteryIdList ids = ParseBatteryIdList(range.empty() ? DefaultScanRange() : range);
         if (!ids.error.empty()) return "--scan '" + range + "': " + ids.error;
         o.scan = true;
         // This is the same field --id writes, so with both options the later would overwrite the
         // earlier; CheckCombination refuses the pair.
         o.batteryIds = std::move(ids.ids);
         return {};
       }},
      {"list-ports", 0, Arg::kNone, "", "print the serial ports, one a line, and exit",
       cmdline::SetFlag(seen.listPorts)},
      {"long", 0, Arg::kNone, "",
       "with --list-ports: name, /dev/serial/by-id path and\n"
       "description, tab-separated",
       cmdline::SetFlag(o.longList)},
      // For the shell completion: the rates the window offers, one a line.
      {"list-rates", 0, Arg::kNone, "", "", cmdline::SetFlag(seen.listRates)},
      {"help", 0, Arg::kNone, "", "show this help and exit", cmdline::SetFlag(seen.help)},
      {"version", 0, Arg::kNone, "", "show the version and exit", cmdline::SetFlag(seen.version)},
  };
  // The MQTT and HTTP rows come from their own modules and go last, bound to o.mqtt and o.http in
  // the same way.
  for (cmdline::Option& row : publish::MqttOptionRows(o.mqtt)) rows.push_back(std::move(row));
  for (cmdline::Option& row : web::HttpOptionRows(o.http)) rows.push_back(std::move(row));
  return rows;
}

// Options that each parse but do not go together; a usage error's message, or "".
std::string CheckCombination(const CliOptions& o, const Seen& seen) {
  if (o.port.empty()) return "--port is required";
  // A count above 0 proves --count was given, since the default is 0 and ParseCount takes nothing
  // below 1.
  if (o.scan && (seen.idGiven || !o.mqtt.url.empty() || o.count > 0 || o.record)) {
    return "--scan takes its IDs itself and goes without --id, --count, --mqtt and --history";
  }
  return publish::CheckMqttOptions(o.mqtt, o.http.enabled());
}

}  // namespace

bool IsBaudText(std::string_view text) {
  return BaudRateForText(text).has_value();
}

bool ParseIdOption(std::string_view text, uint8_t& id) {
  const std::optional<uint8_t> parsed = ParseBatteryIdByte(text);
  // id is written only on success, so a caller's value survives bad text.
  if (parsed) id = *parsed;
  return parsed.has_value();
}

ParsedCommandLine ParseCommandLine(int argc, char* argv[]) {
  ParsedCommandLine parsed;
  // A reference into the result: the callbacks in the table write through it, so the parsed values
  // land directly in what is returned.
  CliOptions& o = parsed.options;
  Seen seen;
  const std::vector<cmdline::Option> table = Table(o, seen);
  // Skips the program name. With argc 3 this gives two arguments; with argc 0 the minimum keeps
  // the start from passing the end, and the list is empty.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (cmdline::Parsed line = cmdline::Parse(table, args); !line.error.empty()) {
    return UsageError(std::move(line.error));
  }
  // Tested ahead of the actions, so --long without --list-ports is an error even beside --help.
  if (o.longList && !seen.listPorts) return UsageError("--long goes with --list-ports");

  // The order sets the precedence: --help wins over --version, and both over the lists. The
  // combination check comes last so that none of these needs a --port. If no branch applies, the
  // action keeps its default, kRun.
  if (seen.help) {
    parsed.action = CliAction::kHelp;
  } else if (seen.version) {
    parsed.action = CliAction::kVersion;
  } else if (seen.listPorts) {
    parsed.action = CliAction::kListPorts;
  } else if (seen.listRates) {
    parsed.action = CliAction::kListRates;
  } else if (std::string error = CheckCombination(o, seen); !error.empty()) {
    return UsageError(std::move(error));
  }
  return parsed;
}

std::string UsageText() {
  // Table needs something to bind its callbacks to; these two serve only that and are dropped once
  // the text is built.
  CliOptions o;
  Seen seen;
  return "Usage: vornel-cli --port PORT [options]\n"
         "       vornel-cli --list-ports [--long]\n"
         "Polls a battery pack on a serial line and prints its status.\n"
         "\n" +
         cmdline::Help(Table(o, seen), {.column = 23, .letterColumn = true}) +
         "\n"
         "A request goes out at once and then every " +
         PeriodText() +
         " (several IDs: as the line\nallows). Without --count or --duration\n"
         "it runs until interrupted. Exit status: 0 done, 1 failure, 2 usage error.\n";
}

}  // namespace vornel::cli
