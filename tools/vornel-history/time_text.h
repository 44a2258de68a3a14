// Reading a time given on vornel-history's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vornel::history {

// Milliseconds since the epoch, from either
// - ISO 8601: "2026-12-17T01:42:44Z", with optional fractions of a second (".123"), a
//   space for the T, an offset ("+09:00", "-0130") or none (taken as UTC), or a date
//   alone (its midnight, UTC);
// - a whole number of milliseconds since the epoch: "1797471764000".
// nullopt for anything else, an impossible date or time included.
std::optional<int64_t> ParseTimeText(std::string_view text);

}  // namespace vornel::history
