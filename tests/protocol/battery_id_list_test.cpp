/*
 * Runs a table of texts through ParseBatteryIdList and checks the IDs and the error message that
 * come back. Items are separated by commas, and each is a hexadecimal ID or a range of two. A good
 * text gives its IDs and an empty error, a bad one gives no IDs, even when earlier items were
 * good.
 */
#include "protocol/battery_id_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornel {
namespace {

// `name` becomes part of the test's name, so it must be unique and free of blanks and punctuation.
struct ListCase {
  const char* name;
  std::string text;
  std::vector<uint8_t> ids;
  std::string error;  // a part of the message, "" when the text is good
};

class BatteryIdListText : public testing::TestWithParam<ListCase> {};

TEST_P(BatteryIdListText, GivesTheIdsInOrderOrSaysWhatIsWrong) {
  const ListCase& c = GetParam();
  const BatteryIdList list = ParseBatteryIdList(c.text);
  EXPECT_EQ(list.ids, c.ids) << '"' << c.text << '"';
  if (c.error.empty()) {
    EXPECT_EQ(list.error, "");
  } else {
    EXPECT_NE(list.error.find(c.error), std::string::npos) << list.error;
  }
}

// For "62,60-63,61" the range adds 60, 61 and 63, since 62 is already there, and the final 61 adds
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryIdListText,
    testing::Values(
        ListCase{"OneIdIsAListOfOne", "60", {0x60}, ""},
        ListCase{"ItemsKeepTheOrderWritten", "65,60,7f", {0x65, 0x60, 0x7F}, ""},
        ListCase{"RangesIncludeBothEnds", "60,61,65-68", {0x60, 0x61, 0x65, 0x66, 0x67, 0x68}, ""},
        ListCase{"ARangeOfOneIdIsThatId", "70-70", {0x70}, ""},
        ListCase{"DuplicatesAreKeptAtTheirFirstPlace", "62,60-63,61", {0x62, 0x60, 0x61, 0x63}, ""},
        ListCase{"HexPrefixesAreAllowed", "0x60,0X61-62", {0x60, 0x61, 0x62}, ""},
        ListCase{"BlanksAreRefusedAsForOneId", "60, 61", {}, "item 2: ' 61' is not"},
        ListCase{"TheWholeByteRangeIsAllowed", "0-ff",
                 [] {
                   // The counter is wider than a byte because a uint8_t would wrap from 255 to 0
                   // and never reach 256.
                   std::vector<uint8_t> all;
                   for (unsigned i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
                   return all;
                 }(),
                 ""},
        ListCase{"AnEmptyTextIsAnEmptyItem", "", {}, "item 1: empty"},
        ListCase{"ATrailingCommaIsAnEmptyItem", "60,", {}, "item 2: empty"},
        ListCase{"TwoCommasInARowAreAnEmptyItem", "60,,61", {}, "item 2: empty"},
        ListCase{"ANonHexIdIsNamed", "60,6g", {}, "item 2: '6g' is not a hexadecimal ID"},
        ListCase{"ANegativeLookingIdIsNoId", "-60", {}, "range lacks one of its ends"},
        ListCase{"AnIdAboveFFIsOutOfRange", "60-100", {}, "'100' is out of the range 00 to FF"},
        ListCase{"ABackwardsRangeIsRefused", "68-65", {}, "'68-65' runs backwards"},
        ListCase{"ARangeWithThreeEndsIsRefused", "60-62-64", {}, "'62-64' is not a hexadecimal"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vornel
