// The command line of vornel-sim.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/poll_settings.h"
#include "tools/vornel-sim/pack_model.h"
#include "tools/vornel-sim/reply_shaper.h"

namespace vornel::sim {

struct SimOptions {
  std::vector<uint8_t> batteryIds{
      kOfferedBatteryIds.first};  // the packs on the line, in the order given
  std::string name;               // "" for the first free SIM<n>
  std::string announceDir;        // "" for the default folder
  bool announce = true;
  std::optional<uint64_t> seed;
  double speed = 20;  // pack seconds per real second
  FixedValues fixed;
  double capacityErrorPct = 0;  // the pack's count of its own charge is this far off
  FaultOptions faults;
  std::chrono::milliseconds replyDelay{0};
  // Replies take the time of the line: the request's and each reply byte's time on the
  // wire at the rate the port is set to, the pack's turnaround between, one speaker at a time.
  bool lineTiming = false;
  std::chrono::milliseconds turnaround{2};
  std::optional<double> silenceAfter;  // seconds from start
  std::optional<double> silenceFor;
  std::vector<uint8_t> silentIds;  // the packs the silence strikes; empty: all
  std::optional<double> hangupAfter;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  SimOptions options;
  std::string error;  // "" when the command line is good
};

// The arguments after the program name. "--opt value" and "--opt=value" both work.
ParsedOptions ParseOptions(std::span<const std::string_view> args);

std::string UsageText();

}  // namespace vornel::sim
