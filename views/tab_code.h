// The code view: a free text box and a CLEAR button.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <cstdint>

namespace vornel {

class CTABCODE : public QWidget {
  Q_OBJECT

 public:
  explicit CTABCODE(QWidget* parent = nullptr);
  ~CTABCODE() override;

  // Builds the page's controls as a hidden child of parent and initialises it.
  bool Create(QWidget* parent);

  void OnBnClickedBtnClear();
  // A frame end; nothing to do here.
  intptr_t OnFrameCode(uintptr_t wParam, intptr_t lParam);

  QPlainTextEdit* m_editCode = nullptr;

 private:
  bool OnInitDialog();
};

}  // namespace vornel
