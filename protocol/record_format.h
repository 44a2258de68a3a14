// One printed line per status record, in the three output formats: the field names and
// value encoding shared by vornel-cli's records and vornel-history's exports.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "protocol/energy_totals.h"
#include "protocol/battery_status.h"
#include "protocol/poll_settings.h"
#include "protocol/status_decoder.h"

namespace vornel {

enum class OutputFormat { kText, kCsv, kJsonl };

struct StatusRecord {
  std::chrono::system_clock::time_point time;
  BatteryStatus status;
  bool stale = false;                     // the zeros shown after a silence
  uint8_t id = kOfferedBatteryIds.first;  // the pack it is about
  // What the pack charged and discharged since the monitor opened its port. Only JSON
  // lines have room for it; CSV's columns and the text line stay as they are.
  std::optional<energy::EnergyTotals> energy = std::nullopt;
};

// "2024-05-01T12:34:56.789Z"
std::string IsoTimeUtc(std::chrono::system_clock::time_point time);

// The line that opens the output ("" when the format has none), with its newline.
std::string FormatHeader(OutputFormat format);

// One record, with its newline.
std::string FormatRecord(OutputFormat format, const StatusRecord& record);

// One received frame for --raw: the bytes between the markers and the verdict.
std::string FormatFrameTrace(const ReplyCheck& check);

}  // namespace vornel
