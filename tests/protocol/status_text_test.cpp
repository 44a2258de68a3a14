/*
 * Checks how raw status integers become the text of the detail view, first value by value at the
 * edges of their ranges and then as the full set of rows for a zero status. StatusValue selects
 * the format: two decimals, one decimal, plain decimal or hex.
 */
#include "protocol/status_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vornel {
namespace {

struct TextCase {
  const char* name;
  StatusValue value;
  // A 32-bit raw value holds both the unsigned words up to 65535 and the signed ones down to
  // -32768.
  int32_t raw;
  std::string expected;
};

class LabelText : public testing::TestWithParam<TextCase> {};

TEST_P(LabelText, IsWrittenAsTheDetailViewShowsIt) {
  EXPECT_EQ(StatusValueText(GetParam().value, GetParam().raw), GetParam().expected);
}

// The sign has to come from the raw value, not from its whole part: -1 divided by 100 is 0, yet
// the text must be "- 0.01". For -32768 the magnitude 32768 does not fit in 16 bits, so it needs
// the wider type. The state word is lower-case hex without leading zeros, unlike the four
// upper-case digits of HexWord.
INSTANTIATE_TEST_SUITE_P(
    EdgeValues, LabelText,
    testing::Values(
        TextCase{"VoltageTwoDecimals", StatusValue::kVoltage, 1205, "12.05"},
        TextCase{"VoltageLeadingZeroInDecimals", StatusValue::kVoltage, 7, "0.07"},
        TextCase{"VoltageLargest", StatusValue::kVoltage, 65535, "655.35"},
        TextCase{"VoltageZero", StatusValue::kVoltage, 0, "0.00"},
        TextCase{"CurrentPositive", StatusValue::kCurrent, 250, "2.50"},
        TextCase{"CurrentNegativeHasMinusAndBlank", StatusValue::kCurrent, -105, "- 1.05"},
        TextCase{"CurrentMostNegative", StatusValue::kCurrent, -32768, "- 327.68"},
        TextCase{"CurrentLargest", StatusValue::kCurrent, 32767, "327.67"},
        TextCase{"CurrentZeroHasNoSign", StatusValue::kCurrent, 0, "0.00"},
        TextCase{"CurrentSmallNegative", StatusValue::kCurrent, -1, "- 0.01"},
        TextCase{"TemperaturePositive", StatusValue::kTemperature, 253, "25.3"},
        TextCase{"TemperatureNegative", StatusValue::kTemperature, -25, "- 2.5"},
        TextCase{"TemperatureBelowOneDegree", StatusValue::kTemperature, -5, "- 0.5"},
        TextCase{"TemperatureZero", StatusValue::kTemperature, 0, "0.0"},
        TextCase{"TemperatureMostNegative", StatusValue::kTemperature, -32768, "- 3276.8"},
        TextCase{"PercentDecimal", StatusValue::kSoc, 100, "100"},
        TextCase{"PercentLargest", StatusValue::kSoc, 65535, "65535"},
        TextCase{"StateWordLowerHexNoPadding", StatusValue::kStateWord, 0x004A, "4a"},
        TextCase{"StateWordAllAlarms", StatusValue::kStateWord, 0x007F, "7f"},
        TextCase{"StateWordHighBits", StatusValue::kStateWord, 0xFF80, "ff80"},
        TextCase{"StateWordZero", StatusValue::kStateWord, 0, "0"},
        TextCase{"MinutesDecimal", StatusValue::kChargeMinutes, 65535, "65535"},
        TextCase{"CapacityLikeVoltage", StatusValue::kRemainCapacity, 5009, "50.09"},
        TextCase{"EnergyOneDecimal", StatusValue::kRemainEnergy, 1234, "123.4"},
        TextCase{"EnergyLargest", StatusValue::kRemainEnergy, 65535, "6553.5"},
        TextCase{"EnergyZero", StatusValue::kRemainEnergy, 0, "0.0"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(StatusRows, ShowZerosInDisplayOrderWithTheirUnits) {
  const auto rows = StatusRows(BatteryStatus{});
  // Both arrays are indexed by row up to kStatusRowCount, so a new row needs an entry in each, at
  // its display position. The fifth entry is temperature, with one decimal, and the sixth is the
  // state word.
  const char* texts[] = {"0.00", "0.00", "0", "0", "0.0", "0", "0", "0", "0.00", "0.0"};
  const char* units[] = {"[V]", "[A]", "[%]", "[%]", "[℃]", "Hexa", "[분]", "[분]", "[Ah]", "[Wh]"};
  for (int i = 0; i < kStatusRowCount; ++i) {
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].text, texts[i]) << i;
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].unit, units[i]) << i;
  }
}

}  // namespace
}  // namespace vornel
