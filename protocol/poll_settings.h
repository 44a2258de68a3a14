// What a poll runs with, shared by the window and the tools: the request period, the
// battery IDs the operator picks from, the rates offered and the fixed line settings.
// An ID is written as HexByte(id) (protocol/frame.h): "60" .. "7F".
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "protocol/baud_table.h"

namespace vornel {

// One status request per period; with several packs, one pack per period in turn.
inline constexpr std::chrono::milliseconds kPollPeriod{500};

// The battery IDs offered to the operator, both ends included; the first is the default.
struct BatteryIdRange {
  uint8_t first;
  uint8_t last;
};
inline constexpr BatteryIdRange kOfferedBatteryIds{0x60, 0x7F};

// The rates the operator picks from, in list order: the baud table's rows marked offered.
inline constexpr std::size_t kOfferedRateCount = [] {
  std::size_t count = 0;
  for (const BaudRow& row : kBaudRows) count += row.offered ? 1 : 0;
  return count;
}();
inline constexpr std::array<const char*, kOfferedRateCount> kOfferedRates = [] {
  std::array<const char*, kOfferedRateCount> rates{};
  std::size_t i = 0;
  for (const BaudRow& row : kBaudRows) {
    if (row.offered) rates[i++] = row.text.data();
  }
  return rates;
}();

// The rate picked at start, one of those offered.
inline constexpr const char* kDefaultRate = "19200";
static_assert([] {
  for (const char* rate : kOfferedRates) {
    if (std::string_view(rate) == kDefaultRate) return true;
  }
  return false;
}());

// The line settings besides the rate, as texts of CMycomm's setting tables: 8N1.
inline constexpr const char* kLineParity = "None";
inline constexpr const char* kLineDataBits = "8 Bit";
inline constexpr const char* kLineStopBits = "1 Bit";

}  // namespace vornel
