#include "views/tab_ctrl.h"

#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>

namespace vornel {

CTabCtrl::CTabCtrl(QWidget* parent) : QWidget(parent), bar_(new QTabBar(this)) {
  bar_->setFocusPolicy(Qt::NoFocus);
  bar_->setDrawBase(false);
  bar_->setExpanding(false);
  connect(bar_, &QTabBar::currentChanged, this, [this] {
    if (notify_) emit selChange();
  });
}

int CTabCtrl::InsertItem(int index, const QString& text) {
  // The first tab becomes current by itself; that is not a change of choice.
  notify_ = false;
  const int at = bar_->insertTab(index, text);
  bar_->resize(width(), bar_->sizeHint().height());
  notify_ = true;
  return at;
}

int CTabCtrl::TabRowHeight() const {
  return bar_->sizeHint().height();
}

void CTabCtrl::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionTabWidgetFrame frame;
  frame.initFrom(this);
  frame.rect = rect().adjusted(0, TabRowHeight() - 1, 0, 0);
  frame.tabBarSize = bar_->sizeHint();
  frame.shape = QTabBar::RoundedNorth;
  painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}

void CTabCtrl::resizeEvent(QResizeEvent*) {
  bar_->resize(width(), bar_->sizeHint().height());
}

}  // namespace vornel
