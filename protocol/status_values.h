// The ten values of a status reply, described once: how each is named, scaled and shown
// in the detail view, the records, the history, the graph, Home Assistant and the metrics.
// Every outlet reads this table, in this order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/battery_status.h"

namespace vornel {

inline constexpr int kStatusValueCount = 10;

// In table order: the order of the detail view's rows, the csv columns, the json keys,
// the history's columns and the graph's lines.
enum class StatusValue : uint8_t {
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

// How the detail view writes a value: a number with `decimals` digits after the point,
// or the bits of a word in lower-case hex.
enum class ValueForm : uint8_t { kNumber, kHex };

struct StatusValueInfo {
  StatusValue value;
  std::string_view key;     // json key and csv column of the records, the state JSON's key
  std::string_view column;  // the history's column
  const char* label;        // the detail view's caption, "<caption> :"
  const char* unitLabel;    // the detail view's unit, "[<unit>]"; a form name for no unit
  ValueForm form;
  int decimals;  // shown value = raw / 10^decimals, written with this many decimals
  // Home Assistant's sensor: its name, device class and unit ("" for none). A hex word
  // is a diagnostic entity shown as four hex digits.
  std::string_view haName;
  std::string_view haDeviceClass;
  std::string_view haUnit;
  // Prometheus' gauge: its name, its help, and how the raw number becomes the base unit:
  // times `multiply`, then `extraDecimals` more places after the value's own.
  struct Metric {
    std::string_view name;
    std::string_view help;
    int multiply;
    int extraDecimals;
  } metric;

  // The caption without the label's " :" ("전압").
  constexpr std::string_view Caption() const {
    std::string_view text = label;
    if (text.ends_with(" :")) text.remove_suffix(2);
    return text;
  }
  // The unit inside the unit label's brackets ("V"); "" when the label names a form.
  constexpr std::string_view Unit() const {
    const std::string_view text = unitLabel;
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return {};
    return text.substr(1, text.size() - 2);
  }
  // raw / Divisor() = the value in its unit.
  constexpr int Divisor() const {
    int divisor = 1;
    for (int i = 0; i < decimals; ++i) divisor *= 10;
    return divisor;
  }
  // raw * Scale() = the value in its unit, as a double.
  constexpr double Scale() const { return 1.0 / Divisor(); }
};

inline constexpr std::array<StatusValueInfo, kStatusValueCount> kStatusValues = {{
    {StatusValue::kVoltage, "voltage", "voltage", "전압 :", "[V]", ValueForm::kNumber, 2, "Voltage",
     "voltage", "V",
     {"vornel_pack_voltage_volts", "Pack voltage.", 1, 0}},
    {StatusValue::kCurrent, "current", "current", "전류 :", "[A]", ValueForm::kNumber, 2, "Current",
     "current", "A",
     {"vornel_pack_current_amperes", "Pack current; negative while discharging.", 1, 0}},
    {StatusValue::kSoc, "soc", "soc", "SOC :", "[%]", ValueForm::kNumber, 0, "State of charge",
     "battery", "%",
     {"vornel_pack_state_of_charge_ratio", "State of charge, 0 to 1.", 1, 2}},
    {StatusValue::kSoh, "soh", "soh", "SOH :", "[%]", ValueForm::kNumber, 0, "State of health", "",
     "%",
     {"vornel_pack_state_of_health_ratio", "State of health, 0 to 1.", 1, 2}},
    {StatusValue::kTemperature, "temperature", "temperature", "온도 :", "[℃]", ValueForm::kNumber,
     1, "Temperature", "temperature", "\u00b0C",
     {"vornel_pack_temperature_celsius", "Pack temperature.", 1, 0}},
    {StatusValue::kStateWord, "stateWord", "state_word", "배터리 상태 :", "Hexa", ValueForm::kHex,
     0, "State word", "", "",
     {"vornel_pack_state_word",
      "The state word as a number; its alarm bits are vornel_pack_alarm.", 1, 0}},
    {StatusValue::kChargeMinutes, "chargeMinutes", "charge_minutes", "충전완료시간 :", "[분]",
     ValueForm::kNumber, 0, "Time to full charge", "duration", "min",
     {"vornel_pack_time_to_full_seconds", "Time until the charge completes.", 60, 0}},
    {StatusValue::kDischargeMinutes, "dischargeMinutes", "discharge_minutes",
     "방전완료시간 :", "[분]", ValueForm::kNumber, 0, "Time to empty", "duration", "min",
     {"vornel_pack_time_to_empty_seconds", "Time until the discharge completes.", 60, 0}},
    {StatusValue::kRemainCapacity, "remainCapacity", "remain_capacity", "잔류 용량 :", "[Ah]",
     ValueForm::kNumber, 2, "Remaining capacity", "", "Ah",
     {"vornel_pack_remaining_charge_coulombs",
      "Remaining capacity (divide by 3600 for ampere-hours).", 3600, 0}},
    {StatusValue::kRemainEnergy, "remainEnergy", "remain_energy", "잔여 에너지 :", "[Wh]",
     ValueForm::kNumber, 1, "Remaining energy", "energy_storage", "Wh",
     {"vornel_pack_remaining_energy_joules", "Remaining energy (divide by 3600 for watt-hours).",
      3600, 0}},
}};

constexpr std::size_t ValueIndex(StatusValue v) {
  return static_cast<std::size_t>(v);
}

constexpr const StatusValueInfo& InfoOf(StatusValue v) {
  return kStatusValues[ValueIndex(v)];
}

// The field's raw integer, current and temperature read as signed.
constexpr int32_t RawValue(const BatteryStatus& s, StatusValue v) {
  switch (v) {
    case StatusValue::kVoltage:
      return s.voltage;
    case StatusValue::kCurrent:
      return s.current;
    case StatusValue::kSoc:
      return s.soc;
    case StatusValue::kSoh:
      return s.soh;
    case StatusValue::kTemperature:
      return s.temperature;
    case StatusValue::kStateWord:
      return s.stateWord;
    case StatusValue::kChargeMinutes:
      return s.chargeMinutes;
    case StatusValue::kDischargeMinutes:
      return s.dischargeMinutes;
    case StatusValue::kRemainCapacity:
      return s.remainCapacity;
    case StatusValue::kRemainEnergy:
      return s.remainEnergy;
  }
  return 0;
}

// Stores the low 16 bits of raw in the field.
constexpr void SetRawValue(BatteryStatus& s, StatusValue v, int32_t raw) {
  const auto word = static_cast<uint16_t>(raw);
  const auto signedWord = static_cast<int16_t>(word);
  switch (v) {
    case StatusValue::kVoltage:
      s.voltage = word;
      break;
    case StatusValue::kCurrent:
      s.current = signedWord;
      break;
    case StatusValue::kSoc:
      s.soc = word;
      break;
    case StatusValue::kSoh:
      s.soh = word;
      break;
    case StatusValue::kTemperature:
      s.temperature = signedWord;
      break;
    case StatusValue::kStateWord:
      s.stateWord = word;
      break;
    case StatusValue::kChargeMinutes:
      s.chargeMinutes = word;
      break;
    case StatusValue::kDischargeMinutes:
      s.dischargeMinutes = word;
      break;
    case StatusValue::kRemainCapacity:
      s.remainCapacity = word;
      break;
    case StatusValue::kRemainEnergy:
      s.remainEnergy = word;
      break;
  }
}

// All ten raw values in table order.
constexpr std::array<int32_t, kStatusValueCount> RawValues(const BatteryStatus& s) {
  std::array<int32_t, kStatusValueCount> raw{};
  for (const StatusValueInfo& info : kStatusValues)
    raw[ValueIndex(info.value)] = RawValue(s, info.value);
  return raw;
}

// The status that holds these raw values (table order).
constexpr BatteryStatus StatusFromRaw(const std::array<int32_t, kStatusValueCount>& raw) {
  BatteryStatus s;
  for (const StatusValueInfo& info : kStatusValues)
    SetRawValue(s, info.value, raw[ValueIndex(info.value)]);
  return s;
}

// The table's rows sit at their own index.
static_assert([] {
  for (std::size_t i = 0; i < kStatusValues.size(); ++i) {
    if (ValueIndex(kStatusValues[i].value) != i) return false;
  }
  return true;
}());

}  // namespace vornel
