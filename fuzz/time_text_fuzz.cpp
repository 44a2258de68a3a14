// Feeds arbitrary text to the parser of vornel-history's --from and --to times. A time it
// accepts is an ISO 8601 text or a whole number, and an ISO text of a valid date always
// lies within years 0 to 9999 (with an offset of up to a day).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/vornel-history/time_text.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ms = vornel::history::ParseTimeText(text);
  if (!ms) return 0;
  Require(!text.empty());
  if (text.size() > 4 && text[4] == '-') {
    // 0000-01-01 minus a day to 9999-12-31 plus two days, in milliseconds.
    constexpr int64_t kLow = -62'167'219'200'000 - 86'400'000;
    constexpr int64_t kHigh = 253'402'300'800'000 + 2 * 86'400'000;
    Require(*ms >= kLow && *ms <= kHigh);
  }
  return 0;
}
