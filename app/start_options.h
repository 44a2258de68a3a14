// The window's command line, for a bench PC that shows one pack all day:
//   vornel [--port NAME | --choose-port NAME] [--baud RATE] [--id HEX] [--start] [--history PATH | --no-history]
//          [--mqtt URL ...] [--http [ADDR:]PORT] [Qt's own options]
// Plain C++, read before Qt starts, so that a bad option is told even where no display is.
#pragma once

#include <string>
#include <vector>

#include "publish/mqtt_options.h"
#include "web/http_options.h"

namespace vornel {

struct StartOptions {
  std::string port;        // "" : the port list starts empty, as without options
  bool open = true;        // false (--choose-port): chosen in the list, left for OPEN
  std::string baud;        // "" : the default rate; else one of the baud list's texts
  std::string batteryId;   // "" : the default ID; else two upper-case hex digits, 60 to 7F
  bool start = false;      // poll as soon as the port is open
  std::string history;     // --history PATH; "" : the default history file
  bool noHistory = false;  // --no-history: record nothing
  // --mqtt URL and its companions, read as vornel-cli reads them; no URL: no publishing
  publish::MqttOptions mqtt{};
  // --http: the live page and /metrics, as vornel-cli serves them
  web::HttpOptions http{};
};

enum class StartAction { kRun, kHelp, kVersion, kListRates, kUsageError };

struct ParsedStartOptions {
  StartAction action = StartAction::kRun;
  StartOptions options;
  std::string error;  // for kUsageError: what was wrong, without the program name
  // Qt's own options (-platform NAME, -style NAME, ...) as they were given, for Qt.
  std::vector<std::string> qtArguments;
};

// args: the arguments after the program name, Qt's own options among them.
ParsedStartOptions ParseStartOptions(const std::vector<std::string>& args);

std::string StartUsageText();

}  // namespace vornel
