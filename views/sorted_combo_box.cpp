#include "views/sorted_combo_box.h"

#include <QSignalBlocker>

namespace vornel {

SortedComboBox::SortedComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  setInsertPolicy(QComboBox::NoInsert);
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
  QComboBox::showPopup();
}

}  // namespace vornel
