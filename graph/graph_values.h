// The ten values a graph can show: their names, units and the scale from the raw integer
// to the unit, in the order of GraphPoint::values. Read from protocol/status_values.h.
#pragma once

#include <array>
#include <string_view>

#include "graph/graph_source.h"
#include "protocol/battery_status.h"
#include "protocol/status_values.h"

namespace vornel {

enum GraphValue : int {
  kGraphVoltage = ValueIndex(StatusValue::kVoltage),
  kGraphCurrent = ValueIndex(StatusValue::kCurrent),
  kGraphSoc = ValueIndex(StatusValue::kSoc),
  kGraphSoh = ValueIndex(StatusValue::kSoh),
  kGraphTemperature = ValueIndex(StatusValue::kTemperature),
  kGraphStateWord = ValueIndex(StatusValue::kStateWord),
  kGraphChargeMinutes = ValueIndex(StatusValue::kChargeMinutes),
  kGraphDischargeMinutes = ValueIndex(StatusValue::kDischargeMinutes),
  kGraphRemainCapacity = ValueIndex(StatusValue::kRemainCapacity),
  kGraphRemainEnergy = ValueIndex(StatusValue::kRemainEnergy),
};

struct GraphValueInfo {
  std::string_view key;      // as in the csv header
  std::string_view caption;  // as on the detail view, without the colon
  std::string_view unit;     // "" for the state word
  double scale;              // raw * scale = value in unit
  int decimals;              // digits after the point when shown
};

inline constexpr std::array<GraphValueInfo, kGraphValueCount> kGraphValues = [] {
  std::array<GraphValueInfo, kGraphValueCount> values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const StatusValueInfo& info = kStatusValues[i];
    values[i] = {info.key, info.Caption(), info.Unit(), info.Scale(), info.decimals};
  }
  return values;
}();

}  // namespace vornel
