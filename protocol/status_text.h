// The texts the detail view shows for each value: pure functions of the values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/battery_status.h"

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

inline constexpr int kStatusRowCount = 10;

// Captions and units of the rows, in display order; the detail view's labels show them.
inline constexpr std::array<const char*, kStatusRowCount> kStatusCaptions = {
    "전압 :",        "전류 :",         "SOC :",          "SOH :",       "온도 :",
    "배터리 상태 :", "충전완료시간 :", "방전완료시간 :", "잔류 용량 :", "잔여 에너지 :"};
inline constexpr std::array<const char*, kStatusRowCount> kStatusUnits = {
    "[V]", "[A]", "[%]", "[%]", "[℃]", "Hexa", "[분]", "[분]", "[Ah]", "[Wh]"};

// Rows in the order voltage, current, soc, soh, temperature, stateWord, chargeMinutes,
// dischargeMinutes, remainCapacity, remainEnergy.
std::array<StatusRow, kStatusRowCount> StatusRows(const BatteryStatus& status);

}  // namespace vornel
