#include "app/start_options.h"

#include <cstdio>
#include <optional>

#include "protocol/frame.h"

namespace vornel {

namespace {

// The window offers these and nothing else; a rate it cannot show is refused here.
constexpr const char* kWindowRates[] = {"9600", "19200", "115200"};
constexpr int kFirstId = 0x60;
constexpr int kLastId = 0x7F;

bool IsPortName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

ParsedStartOptions UsageError(std::string message) {
  ParsedStartOptions parsed;
  parsed.action = StartAction::kUsageError;
  parsed.error = std::move(message);
  return parsed;
}

}  // namespace

ParsedStartOptions ParseStartOptions(const std::vector<std::string>& args) {
  ParsedStartOptions parsed;
  StartOptions& o = parsed.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> value;
    if (const std::size_t eq = option.find('=');
        option.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = option.substr(eq + 1);
      option.resize(eq);
    }
    const bool takesValue =
        option == "--port" || option == "--baud" || option == "--id" || option == "--history";
    if (takesValue && !value) {
      if (i + 1 == args.size()) return UsageError("option " + option + " needs a value");
      value = args[++i];
    }
    if (!takesValue && value) return UsageError("option " + option + " takes no value");
    if (option == "--help" || option == "-h") {
      parsed.action = StartAction::kHelp;
      return parsed;
    }
    if (option == "--version") {
      parsed.action = StartAction::kVersion;
      return parsed;
    }
    if (option == "--start") {
      o.start = true;
    } else if (option == "--no-history") {
      o.noHistory = true;
    } else if (option == "--history") {
      if (value->empty()) return UsageError("--history needs a file");
      o.history = *value;
    } else if (option == "--port") {
      if (!IsPortName(*value)) return UsageError("'" + *value + "' is not a port name");
      o.port = *value;
    } else if (option == "--baud") {
      bool known = false;
      for (const char* rate : kWindowRates) known = known || *value == rate;
      if (!known) return UsageError("baud rate '" + *value + "' is not one of 9600, 19200, 115200");
      o.baud = *value;
    } else if (option == "--id") {
      const std::optional<uint8_t> id = ParseBatteryIdByte(*value);
      if (!id || *id < kFirstId || *id > kLastId) {
        return UsageError("battery ID '" + *value + "' is not a hex number from 60 to 7F");
      }
      char text[3];
      std::snprintf(text, sizeof text, "%02X", *id);
      o.batteryId = text;
    } else if (args[i].rfind("-", 0) == 0) {
      return UsageError("unknown option '" + args[i] + "'");
    } else {
      return UsageError("unexpected argument '" + args[i] + "'");
    }
  }
  if (o.start && o.port.empty()) return UsageError("--start needs --port");
  if (o.noHistory && !o.history.empty()) {
    return UsageError("--history and --no-history do not go together");
  }
  return parsed;
}

std::string StartUsageText() {
  return "usage: vornel [--port NAME] [--baud RATE] [--id HEX] [--start]\n"
         "              [--history PATH | --no-history]\n"
         "\n"
         "Without options the window starts with nothing chosen.\n"
         "  --port NAME   open this port at start (a name of the port list, such as\n"
         "                ttyUSB0 or SIM1)\n"
         "  --baud RATE   9600, 19200 (the default) or 115200\n"
         "  --id HEX      battery ID, 60 (the default) to 7F\n"
         "  --start       start polling once the port is open\n"
         "  --history PATH  record into this history file (default\n"
         "                $XDG_DATA_HOME/vornel/history.sqlite)\n"
         "  --no-history  record nothing\n"
         "  --help        this text\n"
         "  --version     the program's version\n";
}

}  // namespace vornel
