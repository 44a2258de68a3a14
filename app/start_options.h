// The window's command line, for a bench PC that shows one pack all day:
//   vornel [--port NAME] [--baud RATE] [--id HEX] [--start] [--history PATH | --no-history]
// Plain C++: the caller hands over the arguments Qt left (Qt takes its own first).
#pragma once

#include <string>
#include <vector>

#include "publish/mqtt_options.h"

namespace vornel {

struct StartOptions {
  std::string port;        // "" : the port list starts empty, as without options
  std::string baud;        // "" : the default rate; else one of the baud list's texts
  std::string batteryId;   // "" : the default ID; else two upper-case hex digits, 60 to 7F
  bool start = false;      // poll as soon as the port is open
  std::string history;     // --history PATH; "" : the default history file
  bool noHistory = false;  // --no-history: record nothing
  publish::MqttOptions mqtt;  // --mqtt URL and its companions; no URL: no publishing
};

enum class StartAction { kRun, kHelp, kVersion, kUsageError };

struct ParsedStartOptions {
  StartAction action = StartAction::kRun;
  StartOptions options;
  std::string error;  // for kUsageError: what was wrong, without the program name
};

// args: the arguments after the program name.
ParsedStartOptions ParseStartOptions(const std::vector<std::string>& args);

std::string StartUsageText();

}  // namespace vornel
