#include "app/start_options.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "cmdline/option_table.h"
#include "platform/paths.h"
#include "protocol/poll_settings.h"
#include "protocol/frame.h"

namespace vornel {

namespace {


ParsedStartOptions UsageError(std::string message) {
  ParsedStartOptions parsed;
  parsed.action = StartAction::kUsageError;
  parsed.error = std::move(message);
  return parsed;
}

// The window's rates, "9600, 19200, 115200"; `last` joins the last one, and the default
// is marked when `markDefault`.
std::string RatesText(std::string_view last, bool markDefault) {
  std::string text;
  for (std::size_t i = 0; i < kOfferedRates.size(); ++i) {
    if (i > 0) text += i + 1 == kOfferedRates.size() ? last : std::string_view(", ");
    text += kOfferedRates[i];
    if (markDefault && std::string_view(kOfferedRates[i]) == kDefaultRate) text += " (the default)";
  }
  return text;
}

// "60 to 7F", the first marked as the default when `markDefault`.
std::string IdRangeText(bool markDefault) {
  return HexByte(kOfferedBatteryIds.first) + (markDefault ? " (the default)" : "") + " to " +
         HexByte(kOfferedBatteryIds.last);
}

constexpr char kBothPortOptions[] = "--port and --choose-port do not go together";

using cmdline::Arg;
using Value = std::optional<std::string_view>;

// QApplication's and QGuiApplication's documented options, spelled with one dash and
// handed on to Qt; "" for the ones without a value.
constexpr std::pair<const char*, const char*> kQtOptions[] = {
    {"style", "STYLE"},
    {"stylesheet", "FILE"},
    {"widgetcount", ""},
    {"reverse", ""},
    {"platform", "NAME"},
    {"platformpluginpath", "PATH"},
    {"platformtheme", "THEME"},
    {"plugin", "PLUGIN"},
    {"qwindowgeometry", "GEOMETRY"},
    {"qwindowicon", "ICON"},
    {"qwindowtitle", "TITLE"},
    {"session", "SESSION"},
    {"display", "DISPLAY"},
    {"geometry", "GEOMETRY"},
    {"nograb", ""},
    {"dograb", ""},
};

// The window's options, in the order --help lists them; they fill parsed.
std::vector<cmdline::Option> Table(ParsedStartOptions& parsed) {
  StartOptions& o = parsed.options;
  // The first of --help and --version holds; a bad option anywhere still wins.
  const auto action = [&parsed](StartAction chosen) {
    return [&parsed, chosen](Value) {
      if (parsed.action == StartAction::kRun) parsed.action = chosen;
      return std::string();
    };
  };
  std::vector<cmdline::Option> rows = {
      {"port", 0, Arg::kRequired, "NAME",
       "open this port at start (a name of the port list, such as\n"
       "ttyUSB0 or SIM1)",
       [&o](Value v) -> std::string {
         if (!o.open) return kBothPortOptions;
         if (!IsPortName(*v)) return "'" + std::string(*v) + "' is not a port name";
         o.port = *v;
         return {};
       }},
      {"choose-port", 0, Arg::kRequired, "NAME",
       "choose this port in the list and leave it to OPEN",
       [&o](Value v) -> std::string {
         if (!o.port.empty() && o.open) return kBothPortOptions;
         if (!IsPortName(*v)) return "'" + std::string(*v) + "' is not a port name";
         o.port = *v;
         o.open = false;
         return {};
       }},
      {"baud", 0, Arg::kRequired, "RATE", RatesText(" or ", true),
       [&o](Value v) -> std::string {
         bool known = false;
         // The window offers these and nothing else; a rate it cannot show is refused here.
         for (const char* rate : kOfferedRates) known = known || *v == rate;
         if (!known) {
           return "baud rate '" + std::string(*v) + "' is not one of " + RatesText(", ", false);
         }
         o.baud = *v;
         return {};
       }},
      {"id", 0, Arg::kRequired, "HEX", "battery ID, " + IdRangeText(true),
       [&o](Value v) -> std::string {
         const std::optional<uint8_t> id = ParseBatteryIdByte(*v);
         if (!id || *id < kOfferedBatteryIds.first || *id > kOfferedBatteryIds.last) {
           return "battery ID '" + std::string(*v) + "' is not a hex number from " +
                  IdRangeText(false);
         }
         o.batteryId = HexByte(*id);
         return {};
       }},
      {"start", 0, Arg::kNone, "", "start polling once the port is open",
       cmdline::SetFlag(o.start)},
      cmdline::HistoryFileOption("record into this history file",
                                 cmdline::StoreText(o.history, "--history needs a file")),
      {"no-history", 0, Arg::kNone, "", "record nothing", cmdline::SetFlag(o.noHistory)},
      {"help", 'h', Arg::kNone, "", "this text", action(StartAction::kHelp)},
      {"version", 0, Arg::kNone, "", "the program's version", action(StartAction::kVersion)},
      // For the shell completion: the rates --baud takes, one a line.
      {"list-rates", 0, Arg::kNone, "", "", action(StartAction::kListRates)},
  };
  for (cmdline::Option& row : publish::MqttOptionRows(o.mqtt)) rows.push_back(std::move(row));
  for (cmdline::Option& row : web::HttpOptionRows(o.http)) rows.push_back(std::move(row));
  for (const auto& [name, valueName] : kQtOptions) {
    const std::string option = std::string("-") + name;
    cmdline::Option row{name,
                        0,
                        *valueName != '\0' ? Arg::kRequired : Arg::kNone,
                        valueName,
                        "",
                        [&parsed, option](Value v) {
                          parsed.qtArguments.push_back(option);
                          if (v) parsed.qtArguments.emplace_back(*v);
                          return std::string();
                        }};
    row.singleDash = true;
    rows.push_back(std::move(row));
  }
  // Qt takes its debugger's port only after '='.
  cmdline::Option debugger{
      "qmljsdebugger", 0, Arg::kOptional, "PORT", "", [&parsed](Value v) {
        parsed.qtArguments.push_back("-qmljsdebugger" + (v ? "=" + std::string(*v) : ""));
        return std::string();
      }};
  debugger.singleDash = true;
  rows.push_back(std::move(debugger));
  return rows;
}

}  // namespace

ParsedStartOptions ParseStartOptions(const std::vector<std::string>& args) {
  ParsedStartOptions parsed;
  const StartOptions& o = parsed.options;
  {
    const std::vector<cmdline::Option> table = Table(parsed);
    if (std::string error = cmdline::Parse(table, args).error; !error.empty()) {
      return UsageError(std::move(error));
    }
  }
  if (parsed.action != StartAction::kRun) return parsed;
  if (o.start && (o.port.empty() || !o.open)) return UsageError("--start needs --port");
  if (o.noHistory && !o.history.empty()) {
    return UsageError("--history and --no-history do not go together");
  }
  if (std::string error = publish::CheckMqttOptions(o.mqtt, o.http.enabled()); !error.empty()) {
    return UsageError(std::move(error));
  }
  return parsed;
}

std::string StartUsageText() {
  ParsedStartOptions none;
  return "usage: vornel [--port NAME | --choose-port NAME] [--baud RATE] [--id HEX]\n"
         "              [--start] [--history PATH | --no-history] [--mqtt URL ...]\n"
         "              [--http [ADDR:]PORT] [Qt's options]\n"
         "\n"
         "Without options the window starts with nothing chosen.\n" +
         cmdline::Help(Table(none), {.column = 16, .letterColumn = false}) +
         "\n"
         "Qt's own options (-platform NAME, -style STYLE, -stylesheet FILE, -display NAME,\n"
         "-geometry WxH+X+Y, -reverse, ...) are handed on to Qt.\n";
}

}  // namespace vornel
