#include "protocol/battery_id_list.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "protocol/frame.h"

namespace vornel {

namespace {

bool AllHexDigits(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// One ID, or the reason it is none.
std::optional<uint8_t> ParseOne(std::string_view text, std::string& error) {
  if (const std::optional<uint8_t> id = ParseBatteryIdByte(text)) return id;
  const std::string quoted = "'" + std::string(text) + "'";
  if (text.empty()) {
    error = "a range lacks one of its ends";
  } else if (AllHexDigits(text)) {
    error = quoted + " is out of the range 00 to FF";
  } else {
    error = quoted + " is not a hexadecimal ID (00 to FF)";
  }
  return std::nullopt;
}

}  // namespace

BatteryIdList ParseBatteryIdList(std::string_view text) {
  BatteryIdList list;
  bool seen[256] = {};
  std::size_t position = 1;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::string where = "item " + std::to_string(position) + ": ";
    if (item.empty()) {
      return {{}, where + "empty (two commas in a row, or one at an end?)"};
    }
    const std::size_t dash = item.find('-');
    std::string error;
    const std::optional<uint8_t> from = ParseOne(item.substr(0, dash), error);
    std::optional<uint8_t> to = from;
    if (from && dash != std::string_view::npos) to = ParseOne(item.substr(dash + 1), error);
    if (!from || !to) return {{}, where + error};
    if (*to < *from) {
      return {{}, where + "'" + std::string(item) + "' runs backwards (write the lower ID first)"};
    }
    for (unsigned id = *from; id <= *to; ++id) {
      if (seen[id]) continue;
      seen[id] = true;
      list.ids.push_back(static_cast<uint8_t>(id));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    ++position;
  }
  return list;
}

}  // namespace vornel
