// The line rates the serial link knows, by the texts the user picks them by. The texts are
// matched exactly, case and spaces included; a few name a rate other than their own. The
// rows marked offered are the ones the window lists (protocol/poll_settings.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vornel {

struct BaudRow {
  std::string_view text;  // a literal, so text.data() is a C string
  uint32_t rate;
  bool offered = false;
};

inline constexpr std::array<BaudRow, 21> kBaudRows{{
    {"300", 300},        {"600", 600},
    {"1200", 1200},      {"2400", 2400},
    {"4800", 4800},      {"9600", 9600, true},
    {"14400", 14400},    {"19200", 19200, true},
    {"28800", 38400},    {"33600", 38400},
    {"38400", 38400},    {"56000", 56000},
    {"57600", 57600},    {"115200", 115200, true},
    {"128000", 128000},  {"256000", 256000},
    {"PCI_9600", 1075},  {"PCI_19200", 2212},
    {"PCI_38400", 4300}, {"PCI_57600", 6450},
    {"PCI_500K", 56000},
}};

// The rate for a text of the table, or nothing for any other text.
constexpr std::optional<uint32_t> BaudRateForText(std::string_view text) {
  for (const BaudRow& row : kBaudRows) {
    if (row.text == text) return row.rate;
  }
  return std::nullopt;
}

}  // namespace vornel
