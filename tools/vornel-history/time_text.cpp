/*
 * Turns the text of a time into epoch milliseconds by one of two readers, picked by the fifth
 * character; neither falls back on the other. The ISO reader walks the text once, its helpers
 * moving a shared position only past what they accept. Both readers must use up the whole text, so
 * trailing characters make it fail.
 */
#include "tools/vornel-history/time_text.h"

#include <charconv>
#include <chrono>

namespace vornel::history {

namespace {

// Reads exactly `digits` decimal digits at `pos`.
bool Digits(std::string_view text, std::size_t& pos, std::size_t digits, int& value) {
  if (pos + digits > text.size()) return false;
  value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const char c = text[pos + k];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// from_chars takes a leading minus but no plus or space; a number too large for int64_t sets ec
// and is refused.
std::optional<int64_t> Milliseconds(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<int64_t> Iso(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!Digits(text, pos, 4, y) || !Expect(text, pos, '-') || !Digits(text, pos, 2, mo) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, d)) {
    return std::nullopt;
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // Refuses days the calendar lacks, such as 30 February, before sys_days converts them.
  if (!date.ok()) return std::nullopt;
  int64_t ms = 0;
  int offsetMinutes = 0;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
    ++pos;
    if (!Digits(text, pos, 2, h) || !Expect(text, pos, ':') || !Digits(text, pos, 2, mi) ||
        !Expect(text, pos, ':') || !Digits(text, pos, 2, s)) {
      return std::nullopt;
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      ++pos;
      // The weight of the next digit: ".5" adds 500, ".1239" adds 100 + 20 + 3, then the scale is
      // 0 and later digits add nothing.
      int scale = 100;
      std::size_t count = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        ms += (text[pos] - '0') * scale;  // beyond milliseconds: cut, not rounded
        scale /= 10;
        ++pos;
        ++count;
      }
      if (count == 0) return std::nullopt;
    }
    if (pos < text.size()) {
      const char sign = text[pos++];
      if (sign == 'Z' || sign == 'z') {
        if (pos != text.size()) return std::nullopt;
      } else if (sign == '+' || sign == '-') {
        int oh = 0, om = 0;
        if (!Digits(text, pos, 2, oh)) return std::nullopt;
        if (pos < text.size()) {
          // The colon is optional, so a mismatch is ignored: pos stays put and the minutes are
          // read from there.
          Expect(text, pos, ':');
          if (!Digits(text, pos, 2, om)) return std::nullopt;
        }
        if (pos != text.size() || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = (sign == '+' ? 1 : -1) * (oh * 60 + om);
      } else {
        return std::nullopt;
      }
    }
  }
  const int64_t days = sys_days(date).time_since_epoch().count();
  // Local time minus its offset is UTC: 1970-01-02T09:00:00+09:00 gives (1980 - 540) minutes, or
  // 86400000.
  return ((days * 24 + h) * 60 + mi - offsetMinutes) * 60'000 + int64_t{s} * 1000 + ms;
}

}  // namespace

std::optional<int64_t> ParseTimeText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A negative count has its dash at index 0, so it still goes to Milliseconds.
  if (text.size() > 4 && text[4] == '-') return Iso(text);
  return Milliseconds(text);
}

}  // namespace vornel::history
