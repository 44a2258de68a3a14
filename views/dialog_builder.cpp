#include "views/dialog_builder.h"

#include <algorithm>

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "res/resources.h"
#include "views/desktop.h"
#include "views/code_edit.h"
#include "views/sorted_combo_box.h"
#include "views/tab_ctrl.h"

namespace vornel {

QFont TemplateFont(int pointSize) {
  QFont font;
  font.setFamilies(TemplateFontFamilies());
  font.setPointSize(pointSize);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  baseX_ = (width / 26 + 1) / 2;
  baseY_ = metrics.height();
}

namespace {

using res::ControlKind;

QWidget* MakeControl(const res::ControlTemplate& ctl, QWidget* parent, const DialogUnits& units) {
  const QString text = QString::fromUtf8(ctl.text);
  const QRect rect = units.Rect(ctl.x, ctl.y, ctl.cx, ctl.cy);
  QWidget* widget = nullptr;
  switch (ctl.kind) {
    case ControlKind::kTab: {
      widget = new CTabCtrl(parent);
      break;
    }
    case ControlKind::kStatic: {
      auto* label = new QLabel(text, parent);
      label->setAlignment(Qt::AlignTop |
                          ((ctl.style & res::kAlignRight) ? Qt::AlignRight : Qt::AlignLeft));
      widget = label;
      break;
    }
    case ControlKind::kCombo: {
      auto* combo = new SortedComboBox(parent);
      // The template height is that of the dropped-down list; the closed box keeps its own.
      const int itemHeight = std::max(1, QFontMetrics(parent->font()).height() + 2);
      combo->setMaxVisibleItems(std::max(1, rect.height() / itemHeight));
      combo->setGeometry(rect.x(), rect.y(), rect.width(), combo->sizeHint().height());
      widget = combo;
      break;
    }
    case ControlKind::kButton:
    case ControlKind::kDefButton: {
      auto* button = new QPushButton(text, parent);
      const bool isDefault = ctl.kind == ControlKind::kDefButton;
      button->setAutoDefault(isDefault);
      button->setDefault(isDefault);
      widget = button;
      break;
    }
    case ControlKind::kCheckBox:
      widget = new QCheckBox(text, parent);
      break;
    case ControlKind::kGroupBox:
      widget = new QGroupBox(text, parent);
      break;
    case ControlKind::kEdit:
      widget = new CodeEdit(parent);
      break;
    case ControlKind::kIcon: {
      auto* label = new QLabel(parent);
      label->setPixmap(QIcon(res::IconPath()).pixmap(rect.size()));
      widget = label;
      break;
    }
  }
  if (ctl.kind != ControlKind::kCombo) widget->setGeometry(rect);
  if (!(ctl.style & res::kTabStop) && ctl.kind != ControlKind::kStatic &&
      ctl.kind != ControlKind::kIcon && ctl.kind != ControlKind::kGroupBox) {
    widget->setFocusPolicy(Qt::NoFocus);
  }
  widget->setProperty(kControlIdProperty, ctl.id);
  if (ctl.name != nullptr) widget->setObjectName(QString::fromLatin1(ctl.name));
  return widget;
}

}  // namespace

void CreateControls(QWidget* parent, const res::DialogTemplate& dialog) {
  parent->setFont(TemplateFont(dialog.pointSize));
  const DialogUnits units(parent->font());
  for (const res::ControlTemplate& ctl : dialog.controls) MakeControl(ctl, parent, units);
}

void FitControlsToWidth(QWidget* parent, const res::DialogTemplate& dialog, int width) {
  int extent = 0;
  for (const res::ControlTemplate& ctl : dialog.controls) extent = std::max(extent, ctl.x + ctl.cx);
  const int needed = DialogUnits(parent->font()).X(extent);
  if (needed <= width || needed <= 0) return;
  const double scale = static_cast<double>(width) / needed;
  const auto scaled = [scale](int x) { return static_cast<int>(x * scale); };
  for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!child->property(kControlIdProperty).isValid()) continue;
    const QRect place = child->geometry();
    const int left = scaled(place.left());
    child->setGeometry(left, place.top(), scaled(place.left() + place.width()) - left,
                       place.height());
  }
}

bool LabelControl(QWidget* parent, const char* caption, QWidget* control) {
  const QString text = QString::fromUtf8(caption);
  const auto labels = parent->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  for (QLabel* label : labels) {
    if (label->text() != text) continue;
    label->setBuddy(control);
    control->setAccessibleName(text);
    return true;
  }
  return false;
}

QWidget* GetDlgItem(const QWidget* parent, int id) {
  const auto children = parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    const QVariant value = child->property(kControlIdProperty);
    if (value.isValid() && value.toInt() == id) return child;
  }
  return nullptr;
}

}  // namespace vornel
