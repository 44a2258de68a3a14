/*
 * Checks that ParseTimeText turns a date, a date with a time, or a plain count of milliseconds
 * into UTC milliseconds since the epoch. Each table row becomes one test that compares the
 * parser's result with the expected number. Text that is not a valid time from its first character
 * to its last has to give nullopt.
 */
#include "tools/vornel-history/time_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace vornel::history {
namespace {

// 2026-12-17T01:42:44Z
constexpr int64_t kTime = 1797471764000;

struct TimeCase {
  const char* name;
  const char* text;
  // Empty means the text must be refused. 0 is a real result, the epoch, and does not equal
  // nullopt.
  std::optional<int64_t> ms;
};

class TimeText : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeText, ReadsAsExpected) {
  EXPECT_EQ(ParseTimeText(GetParam().text), GetParam().ms) << GetParam().text;
}

// An offset is subtracted: 10:42:44+09:00 is 01:42:44 UTC, and 23:12:44-0230 is 01:42:44 on the
// next day. A date alone lies 3600 + 2520 + 44 = 6164 s before kTime.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeText,
    testing::Values(
        TimeCase{"UtcWithZ", "2026-12-17T01:42:44Z", kTime},
        TimeCase{"Milliseconds", "2026-12-17T01:42:44.123Z", kTime + 123},
        TimeCase{"ATenthIsAHundredMilliseconds", "2026-12-17T01:42:44.5Z", kTime + 500},
        TimeCase{"DigitsBeyondMillisecondsAreCut", "2026-12-17T01:42:44.123999Z", kTime + 123},
        TimeCase{"NoOffsetMeansUtc", "2026-12-17T01:42:44", kTime},
        TimeCase{"ASpaceForTheT", "2026-12-17 01:42:44", kTime},
        TimeCase{"APositiveOffset", "2026-12-17T10:42:44+09:00", kTime},
        TimeCase{"ANegativeOffsetWithoutColon", "2026-12-16T23:12:44-0230", kTime},
        TimeCase{"ADateAloneIsItsMidnight", "2026-12-17", kTime - (1 * 3600 + 42 * 60 + 44) * 1000},
        TimeCase{"MillisecondsSinceTheEpoch", "1797471764000", kTime},
        TimeCase{"TheEpoch", "1970-01-01T00:00:00Z", 0},
        TimeCase{"LeapDay", "2028-02-29T00:00:00Z", 1835395200000},
        TimeCase{"AWordIsNoTime", "yesterday", std::nullopt},
        TimeCase{"NothingIsNoTime", "", std::nullopt},
        TimeCase{"NoLeapDayIn2026", "2026-02-29T00:00:00Z", std::nullopt},
        TimeCase{"Hour24", "2026-12-17T24:00:00Z", std::nullopt},
        TimeCase{"Month13", "2026-13-01", std::nullopt},
        TimeCase{"MinutesMissing", "2026-12-17T01Z", std::nullopt},
        TimeCase{"ADotWithoutDigits", "2026-12-17T01:42:44.Z", std::nullopt},
        TimeCase{"TrailingText", "2026-12-17T01:42:44Zulu", std::nullopt},
        TimeCase{"ANumberWithText", "1797471764000ms", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vornel::history
