// What a poll runs with, shared by the window and the tools: the request period, the
// battery IDs the operator picks from, the rates offered and the fixed line settings.
// An ID is written as HexByte(id) (protocol/frame.h): "60" .. "7F".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace vornel {

// One status request per period; with several packs, one pack per period in turn.
inline constexpr std::chrono::milliseconds kPollPeriod{500};

// The battery IDs offered to the operator, both ends included; the first is the default.
struct BatteryIdRange {
  uint8_t first;
  uint8_t last;
};
inline constexpr BatteryIdRange kOfferedBatteryIds{0x60, 0x7F};

// The rates the operator picks from, in list order, and the one picked at start.
inline constexpr std::array<const char*, 3> kOfferedRates = {"9600", "19200", "115200"};
inline constexpr const char* kDefaultRate = "19200";

// The line settings besides the rate, as texts of CMycomm's setting tables: 8N1.
inline constexpr const char* kLineParity = "None";
inline constexpr const char* kLineDataBits = "8 Bit";
inline constexpr const char* kLineStopBits = "1 Bit";

}  // namespace vornel
