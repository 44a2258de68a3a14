// A tab control as the main dialog uses it: a row of tabs over a framed client area in
// which the owner places its pages itself.
#pragma once

#include <QTabBar>
#include <QWidget>

namespace vornel {

class CTabCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CTabCtrl(QWidget* parent = nullptr);

  int InsertItem(int index, const QString& text);
  // The chosen tab, -1 when none.
  int GetCurSel() const { return bar_->currentIndex(); }
  QRect GetClientRect() const { return rect(); }
  // Height of the row of tabs; pages go below it.
  int TabRowHeight() const;
  QTabBar* tabBar() const { return bar_; }

 signals:
  // The chosen tab changed.
  void selChange();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QTabBar* bar_;
  bool notify_ = false;
};

}  // namespace vornel
