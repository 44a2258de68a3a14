// A list whose entries carry descriptions: the text stays the entry's text, the
// dropped-down list shows the description beside it.
#include "views/sorted_combo_box.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QStyleOptionViewItem>

#include "tests/gui/gui_support.h"

namespace vornel::test {
namespace {

// What the dropped-down list draws for an entry.
class ShownText : public DescribedEntryDelegate {
 public:
  QString Of(const QComboBox& combo, int row) const {
    QStyleOptionViewItem option;
    initStyleOption(&option, combo.model()->index(row, 0));
    return option.text;
  }
};

TEST(DescribedEntries, KeepTheirTextAndShowTheDescriptionBesideIt) {
  SortedComboBox combo;
  combo.AddString("ttyUSB0", "FTDI FT232R USB UART, serial A50285BI");
  combo.AddString("SIM1", "simulated pack");
  combo.AddString("ttyS0");

  EXPECT_EQ(Entries(&combo), (QStringList{"SIM1", "ttyS0", "ttyUSB0"}));
  ASSERT_TRUE(combo.SelectString("ttyUSB0"));
  EXPECT_EQ(combo.SelectedText(), "ttyUSB0");
  EXPECT_EQ(combo.currentText(), "ttyUSB0");

  const ShownText shown;
  EXPECT_EQ(shown.Of(combo, 0), "SIM1   simulated pack");
  EXPECT_EQ(shown.Of(combo, 1), "ttyS0");
  EXPECT_EQ(shown.Of(combo, 2), "ttyUSB0   FTDI FT232R USB UART, serial A50285BI");
  EXPECT_EQ(combo.itemData(0, Qt::AccessibleTextRole).toString(), "SIM1, simulated pack");
  EXPECT_EQ(combo.itemData(2, Qt::ToolTipRole).toString(), "FTDI FT232R USB UART, serial A50285BI");
}

TEST(DescribedEntries, WidenTheDroppedDownListToShowThem) {
  SortedComboBox combo;
  combo.resize(60, 20);
  combo.AddString("ttyUSB0", "FTDI FT232R USB UART, serial A50285BI");
  combo.show();
  combo.showPopup();
  const int width = combo.view()->width();
  combo.hidePopup();
  EXPECT_GT(width, combo.view()->fontMetrics().horizontalAdvance(
                       "ttyUSB0   FTDI FT232R USB UART, serial A50285BI"));
}

}  // namespace
}  // namespace vornel::test
