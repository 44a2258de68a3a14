/*
 * Turns the command line into a SimOptions and produces the help text, both from one table of
 * options. Table pairs each option's name and help with a setter that checks the text and writes
 * the result into the options object; row wraps the setter into the handler that cmdline calls.
 * Setters report trouble as a message and success as an empty string, and write to the options
 * only once the value has passed. ParseOptions runs the table over the arguments, while UsageText
 * only prints it.
 */
#include "tools/vornel-sim/sim_options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "cmdline/option_table.h"
#include "platform/sim_announce.h"
#include "protocol/battery_id_list.h"
#include "protocol/frame.h"

namespace vornel::sim {

namespace {

// Returns "" on success, else what is wrong with the value.
using Setter = std::function<std::string(SimOptions&, std::string_view)>;

// The whole text must be used up: "12x" fails because parsing stops at the x, and "70000" fails
// for a uint16_t as out of range. A failed call can still have written to out, as "12x" leaves 12
// there, so callers parse into a local variable first.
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
  // A bare "0x" is too short for this branch and then fails as decimal, where parsing stops at the
  // x. A leading zero alone does not change the base: "010" is ten.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseInteger(text.substr(2), out, 16);
  }
  return ParseInteger(text, out, 10);
}

std::string Range(std::string_view what, auto lo, auto hi) {
  return "'" + std::string(what) + "' is not a number from " + std::to_string(lo) + " to " +
         std::to_string(hi);
}

// Builds the setter for one fixed field. The field's type sets both the range accepted and the
// range named in the message, so changing the type in FixedValues changes both.
template <typename T>
Setter Word(std::optional<T> FixedValues::*field) {
  return [field](SimOptions& o, std::string_view v) -> std::string {
    T value{};
    // Signed fields take decimal only; the 0x form is for unsigned ones.
    const bool ok = std::is_signed_v<T> ? ParseInteger(v, value, 10) : ParseUnsigned(v, value);
    if (!ok) return Range(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    o.fixed.*field = value;
    return {};
  };
}

// Refuses 0 although FaultOptions uses it for "never": a fault is kept off by leaving its option
// out.
Setter Every(unsigned FaultOptions::*field) {
  return [field](SimOptions& o, std::string_view v) -> std::string {
    unsigned value = 0;
    if (!ParseUnsigned(v, value) || value < 1 || value > 1000000) return Range(v, 1, 1000000);
    o.faults.*field = value;
    return {};
  };
}

constexpr double kMaxSeconds = 1e8;

// Also used for --speed, which then applies its own narrower limits. Forms with an exponent, such
// as 1e3, are accepted.
bool ParseSeconds(std::string_view text, double& out) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // from_chars reads "inf" and "nan" as numbers, so the finite test is needed besides the upper
  // limit.
  return ec == std::errc{} && ptr == end && std::isfinite(out) && out <= kMaxSeconds;
}

// A number with a sign allowed, such as a percentage off.
bool ParseSigned(std::string_view text, double& out) {
  // Only a plus sign is refused here; from_chars takes the minus itself.
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc{} && ptr == end && std::isfinite(out);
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

// Replaces the whole list, including a default one, and leaves it untouched when the text does not
// parse.
Setter IdList(std::vector<uint8_t> SimOptions::*field) {
  return [field](SimOptions& o, std::string_view v) -> std::string {
    BatteryIdList list = ParseBatteryIdList(v);
    if (!list.error.empty()) return list.error;
    o.*field = std::move(list.ids);
    return {};
  };
}

using cmdline::Arg;
using cmdline::HelpLine;

// vornel-sim's options, in the order --help lists them; they fill o. A setter's message
// is given after the option's name.
std::vector<cmdline::Option> Table(SimOptions& o, std::string& idOption) {
  // The handler keeps a reference to o, so the options object must live as long as the table's
  // handlers are called.
  const auto row = [&o](std::string name, std::string valueName, std::string help, Setter set) {
    // An empty valueName marks an option without a value. This has to be read before valueName is
    // moved into the Option below, just as the handler's copy of the name is made before name is
    // moved.
    const Arg arg = valueName.empty() ? Arg::kNone : Arg::kRequired;
    cmdline::Handler handle = [&o, set = std::move(set),
                               option = "--" + name](std::optional<std::string_view> v) {
      // An option without a value reaches its setter as empty text, which the flag setters ignore.
      std::string error = set(o, v.value_or(""));
      return error.empty() ? error : option + ": " + error;
    };
    return cmdline::Option{std::move(name),  0, arg, std::move(valueName), std::move(help),
                           std::move(handle)};
  };
  // --id and --ids both choose the packs: the first of them given holds.
  const auto choosesPacks = [&idOption](std::string option) {
    // Both handlers share idOption by reference, which is how one learns of the other. Each holds
    // its own name by value, as the parameter is gone once choosesPacks returns.
    return cmdline::Handler([&idOption, option](std::optional<std::string_view>) {
      // Only a mix is refused. Giving --id 60 and then --id 61 passes, and the later value
      // replaces the earlier one.
      if (!idOption.empty() && idOption != option) {
        return idOption + " and " + option + " both choose the packs; give one of them";
      }
      idOption = option;
      return std::string();
    });
  };
  const auto both = [](cmdline::Handler first, cmdline::Handler then) {
    // The second handler runs only if the first has no complaint, so a refused --ids after --id
    // leaves the chosen packs as they were.
    return cmdline::Handler([first, then](std::optional<std::string_view> v) {
      std::string error = first(v);
      return error.empty() ? then(v) : error;
    });
  };
  // The value is a parameter because --no-announce has to clear its field while the other flags
  // set theirs.
  const auto flag = [](bool SimOptions::*field, bool value) {
    return [field, value](SimOptions& s, std::string_view) {
      s.*field = value;
      return std::string();
    };
  };

  std::vector<cmdline::Option> rows = {
      HelpLine("Pack:"),
      row("id", "HEX",
          "battery ID to answer, 00 to FF (default " + HexByte(kOfferedBatteryIds.first) + ")",
          [](SimOptions& s, std::string_view v) -> std::string {
            const std::optional<uint8_t> id = ParseBatteryIdByte(v);
            if (!id) return "'" + std::string(v) + "' is not a hexadecimal ID from 00 to FF";
            // Assigns a new list, so the default ID is dropped and not answered alongside the
            // given one.
            s.batteryIds = {*id};
            return {};
          }),
      row("ids", "LIST",
          "several packs on the one line, each with values of its own:\n"
          "IDs and ranges, e.g. 60,61,65-68",
          IdList(&SimOptions::batteryIds)),
      row("seed", "N",
          "seed for the moving values and the faults (default: random;\n"
          "--verbose prints it)",
          [](SimOptions& s, std::string_view v) -> std::string {
            uint64_t seed = 0;
            if (!ParseUnsigned(v, seed)) return Range(v, 0, std::numeric_limits<uint64_t>::max());
            s.seed = seed;
            return {};
          }),
      row("speed", "X", "pack seconds per real second (default 20)",
          [](SimOptions& s, std::string_view v) -> std::string {
            double speed = 0;
            // Zero passes ParseSeconds but is refused here, since at that speed no pack time would
            // go by.
            if (!ParseSeconds(v, speed) || speed <= 0 || speed > 1e6) {
              return "'" + std::string(v) + "' is not a factor above 0 and up to 1000000";
            }
            s.speed = speed;
            return {};
          }),
      row("capacity-error", "PCT",
          "the pack reports its change in SOC and remaining capacity\n"
          "this many percent off the truth, -50 to 50 (default 0)",
          [](SimOptions& s, std::string_view v) -> std::string {
            double pct = 0;
            // PackModel adds this, as a fraction, to 1: at -50 a true rise of 10 points is
            // reported as 5.
            if (!ParseSigned(v, pct) || pct < -50 || pct > 50) {
              return "'" + std::string(v) + "' is not a percentage from -50 to 50";
            }
            s.capacityErrorPct = pct;
            return {};
          }),
      HelpLine(""),
      HelpLine("Fixed values (each freezes that field only; the others keep moving):"),
      row("voltage", "N", "0.01 V, 0 to 65535", Word(&FixedValues::voltage)),
      row("current", "N",
          "0.01 A, -32768 to 32767, negative while discharging; held,\n"
          "with SOC and remaining capacity following it",
          Word(&FixedValues::current)),
      row("soc", "N", "%", Word(&FixedValues::soc)),
      row("soh", "N", "%", Word(&FixedValues::soh)),
      row("temperature", "N", "0.1 degC, -32768 to 32767", Word(&FixedValues::temperature)),
      row("state", "N", "state word, alarm bits 0 to 6 (e.g. 0x41)", Word(&FixedValues::stateWord)),
      row("charge-min", "N", "minutes to charge completion", Word(&FixedValues::chargeMinutes)),
      row("discharge-min", "N", "minutes to discharge completion",
          Word(&FixedValues::dischargeMinutes)),
      row("capacity", "N", "remaining capacity, 0.01 Ah", Word(&FixedValues::remainCapacity)),
      row("energy", "N", "remaining energy, 0.1 Wh", Word(&FixedValues::remainEnergy)),
      HelpLine("  Unsigned values take 0 to 65535, in decimal or as 0x hexadecimal."),
      HelpLine(""),
      HelpLine("Listing:"),
      row("name", "NAME", "name in the port list (default: first free SIM<n>)",
          [](SimOptions& s, std::string_view v) -> std::string {
            if (!IsAnnouncementName(v)) {
              return "'" + std::string(v) +
                     "' is not a port name (up to 32 letters, digits, '-', '_' or '.', not "
                     "starting with '.')";
            }
            // Copies the text into the string, so the name does not depend on the argument's
            // storage.
            s.name = v;
            return {};
          }),
      row("announce-dir", "DIR",
          "folder of the listings (default: $VORNEL_ANNOUNCE_DIR, else\n"
          "$XDG_RUNTIME_DIR/vornel, else /tmp/vornel-<uid>)",
          [](SimOptions& s, std::string_view v) -> std::string {
            // Empty text in announceDir already stands for the default folder, so accepting it
            // would quietly list the port there.
            if (v.empty()) return "the folder must not be empty";
            s.announceDir = v;
            return {};
          }),
      row("no-announce", "", "do not list the port; only print its path",
          flag(&SimOptions::announce, false)),
      HelpLine(""),
      HelpLine("Faults (every N-th answered request, counted from 1; several may strike at once):"),
      row("echo-every", "N", "send the request back before the reply",
          Every(&FaultOptions::echoEvery)),
      row("garbage-every", "N", "send 1 to 12 random bytes (never AF) before the reply",
          Every(&FaultOptions::garbageEvery)),
      row("wrong-id-every", "N", "reply with the next ID up instead of the asked one",
          Every(&FaultOptions::wrongIdEvery)),
      row("bad-checksum-every", "N", "reply with a checksum one too high",
          Every(&FaultOptions::badChecksumEvery)),
      row("split-every", "N", "cut what is sent into 2 to 5 pieces, 5 to 40 ms apart",
          Every(&FaultOptions::splitEvery)),
      row("reply-delay", "MS", "wait this long before answering, 0 to 60000 (default 0)",
          [](SimOptions& s, std::string_view v) -> std::string {
            unsigned ms = 0;
            // Calls ParseInteger directly, so unlike --seed or the fault counts this takes no 0x
            // form. A minus sign fails as well, because the target is unsigned.
            if (!ParseInteger(v, ms, 10) || ms > 60000) return Range(v, 0, 60000);
            s.replyDelay = std::chrono::milliseconds{ms};
            return {};
          }),
      row("line-timing", "",
          "take the line's time: the request's and the reply's bytes\n"
          "at the rate the port is set to, one speaker at a time",
          flag(&SimOptions::lineTiming, true)),
      row("turnaround", "MS",
          "with --line-timing, the pack's pause between a request's\n"
          "end and its reply, 0 to 1000 (default 2)",
          [](SimOptions& s, std::string_view v) -> std::string {
            unsigned ms = 0;
            // Decimal only, as for --reply-delay.
            if (!ParseInteger(v, ms, 10) || ms > 1000) return Range(v, 0, 1000);
            s.turnaround = std::chrono::milliseconds{ms};
            return {};
          }),
      row("silence-after", "S", "from S seconds after start, answer nothing ...",
          Seconds(&SimOptions::silenceAfter)),
      row("silence-for", "S",
          "... for S seconds (default: for good; --silence-for alone\n"
          "starts at once)",
          Seconds(&SimOptions::silenceFor)),
      row("silent-ids", "LIST", "the silence strikes only these packs (default: all)",
          IdList(&SimOptions::silentIds)),
      row("hangup-after", "S", "close the pseudo-terminal after S seconds and exit",
          Seconds(&SimOptions::hangupAfter)),
      HelpLine("  Seconds may have a fraction, e.g. 0.5."),
      HelpLine(""),
      HelpLine("Other:"),
      row("verbose", "", "log requests and replies in hexadecimal on stderr",
          flag(&SimOptions::verbose, true)),
      row("help", "", "show this text and exit", flag(&SimOptions::help, true)),
      row("version", "", "show the version and exit", flag(&SimOptions::version, true)),
  };
  // Adds the --id and --ids check around the finished handlers. The old handler is copied into the
  // combined one before the assignment replaces it, so the value is still parsed. An option added
  // later that also chooses packs must be named here too.
  for (cmdline::Option& r : rows) {
    if (r.name == "id" || r.name == "ids") r.handle = both(choosesPacks("--" + r.name), r.handle);
  }
  return rows;
}

}  // namespace

// The handlers write straight into parsed.options, so when error is set the options may be partly
// filled; look at error first.
ParsedOptions ParseOptions(std::span<const std::string_view> args) {
  ParsedOptions parsed;
  // Has to outlive the table, whose handlers refer to it, and starts empty on each call so that
  // one parse does not affect the next.
  std::string idOption;  // --id or --ids, whichever came first
  const std::vector<cmdline::Option> table = Table(parsed.options, idOption);
  // Lives until Parse has returned, so text handed to the handlers can point into it; setters that
  // keep text make their own copy.
  const std::vector<std::string> words(args.begin(), args.end());
  parsed.error = cmdline::Parse(table, words).error;
  return parsed;
}

// Builds the same table as ParseOptions, so an option added there shows up in the help without a
// second list to maintain.
std::string UsageText() {
  // This object and idOption only give the table's handlers something to refer to; nothing parsed
  // is kept in them.
  SimOptions o;
  std::string idOption;
  return R"(Usage: vornel-sim [OPTION]...
A simulated battery pack (or several on one bus) on a pseudo-terminal. It answers every
status request for its ID with a status reply and is listed in the monitor's port list
while it runs. On start it prints one line:
  vornel-sim: pack 60 on /dev/pts/N (listed as SIM1)
  vornel-sim: packs 60 61 62 on /dev/pts/N (listed as SIM1)     with --ids
Ctrl-C or SIGTERM ends it; it then withdraws its listing.

)" + cmdline::Help(Table(o, idOption), {.column = 25, .letterColumn = false}) +
         R"(
Exit status: 0 when ended by a signal or a hang-up, 1 on a system error,
2 on a bad command line.
)";
}

}  // namespace vornel::sim
