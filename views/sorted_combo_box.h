// A drop-down list that keeps its entries in text order and can be told just before it
// drops down, so that its owner can rebuild it.
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>
#include <functional>

namespace vornel {

// Draws an entry of the dropped-down list as its text followed by its description.
class DescribedEntryDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kDescriptionRole = Qt::UserRole + 1;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class SortedComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit SortedComboBox(QWidget* parent = nullptr);

  // Inserts in text order (case-insensitive, as the list box compares) and returns the
  // index. The selection is left as it was.
  int AddString(const QString& text);
  // The same with a description that the dropped-down list shows beside the text (and
  // as the entry's tooltip and accessible text). The entry's text stays the text alone.
  int AddString(const QString& text, const QString& description);
  QString Description(int index) const;

  // Selects the first entry that begins with prefix (case-insensitive); false and no
  // change when none does.
  bool SelectString(const QString& prefix);

  // Empties the list; its selection goes with its entries.
  void ResetContent();

  // The current entry's text, or "" without a selection.
  QString SelectedText() const;

  void SetDropDownHandler(std::function<void()> handler) { onDropDown_ = std::move(handler); }

  void showPopup() override;

 private:
  std::function<void()> onDropDown_;
};

}  // namespace vornel
