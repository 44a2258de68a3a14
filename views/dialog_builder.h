// Builds a window's controls from its template: dialog units become pixels through the
// metrics of the template's font, the way the dialog manager of the original platform
// measures them.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

#include "res/dialog_templates.h"

namespace vornel {

// The template font: the desktop's sans at the template's point size, with the Korean
// face behind it for the glyphs the sans lacks.
QFont TemplateFont(int pointSize);

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  // The font's height: one line of the dialog, in pixels.
  int baseY() const { return baseY_; }
  int X(int du) const { return (du * baseX_ + 2) / 4; }
  int Y(int du) const { return (du * baseY_ + 4) / 8; }
  QRect Rect(int x, int y, int cx, int cy) const { return {X(x), Y(y), X(cx), Y(cy)}; }
  QSize Size(int cx, int cy) const { return {X(cx), Y(cy)}; }

 private:
  int baseX_;
  int baseY_;
};

// Property that carries a control's template id.
inline constexpr const char* kControlIdProperty = "controlId";

// Creates the template's controls as children of parent, in template order (which sets
// the keyboard order). Parent gets the template font.
void CreateControls(QWidget* parent, const res::DialogTemplate& dialog);

// Moves the template's controls of parent closer together, left to right by one factor,
// when their extent in parent's font is wider than `width`: a page drawn for one system's
// faces then still shows its last column on a system whose faces are wider.
void FitControlsToWidth(QWidget* parent, const res::DialogTemplate& dialog, int width);

// The child with the given template id, or nullptr.
QWidget* GetDlgItem(const QWidget* parent, int id);

template <typename T>
T* GetDlgItemAs(const QWidget* parent, int id) {
  return qobject_cast<T*>(GetDlgItem(parent, id));
}

// Makes the static text `caption` among parent's children the label of `control`, so
// that a screen reader names the control by it (a combo box's own name is its value).
// False when no such text is there.
bool LabelControl(QWidget* parent, const char* caption, QWidget* control);

}  // namespace vornel
