// A list of battery IDs as given on a command line: "60,61,65-68".
//
// Items are separated by commas; an item is one ID or a range "FROM-TO" (both ends
// included), each ID written as for ParseBatteryIdByte (one or two hex digits, optionally
// after "0x"), with no blanks, as for a single ID. IDs seen twice are kept once, at their
// first place, so the polling order is the order the user wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornel {

struct BatteryIdList {
  std::vector<uint8_t> ids;  // empty when error is set
  std::string error;         // "" when the text is good; else what is wrong, for the user
};

BatteryIdList ParseBatteryIdList(std::string_view text);

}  // namespace vornel
