// The code view's text box: multi-line and editable, but Enter is left to the dialog
// (it ends the program there); Ctrl+Enter breaks the line.
#pragma once

#include <QPlainTextEdit>

namespace vornel {

class CodeEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit CodeEdit(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vornel
