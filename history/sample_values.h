// The ten values of a status reply as the history stores them: one integer column each,
// in the order of protocol/status_values.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/battery_status.h"
#include "protocol/status_values.h"

namespace vornel::history {

inline constexpr int kValueCount = kStatusValueCount;

using Value = StatusValue;

// Column names, in Value order.
inline constexpr std::array<std::string_view, kValueCount> kValueColumns = [] {
  std::array<std::string_view, kValueCount> columns{};
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = kStatusValues[i].column;
  return columns;
}();

using Values = std::array<int32_t, kValueCount>;

constexpr Values ValuesOf(const BatteryStatus& s) {
  return RawValues(s);
}

constexpr BatteryStatus StatusOf(const Values& v) {
  return StatusFromRaw(v);
}

// True when every value fits its field, so StatusOf keeps it as it is; a value out of
// range (a damaged row) would otherwise be cut to 16 bits without a word.
constexpr bool FitsStatus(const Values& v) {
  return RawValues(StatusOf(v)) == v;
}

}  // namespace vornel::history
