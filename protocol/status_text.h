// The texts the detail view shows for each value: pure functions of the values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/battery_status.h"
#include "protocol/status_values.h"

namespace vornel {

// One row of the detail view: caption, value text and unit, in display order.
struct StatusRow {
  std::string_view caption;
  std::string text;
  std::string_view unit;
};

inline constexpr int kStatusRowCount = kStatusValueCount;

// Captions and units of the rows, in display order; the detail view's labels show them.
inline constexpr std::array<const char*, kStatusRowCount> kStatusCaptions = [] {
  std::array<const char*, kStatusRowCount> captions{};
  for (std::size_t i = 0; i < captions.size(); ++i) captions[i] = kStatusValues[i].label;
  return captions;
}();
inline constexpr std::array<const char*, kStatusRowCount> kStatusUnits = [] {
  std::array<const char*, kStatusRowCount> units{};
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = kStatusValues[i].unitLabel;
  return units;
}();

// A raw value written as the detail view shows it, by its row of kStatusValues: voltage
// 1205 -> "12.05", current -105 -> "- 1.05", temperature -25 -> "- 2.5", the state word
// 0x004A -> "4a", whole numbers as they are.
std::string StatusValueText(StatusValue value, int32_t raw);

// Rows in the order voltage, current, soc, soh, temperature, stateWord, chargeMinutes,
// dischargeMinutes, remainCapacity, remainEnergy.
std::array<StatusRow, kStatusRowCount> StatusRows(const BatteryStatus& status);

}  // namespace vornel
