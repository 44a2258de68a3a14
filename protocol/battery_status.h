// The values of the last accepted status reply.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vornel {

struct BatteryStatus {
  uint16_t voltage = 0;           // 0.01 V
  int16_t current = 0;            // 0.01 A, negative while discharging
  uint16_t soc = 0;               // %
  uint16_t stateWord = 0;         // alarm bits 0..6, the rest shown only in hex
  uint16_t chargeMinutes = 0;     // minutes to charge completion
  uint16_t dischargeMinutes = 0;  // minutes to discharge completion
  int16_t temperature = 0;        // 0.1 degC
  uint16_t soh = 0;               // %
  uint16_t remainCapacity = 0;    // 0.01 Ah
  uint16_t remainEnergy = 0;      // 0.1 Wh

  friend bool operator==(const BatteryStatus&, const BatteryStatus&) = default;
};

// Alarm bits of stateWord, bit 0 first.
inline constexpr int kAlarmCount = 7;

// Captions of the detail view's alarm boxes, in bit order.
inline constexpr std::array<std::string_view, kAlarmCount> kAlarmLabels = {
    "배터리 과전압", "배터리 저전압", "충전전류 과다", "방전 전류 과다",
    "고온도",        "저온도",        "BMU 에러"};

// Machine-readable alarm names, in bit order.
inline constexpr std::array<std::string_view, kAlarmCount> kAlarmKeys = {
    "overVoltage",     "underVoltage",   "chargeOverCurrent", "dischargeOverCurrent",
    "highTemperature", "lowTemperature", "bmuError"};

constexpr bool AlarmRaised(uint16_t stateWord, int bit) {
  return ((stateWord >> bit) & 1U) != 0;
}

}  // namespace vornel
