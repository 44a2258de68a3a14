#include "protocol/status_text.h"

#include <cstdio>

namespace vornel {

namespace {

// Fixed point from integer quotient and remainder; a negative value is written as
// "- " and its magnitude, taken in a wider type so that -32768 has one.
std::string FixedText(int32_t value, int32_t scale, int digits) {
  const bool negative = value < 0;
  const int32_t magnitude = negative ? -value : value;
  char text[32];
  std::snprintf(text, sizeof text, "%s%d.%0*d", negative ? "- " : "", magnitude / scale, digits,
                magnitude % scale);
  return text;
}

std::string DecimalText(unsigned value) {
  return std::to_string(value);
}

}  // namespace

std::string VoltageText(uint16_t voltage) {
  return FixedText(voltage, 100, 2);
}
std::string CurrentText(int16_t current) {
  return FixedText(current, 100, 2);
}
std::string PercentText(uint16_t percent) {
  return DecimalText(percent);
}
std::string TemperatureText(int16_t temperature) {
  return FixedText(temperature, 10, 1);
}
std::string MinutesText(uint16_t minutes) {
  return DecimalText(minutes);
}
std::string CapacityText(uint16_t remainCapacity) {
  return FixedText(remainCapacity, 100, 2);
}
std::string EnergyText(uint16_t remainEnergy) {
  return FixedText(remainEnergy, 10, 1);
}

std::string StateWordText(uint16_t stateWord) {
  char text[8];
  std::snprintf(text, sizeof text, "%x", unsigned{stateWord});
  return text;
}

std::array<StatusRow, kStatusRowCount> StatusRows(const BatteryStatus& s) {
  const std::array<std::string, kStatusRowCount> texts = {
      VoltageText(s.voltage),       CurrentText(s.current),          PercentText(s.soc),
      PercentText(s.soh),           TemperatureText(s.temperature),  StateWordText(s.stateWord),
      MinutesText(s.chargeMinutes), MinutesText(s.dischargeMinutes), CapacityText(s.remainCapacity),
      EnergyText(s.remainEnergy)};
  std::array<StatusRow, kStatusRowCount> rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = {kStatusCaptions[i], texts[i], kStatusUnits[i]};
  }
  return rows;
}

}  // namespace vornel
