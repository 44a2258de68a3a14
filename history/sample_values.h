// The ten values of a status reply as the history stores them: one integer column each,
// in the order of vornel-cli's records.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/battery_status.h"

namespace vornel::history {

inline constexpr int kValueCount = 10;

enum class Value : uint8_t {
  kVoltage,
  kCurrent,
  kSoc,
  kSoh,
  kTemperature,
  kStateWord,
  kChargeMinutes,
  kDischargeMinutes,
  kRemainCapacity,
  kRemainEnergy,
};

// Column names, in Value order.
inline constexpr std::array<std::string_view, kValueCount> kValueColumns = {"voltage",
                                                                            "current",
                                                                            "soc",
                                                                            "soh",
                                                                            "temperature",
                                                                            "state_word",
                                                                            "charge_minutes",
                                                                            "discharge_minutes",
                                                                            "remain_capacity",
                                                                            "remain_energy"};

using Values = std::array<int32_t, kValueCount>;

constexpr Values ValuesOf(const BatteryStatus& s) {
  return {s.voltage,        s.current,     s.soc,           s.soh,
          s.temperature,    s.stateWord,   s.chargeMinutes, s.dischargeMinutes,
          s.remainCapacity, s.remainEnergy};
}

constexpr BatteryStatus StatusOf(const Values& v) {
  BatteryStatus s;
  s.voltage = static_cast<uint16_t>(v[0]);
  s.current = static_cast<int16_t>(v[1]);
  s.soc = static_cast<uint16_t>(v[2]);
  s.soh = static_cast<uint16_t>(v[3]);
  s.temperature = static_cast<int16_t>(v[4]);
  s.stateWord = static_cast<uint16_t>(v[5]);
  s.chargeMinutes = static_cast<uint16_t>(v[6]);
  s.dischargeMinutes = static_cast<uint16_t>(v[7]);
  s.remainCapacity = static_cast<uint16_t>(v[8]);
  s.remainEnergy = static_cast<uint16_t>(v[9]);
  return s;
}

}  // namespace vornel::history
