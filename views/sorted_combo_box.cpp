#include "views/sorted_combo_box.h"

#include <QAbstractItemView>
#include <QSignalBlocker>
#include <algorithm>

namespace vornel {

namespace {

// Between an entry's text and its description in the dropped-down list.
const QString kDescriptionGap = QStringLiteral("   ");

}  // namespace

void DescribedEntryDelegate::initStyleOption(QStyleOptionViewItem* option,
                                             const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  const QString description = index.data(kDescriptionRole).toString();
  if (!description.isEmpty()) option->text += kDescriptionGap + description;
}

SortedComboBox::SortedComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  setInsertPolicy(QComboBox::NoInsert);
}

int SortedComboBox::AddString(const QString& text, const QString& description) {
  const int index = AddString(text);
  if (!description.isEmpty()) {
    // Lists without descriptions keep the style's own look.
    if (qobject_cast<DescribedEntryDelegate*>(itemDelegate()) == nullptr) {
      setItemDelegate(new DescribedEntryDelegate(this));
    }
    setItemData(index, description, DescribedEntryDelegate::kDescriptionRole);
    setItemData(index, description, Qt::ToolTipRole);
    setItemData(index, text + QStringLiteral(", ") + description, Qt::AccessibleTextRole);
  }
  return index;
}

QString SortedComboBox::Description(int index) const {
  return itemData(index, DescribedEntryDelegate::kDescriptionRole).toString();
}

int SortedComboBox::AddString(const QString& text) {
  int index = 0;
  while (index < count() && QString::compare(itemText(index), text, Qt::CaseInsensitive) <= 0) {
    ++index;
  }
  const int selected = currentIndex();
  // A list gets no selection from an insertion; Qt would select the first entry.
  const QSignalBlocker blocker(this);
  insertItem(index, text);
  setCurrentIndex(selected < 0 ? -1 : (selected >= index ? selected + 1 : selected));
  return index;
}

bool SortedComboBox::SelectString(const QString& prefix) {
  for (int i = 0; i < count(); ++i) {
    if (itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
      setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

void SortedComboBox::ResetContent() {
  clear();
}

QString SortedComboBox::SelectedText() const {
  return currentIndex() < 0 ? QString() : itemText(currentIndex());
}

void SortedComboBox::showPopup() {
  if (onDropDown_) onDropDown_();
  // The list is as narrow as the box; descriptions need it wider.
  int widest = 0;
  for (int i = 0; i < count(); ++i) {
    const QString description = Description(i);
    const QString shown =
        description.isEmpty() ? itemText(i) : itemText(i) + kDescriptionGap + description;
    widest = std::max(widest, view()->fontMetrics().horizontalAdvance(shown));
  }
  view()->setMinimumWidth(widest == 0 ? 0 : widest + 4 * view()->fontMetrics().averageCharWidth());
  QComboBox::showPopup();
}

}  // namespace vornel
