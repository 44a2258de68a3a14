#include "tools/vornel-sim/sim_options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "platform/sim_announce.h"
#include "protocol/battery_id_list.h"
#include "protocol/frame.h"

namespace vornel::sim {

namespace {

// Returns "" on success, else what is wrong with the value.
using Setter = std::function<std::string(SimOptions&, std::string_view)>;

struct OptionSpec {
  std::string_view name;
  bool takesValue;
  Setter set;
};

template <typename T>
bool ParseInteger(std::string_view text, T& out, int base) {
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
  return ec == std::errc{} && ptr == end;
}

// Decimal, or hexadecimal after "0x".
template <typename T>
bool ParseUnsigned(std::string_view text, T& out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseInteger(text.substr(2), out, 16);
  }
  return ParseInteger(text, out, 10);
}

std::string Range(std::string_view what, auto lo, auto hi) {
  return "'" + std::string(what) + "' is not a number from " + std::to_string(lo) + " to " +
         std::to_string(hi);
}

template <typename T>
Setter Word(std::optional<T> FixedValues::*field) {
  return [field](SimOptions& o, std::string_view v) -> std::string {
    T value{};
    const bool ok = std::is_signed_v<T> ? ParseInteger(v, value, 10) : ParseUnsigned(v, value);
    if (!ok) return Range(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    o.fixed.*field = value;
    return {};
  };
}

Setter Every(unsigned FaultOptions::*field) {
  return [field](SimOptions& o, std::string_view v) -> std::string {
    unsigned value = 0;
    if (!ParseUnsigned(v, value) || value < 1 || value > 1000000) return Range(v, 1, 1000000);
    o.faults.*field = value;
    return {};
  };
}

constexpr double kMaxSeconds = 1e8;

bool ParseSeconds(std::string_view text, double& out) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc{} && ptr == end && std::isfinite(out) && out <= kMaxSeconds;
}

Setter Seconds(std::optional<double> SimOptions::*field) {
  return [field](SimOptions& o, std::string_view v) -> std::string {
    double value = 0;
    if (!ParseSeconds(v, value)) {
      return "'" + std::string(v) + "' is not a number of seconds from 0 to 100000000";
    }
    o.*field = value;
    return {};
  };
}

Setter IdList(std::vector<uint8_t> SimOptions::*field) {
  return [field](SimOptions& o, std::string_view v) -> std::string {
    BatteryIdList list = ParseBatteryIdList(v);
    if (!list.error.empty()) return list.error;
    o.*field = std::move(list.ids);
    return {};
  };
}

const std::vector<OptionSpec>& Specs() {
  static const std::vector<OptionSpec> specs = {
      {"help", false,
       [](SimOptions& o, std::string_view) {
         o.help = true;
         return std::string();
       }},
      {"verbose", false,
       [](SimOptions& o, std::string_view) {
         o.verbose = true;
         return std::string();
       }},
      {"no-announce", false,
       [](SimOptions& o, std::string_view) {
         o.announce = false;
         return std::string();
       }},
      {"id", true,
       [](SimOptions& o, std::string_view v) -> std::string {
         const std::optional<uint8_t> id = ParseBatteryIdByte(v);
         if (!id) return "'" + std::string(v) + "' is not a hexadecimal ID from 00 to FF";
         o.batteryIds = {*id};
         return {};
       }},
      {"ids", true, IdList(&SimOptions::batteryIds)},
      {"silent-ids", true, IdList(&SimOptions::silentIds)},
      {"name", true,
       [](SimOptions& o, std::string_view v) -> std::string {
         if (!IsAnnouncementName(v)) {
           return "'" + std::string(v) +
                  "' is not a port name (up to 32 letters, digits, '-', '_' or '.', not starting "
                  "with '.')";
         }
         o.name = v;
         return {};
       }},
      {"announce-dir", true,
       [](SimOptions& o, std::string_view v) -> std::string {
         if (v.empty()) return "the folder must not be empty";
         o.announceDir = v;
         return {};
       }},
      {"seed", true,
       [](SimOptions& o, std::string_view v) -> std::string {
         uint64_t seed = 0;
         if (!ParseUnsigned(v, seed)) return Range(v, 0, std::numeric_limits<uint64_t>::max());
         o.seed = seed;
         return {};
       }},
      {"speed", true,
       [](SimOptions& o, std::string_view v) -> std::string {
         double speed = 0;
         if (!ParseSeconds(v, speed) || speed <= 0 || speed > 1e6) {
           return "'" + std::string(v) + "' is not a factor above 0 and up to 1000000";
         }
         o.speed = speed;
         return {};
       }},
      {"voltage", true, Word(&FixedValues::voltage)},
      {"current", true, Word(&FixedValues::current)},
      {"soc", true, Word(&FixedValues::soc)},
      {"state", true, Word(&FixedValues::stateWord)},
      {"charge-min", true, Word(&FixedValues::chargeMinutes)},
      {"discharge-min", true, Word(&FixedValues::dischargeMinutes)},
      {"temperature", true, Word(&FixedValues::temperature)},
      {"soh", true, Word(&FixedValues::soh)},
      {"capacity", true, Word(&FixedValues::remainCapacity)},
      {"energy", true, Word(&FixedValues::remainEnergy)},
      {"reply-delay", true,
       [](SimOptions& o, std::string_view v) -> std::string {
         unsigned ms = 0;
         if (!ParseInteger(v, ms, 10) || ms > 60000) return Range(v, 0, 60000);
         o.replyDelay = std::chrono::milliseconds{ms};
         return {};
       }},
      {"echo-every", true, Every(&FaultOptions::echoEvery)},
      {"garbage-every", true, Every(&FaultOptions::garbageEvery)},
      {"wrong-id-every", true, Every(&FaultOptions::wrongIdEvery)},
      {"bad-checksum-every", true, Every(&FaultOptions::badChecksumEvery)},
      {"split-every", true, Every(&FaultOptions::splitEvery)},
      {"silence-after", true, Seconds(&SimOptions::silenceAfter)},
      {"silence-for", true, Seconds(&SimOptions::silenceFor)},
      {"hangup-after", true, Seconds(&SimOptions::hangupAfter)},
  };
  return specs;
}

}  // namespace

ParsedOptions ParseOptions(std::span<const std::string_view> args) {
  ParsedOptions parsed;
  std::string idOption;  // --id or --ids, whichever came first
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 3 || arg.substr(0, 2) != "--") {
      parsed.error = "unexpected argument '" + std::string(arg) + "'";
      return parsed;
    }
    arg.remove_prefix(2);
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : Specs()) {
      if (s.name == arg) spec = &s;
    }
    const std::string option = "--" + std::string(arg);
    if (arg == "id" || arg == "ids") {
      if (!idOption.empty() && idOption != option) {
        parsed.error = idOption + " and " + option + " both choose the packs; give one of them";
        return parsed;
      }
      idOption = option;
    }
    if (!spec) {
      parsed.error = "unknown option '" + option + "'";
      return parsed;
    }
    if (!spec->takesValue && value) {
      parsed.error = option + " takes no value";
      return parsed;
    }
    if (spec->takesValue && !value) {
      if (i + 1 == args.size()) {
        parsed.error = option + " needs a value";
        return parsed;
      }
      value = args[++i];
    }
    if (std::string error = spec->set(parsed.options, value.value_or("")); !error.empty()) {
      parsed.error = option + ": " + error;
      return parsed;
    }
  }
  return parsed;
}

std::string UsageText() {
  return R"(Usage: vornel-sim [OPTION]...
A simulated battery pack (or several on one bus) on a pseudo-terminal. It answers every
status request for its ID with a status reply and is listed in the monitor's port list
while it runs. On start it prints one line:
  vornel-sim: pack 60 on /dev/pts/N (listed as SIM1)
  vornel-sim: packs 60 61 62 on /dev/pts/N (listed as SIM1)     with --ids
Ctrl-C or SIGTERM ends it; it then withdraws its listing.

Pack:
  --id HEX               battery ID to answer, 00 to FF (default 60)
  --ids LIST             several packs on the one line, each with values of its own:
                         IDs and ranges, e.g. 60,61,65-68
  --seed N               seed for the moving values and the faults (default: random;
                         --verbose prints it)
  --speed X              pack seconds per real second (default 20)

Fixed values (each freezes that field only; the others keep moving):
  --voltage N            0.01 V, 0 to 65535
  --current N            0.01 A, -32768 to 32767, negative while discharging
  --soc N                %
  --soh N                %
  --temperature N        0.1 degC, -32768 to 32767
  --state N              state word, alarm bits 0 to 6 (e.g. 0x41)
  --charge-min N         minutes to charge completion
  --discharge-min N      minutes to discharge completion
  --capacity N           remaining capacity, 0.01 Ah
  --energy N             remaining energy, 0.1 Wh
  Unsigned values take 0 to 65535, in decimal or as 0x hexadecimal.

Listing:
  --name NAME            name in the port list (default: first free SIM<n>)
  --announce-dir DIR     folder of the listings (default: $VORNEL_ANNOUNCE_DIR, else
                         $XDG_RUNTIME_DIR/vornel, else /tmp/vornel-<uid>)
  --no-announce          do not list the port; only print its path

Faults (every N-th answered request, counted from 1; several may strike at once):
  --echo-every N         send the request back before the reply
  --garbage-every N      send 1 to 12 random bytes (never AF) before the reply
  --wrong-id-every N     reply with the next ID up instead of the asked one
  --bad-checksum-every N reply with a checksum one too high
  --split-every N        cut what is sent into 2 to 5 pieces, 5 to 40 ms apart
  --reply-delay MS       wait this long before answering, 0 to 60000 (default 0)
  --silence-after S      from S seconds after start, answer nothing ...
  --silence-for S        ... for S seconds (default: for good; --silence-for alone
                         starts at once)
  --silent-ids LIST      the silence strikes only these packs (default: all)
  --hangup-after S       close the pseudo-terminal after S seconds and exit
  Seconds may have a fraction, e.g. 0.5.

Other:
  --verbose              log requests and replies in hexadecimal on stderr
  --help                 show this text and exit

Exit status: 0 when ended by a signal or a hang-up, 1 on a system error,
2 on a bad command line.
)";
}

}  // namespace vornel::sim
