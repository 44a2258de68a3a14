#include "tools/vornel-cli/cli_options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "comm/baud_table.h"
#include "protocol/battery_id_list.h"
#include "protocol/frame.h"
#include "publish/broker_url.h"
#include "publish/pack_topics.h"

namespace vornel::cli {

namespace {

// Longest run we accept: keeps the milliseconds well inside a long.
constexpr double kMaxDurationSeconds = 1e8;

enum LongOnly {
  kOptListPorts = 256,
  kOptHelp,
  kOptVersion,
  kOptRaw,
  kOptStats,
  kOptMqtt,
  kOptMqttCaFile,
  kOptMqttUser,
  kOptMqttPasswordFile,
  kOptMqttPassword,
  kOptNode,
  kOptHaPrefix,
  kOptRecord,
  kOptLong,
  kOptReconnect,
  kOptScan,
};

// The IDs a scan asks when no range is given: the range the window offers.
std::string DefaultScanRange() {
  return HexByte(kOfferedBatteryIds.first) + "-" + HexByte(kOfferedBatteryIds.last);
}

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
  if (!std::isdigit(static_cast<unsigned char>(text[0])) && text[0] != '.') return false;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > kMaxDurationSeconds) {
    return false;
  }
  durationMs = std::max(1L, std::lround(seconds * 1000.0));
  return true;
}

bool ParseFormat(std::string_view text, OutputFormat& format) {
  if (text == "text") {
    format = OutputFormat::kText;
  } else if (text == "csv") {
    format = OutputFormat::kCsv;
  } else if (text == "jsonl") {
    format = OutputFormat::kJsonl;
  } else {
    return false;
  }
  return true;
}

ParsedCommandLine UsageError(std::string message) {
  ParsedCommandLine parsed;
  parsed.action = CliAction::kUsageError;
  parsed.error = std::move(message);
  return parsed;
}

// The switches that choose what to do, beside the options' own values.
struct Seen {
  bool listPorts = false;
  bool idGiven = false;
  bool help = false;
  bool version = false;
};

const option kLongOptions[] = {
    {"list-ports", no_argument, nullptr, kOptListPorts},
    {"long", no_argument, nullptr, kOptLong},
    {"reconnect", no_argument, nullptr, kOptReconnect},
    {"port", required_argument, nullptr, 'p'},
    {"baud", required_argument, nullptr, 'b'},
    {"id", required_argument, nullptr, 'i'},
    {"count", required_argument, nullptr, 'n'},
    {"duration", required_argument, nullptr, 'd'},
    {"format", required_argument, nullptr, 'f'},
    {"raw", no_argument, nullptr, kOptRaw},
    {"stats", no_argument, nullptr, kOptStats},
    {"record", optional_argument, nullptr, kOptRecord},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"mqtt", required_argument, nullptr, kOptMqtt},
    {"mqtt-cafile", required_argument, nullptr, kOptMqttCaFile},
    {"mqtt-user", required_argument, nullptr, kOptMqttUser},
    {"mqtt-password-file", required_argument, nullptr, kOptMqttPasswordFile},
    // Listed so that it is refused by name: getopt would otherwise take it as an
    // abbreviation of --mqtt-password-file, and the password for a file name.
    {"mqtt-password", required_argument, nullptr, kOptMqttPassword},
    {"node", required_argument, nullptr, kOptNode},
    {"ha-prefix", required_argument, nullptr, kOptHaPrefix},
    {"scan", optional_argument, nullptr, kOptScan},
    {nullptr, 0, nullptr, 0},
};

// Stores an option's text, which must not be empty; the message when it is, or "".
std::string TakeText(const std::string& arg, std::string& into, const char* ifEmpty) {
  if (arg.empty()) return ifEmpty;
  into = arg;
  return {};
}

// Takes the option getopt returned (c) with its value; a usage error's message, or "".
std::string TakeOption(int c, const std::string& arg, int argc, char* argv[], CliOptions& o,
                       Seen& seen) {
  switch (c) {
    case kOptListPorts:
      seen.listPorts = true;
      break;
    case kOptHelp:
      seen.help = true;
      break;
    case kOptVersion:
      seen.version = true;
      break;
    case kOptRaw:
      o.raw = true;
      break;
    case kOptStats:
      o.stats = true;
      break;
    case kOptRecord:
      if (optarg != nullptr && arg.empty()) return "--record= needs a path";
      o.record = true;
      o.recordPath = arg;
      break;
    case kOptScan: {
      // "--scan 60-6F" as well as "--scan=60-6F": a next word that is no option is
      // the range.
      std::string range = arg;
      if (!optarg && optind < argc && argv[optind][0] != '-') range = argv[optind++];
      BatteryIdList ids = ParseBatteryIdList(range.empty() ? DefaultScanRange() : range);
      if (!ids.error.empty()) return "--scan '" + range + "': " + ids.error;
      o.scan = true;
      o.batteryIds = std::move(ids.ids);
      break;
    }
    case kOptMqtt: {
      const publish::ParsedBrokerUrl url = publish::ParseBrokerUrl(arg);
      if (!url.error.empty()) return "--mqtt: " + url.error;
      o.mqtt.url = arg;
      break;
    }
    case kOptMqttCaFile:
      return TakeText(arg, o.mqtt.caFile, "--mqtt-cafile needs a file");
    case kOptMqttUser:
      return TakeText(arg, o.mqtt.user, "--mqtt-user needs a name");
    case kOptMqttPasswordFile:
      return TakeText(arg, o.mqtt.passwordFile, "--mqtt-password-file needs a file");
    case kOptMqttPassword:
      // The value is not repeated: it is a secret that should not land in a log.
      return "a password on the command line would show in 'ps'; use --mqtt-password-file FILE "
             "or the environment variable VORNEL_MQTT_PASSWORD";
    case kOptNode:
      o.mqtt.node = publish::SanitiseNode(arg);
      if (o.mqtt.node.empty()) return "--node needs a name";
      break;
    case kOptHaPrefix:
      if (const std::string why = publish::CheckHaPrefix(arg); !why.empty()) {
        return "--ha-prefix: " + why;
      }
      o.mqtt.haPrefix = arg;
      break;
    case kOptLong:
      o.longList = true;
      break;
    case kOptReconnect:
      o.reconnect = true;
      break;
    case 'p':
      return TakeText(arg, o.port, "--port needs a port name or device path");
    case 'b':
      if (!IsBaudText(arg)) return "unknown baud rate '" + arg + "'";
      o.baud = arg;
      break;
    case 'i': {
      BatteryIdList ids = ParseBatteryIdList(arg);
      if (!ids.error.empty()) return "--id '" + arg + "': " + ids.error;
      o.batteryIds = std::move(ids.ids);
      seen.idGiven = true;
      break;
    }
    case 'n':
      if (!ParseCount(optarg, o.count)) {
        return "--count needs a whole number of at least 1, not '" + arg + "'";
      }
      break;
    case 'd':
      if (!ParseDuration(optarg, o.durationMs)) {
        return "--duration needs a number of seconds above 0, not '" + arg + "'";
      }
      break;
    case 'f':
      if (!ParseFormat(arg, o.format)) {
        return "unknown format '" + arg + "' (text, csv or jsonl)";
      }
      break;
    case ':':
      // getopt has stepped past the option that lacks its value.
      return std::string("option ") + argv[optind - 1] + " needs a value";
    default: {
      std::string name =
          optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
      // A value after '=' is not repeated: it may be a secret given to the wrong option.
      name = name.substr(0, name.find('='));
      return "unknown option " + name;
    }
  }
  return {};
}

// Options that each parse but do not go together; a usage error's message, or "".
std::string CheckCombination(const CliOptions& o, const Seen& seen) {
  if (o.port.empty()) return "--port is required";
  if (o.scan && (seen.idGiven || !o.mqtt.url.empty() || o.count > 0 || o.record)) {
    return "--scan takes its IDs itself and goes without --id, --count, --mqtt and --record";
  }
  if (o.mqtt.url.empty() &&
      (!o.mqtt.caFile.empty() || !o.mqtt.user.empty() || !o.mqtt.passwordFile.empty())) {
    return "--mqtt-cafile, --mqtt-user and --mqtt-password-file go with --mqtt URL";
  }
  if (!o.mqtt.caFile.empty() && !o.mqtt.url.starts_with("mqtts://")) {
    return "--mqtt-cafile needs an mqtts:// URL";
  }
  return {};
}

}  // namespace

bool IsBaudText(std::string_view text) {
  return BaudRateForText(text).has_value();
}

bool ParseIdOption(std::string_view text, uint8_t& id) {
  const std::optional<uint8_t> parsed = ParseBatteryIdByte(text);
  if (parsed) id = *parsed;
  return parsed.has_value();
}

ParsedCommandLine ParseCommandLine(int argc, char* argv[]) {
  ParsedCommandLine parsed;
  CliOptions& o = parsed.options;
  Seen seen;

  // optind 0 makes GNU getopt start afresh; opterr 0 keeps its own messages quiet so
  // that every usage error reads the same way.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "+:p:b:i:n:d:f:", kLongOptions, nullptr);
    if (c == -1) break;
    if (std::string error = TakeOption(c, optarg ? optarg : "", argc, argv, o, seen);
        !error.empty()) {
      return UsageError(std::move(error));
    }
  }
  if (optind < argc) return UsageError(std::string("unexpected argument '") + argv[optind] + "'");
  if (o.longList && !seen.listPorts) return UsageError("--long goes with --list-ports");

  if (seen.help) {
    parsed.action = CliAction::kHelp;
  } else if (seen.version) {
    parsed.action = CliAction::kVersion;
  } else if (seen.listPorts) {
    parsed.action = CliAction::kListPorts;
  } else if (std::string error = CheckCombination(o, seen); !error.empty()) {
    return UsageError(std::move(error));
  }
  return parsed;
}

std::string UsageText() {
  const std::string period = std::to_string(kPollPeriod.count()) + " ms";
  return std::string(
             "Usage: vornel-cli --port PORT [options]\n"
             "       vornel-cli --list-ports [--long]\n"
             "Polls a battery pack on a serial line and prints its status.\n"
             "\n"
             "  -p, --port PORT      a name from --list-ports or an absolute device path\n"
             "  -b, --baud RATE      line rate (default ") +
         kDefaultRate +
         ")\n"
         "  -i, --id LIST        battery IDs in hexadecimal, with ranges: 60 or 60,61,65-68\n"
         "                       (default " +
         HexByte(kOfferedBatteryIds.first) + "); one request per " + period +
         ", the packs in turn\n"
         "  -n, --count N        exit after N accepted replies\n"
         "  -d, --duration SECS  exit after that many seconds\n"
         "  -f, --format FORMAT  text, csv or jsonl (default text)\n"
         "      --raw            show every received frame in hexadecimal on standard error\n"
         "      --stats          show link counters on standard error at the end\n"
         "      --record[=PATH]  keep the session in the history file (default\n"
         "                       $XDG_DATA_HOME/vornel/history.sqlite), one session per\n"
         "                       pack polled; see vornel-history\n"
         "      --reconnect      when the port is lost, wait for the same device (the same\n"
         "                       USB adapter under any name, or a simulator of the same\n"
         "                       name) and go on polling it; without it a lost port ends\n"
         "                       the run with status 1\n"
         "      --scan [LIST]    ask each ID once (default " +
         DefaultScanRange() +
         "), wait up to 200 ms for\n"
         "                       its reply, print the IDs that answered; exit 0, or 1 if none\n"
         "      --list-ports     print the serial ports, one a line, and exit\n"
         "      --long           with --list-ports: name, /dev/serial/by-id path and\n"
         "                       description, tab-separated\n"
         "      --help           show this help and exit\n"
         "      --version        show the version and exit\n"
         "\n"
         "Publishing to an MQTT broker (with Home Assistant discovery):\n"
         "      --mqtt URL       mqtt://host[:port] or mqtts://host[:port] (TLS)\n"
         "      --mqtt-cafile FILE  the CA that signed the broker's certificate (mqtts;\n"
         "                       default: the system's); certificate and host name are checked\n"
         "      --mqtt-user NAME    user name at the broker\n"
         "      --mqtt-password-file FILE  its password, the file's first line; else\n"
         "                       $VORNEL_MQTT_PASSWORD (never on the command line)\n"
         "      --node NAME      this bench's name in the topics (default: the host name)\n"
         "      --ha-prefix P    Home Assistant's discovery prefix (default homeassistant)\n"
         "\n"
         "A request goes out at once and then every " +
         period +
         ". Without --count or --duration\n"
         "it runs until interrupted. Exit status: 0 done, 1 failure, 2 usage error.\n";
}

}  // namespace vornel::cli
