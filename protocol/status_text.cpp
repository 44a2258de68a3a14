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

}  // namespace

std::string StatusValueText(StatusValue value, int32_t raw) {
  const StatusValueInfo& info = InfoOf(value);
  char text[16];
  if (info.form == ValueForm::kHex) {
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(raw) & 0xFFFFU);
    return text;
  }
  if (info.decimals == 0)
    return raw < 0 ? "- " + std::to_string(-int64_t{raw}) : std::to_string(raw);
  return FixedText(raw, info.Divisor(), info.decimals);
}

std::array<StatusRow, kStatusRowCount> StatusRows(const BatteryStatus& s) {
  std::array<StatusRow, kStatusRowCount> rows;
  for (const StatusValueInfo& info : kStatusValues) {
    rows[ValueIndex(info.value)] = {
        info.label, StatusValueText(info.value, RawValue(s, info.value)), info.unitLabel};
  }
  return rows;
}

}  // namespace vornel
