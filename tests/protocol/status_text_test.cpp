#include "protocol/status_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vornel {
namespace {

struct TextCase {
  const char* name;
  std::function<std::string()> text;
  std::string expected;
};

class LabelText : public testing::TestWithParam<TextCase> {};

TEST_P(LabelText, IsWrittenAsTheDetailViewShowsIt) {
  EXPECT_EQ(GetParam().text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeValues, LabelText,
    testing::Values(
        TextCase{"VoltageTwoDecimals", [] { return VoltageText(1205); }, "12.05"},
        TextCase{"VoltageLeadingZeroInDecimals", [] { return VoltageText(7); }, "0.07"},
        TextCase{"VoltageLargest", [] { return VoltageText(65535); }, "655.35"},
        TextCase{"VoltageZero", [] { return VoltageText(0); }, "0.00"},
        TextCase{"CurrentPositive", [] { return CurrentText(250); }, "2.50"},
        TextCase{"CurrentNegativeHasMinusAndBlank", [] { return CurrentText(-105); }, "- 1.05"},
        TextCase{"CurrentMostNegative", [] { return CurrentText(-32768); }, "- 327.68"},
        TextCase{"CurrentLargest", [] { return CurrentText(32767); }, "327.67"},
        TextCase{"CurrentZeroHasNoSign", [] { return CurrentText(0); }, "0.00"},
        TextCase{"CurrentSmallNegative", [] { return CurrentText(-1); }, "- 0.01"},
        TextCase{"TemperaturePositive", [] { return TemperatureText(253); }, "25.3"},
        TextCase{"TemperatureNegative", [] { return TemperatureText(-25); }, "- 2.5"},
        TextCase{"TemperatureBelowOneDegree", [] { return TemperatureText(-5); }, "- 0.5"},
        TextCase{"TemperatureZero", [] { return TemperatureText(0); }, "0.0"},
        TextCase{"TemperatureMostNegative", [] { return TemperatureText(-32768); }, "- 3276.8"},
        TextCase{"PercentDecimal", [] { return PercentText(100); }, "100"},
        TextCase{"PercentLargest", [] { return PercentText(65535); }, "65535"},
        TextCase{"StateWordLowerHexNoPadding", [] { return StateWordText(0x004A); }, "4a"},
        TextCase{"StateWordAllAlarms", [] { return StateWordText(0x007F); }, "7f"},
        TextCase{"StateWordHighBits", [] { return StateWordText(0xFF80); }, "ff80"},
        TextCase{"StateWordZero", [] { return StateWordText(0); }, "0"},
        TextCase{"MinutesDecimal", [] { return MinutesText(65535); }, "65535"},
        TextCase{"CapacityLikeVoltage", [] { return CapacityText(5009); }, "50.09"},
        TextCase{"EnergyOneDecimal", [] { return EnergyText(1234); }, "123.4"},
        TextCase{"EnergyLargest", [] { return EnergyText(65535); }, "6553.5"},
        TextCase{"EnergyZero", [] { return EnergyText(0); }, "0.0"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(StatusRows, ShowZerosInDisplayOrderWithTheirUnits) {
  const auto rows = StatusRows(BatteryStatus{});
  const char* texts[] = {"0.00", "0.00", "0", "0", "0.0", "0", "0", "0", "0.00", "0.0"};
  const char* units[] = {"[V]", "[A]", "[%]", "[%]", "[℃]", "Hexa", "[분]", "[분]", "[Ah]", "[Wh]"};
  for (int i = 0; i < kStatusRowCount; ++i) {
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].text, texts[i]) << i;
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].unit, units[i]) << i;
  }
}

}  // namespace
}  // namespace vornel
