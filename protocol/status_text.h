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

std::string VoltageText(uint16_t voltage);          // 1205 -> "12.05"
std::string CurrentText(int16_t current);           // -105 -> "- 1.05"
std::string PercentText(uint16_t percent);          // soc and soh: "%d"
std::string TemperatureText(int16_t temperature);   // -25 -> "- 2.5"
std::string StateWordText(uint16_t stateWord);      // 0x004A -> "4a"
std::string MinutesText(uint16_t minutes);          // "%d"
std::string CapacityText(uint16_t remainCapacity);  // like the voltage
std::string EnergyText(uint16_t remainEnergy);      // 1234 -> "123.4"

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

// A raw value written as the detail view shows it, by its row of kStatusValues.
std::string StatusValueText(StatusValue value, int32_t raw);

// Rows in the order voltage, current, soc, soh, temperature, stateWord, chargeMinutes,
// dischargeMinutes, remainCapacity, remainEnergy.
std::array<StatusRow, kStatusRowCount> StatusRows(const BatteryStatus& status);

}  // namespace vornel
