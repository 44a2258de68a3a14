// The ten values a graph can show: their names, units and the scale from the raw integer
// to the unit, in the order of GraphPoint::values and of vornel-cli's csv columns.
#pragma once

#include <array>
#include <string_view>

#include "graph/graph_source.h"
#include "protocol/battery_status.h"

namespace vornel {

enum GraphValue : int {
  kGraphVoltage,
  kGraphCurrent,
  kGraphSoc,
  kGraphSoh,
  kGraphTemperature,
  kGraphStateWord,
  kGraphChargeMinutes,
  kGraphDischargeMinutes,
  kGraphRemainCapacity,
  kGraphRemainEnergy,
};

struct GraphValueInfo {
  std::string_view key;      // as in the csv header
  std::string_view caption;  // as on the detail view, without the colon
  std::string_view unit;     // "" for the state word
  double scale;              // raw * scale = value in unit
  int decimals;              // digits after the point when shown
};

inline constexpr std::array<GraphValueInfo, kGraphValueCount> kGraphValues = {{
    {"voltage", "전압", "V", 0.01, 2},
    {"current", "전류", "A", 0.01, 2},
    {"soc", "SOC", "%", 1, 0},
    {"soh", "SOH", "%", 1, 0},
    {"temperature", "온도", "℃", 0.1, 1},
    {"stateWord", "배터리 상태", "", 1, 0},
    {"chargeMinutes", "충전완료시간", "분", 1, 0},
    {"dischargeMinutes", "방전완료시간", "분", 1, 0},
    {"remainCapacity", "잔류 용량", "Ah", 0.01, 2},
    {"remainEnergy", "잔여 에너지", "Wh", 0.1, 1},
}};

// The raw values of a status, current and temperature read as signed.
constexpr std::array<double, kGraphValueCount> RawGraphValues(const BatteryStatus& s) {
  return {double(s.voltage),       double(s.current),          double(s.soc),
          double(s.soh),           double(s.temperature),      double(s.stateWord),
          double(s.chargeMinutes), double(s.dischargeMinutes), double(s.remainCapacity),
          double(s.remainEnergy)};
}

}  // namespace vornel
