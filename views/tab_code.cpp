#include "views/tab_code.h"

#include <QPushButton>

#include "res/dialog_templates.h"
#include "views/dialog_builder.h"
#include "views/page_handles.h"

namespace vornel {

CTABCODE::CTABCODE(QWidget* parent) : QWidget(parent) {}

CTABCODE::~CTABCODE() {
  if (g_hTabCode == this) g_hTabCode = nullptr;
}

bool CTABCODE::Create(QWidget* parent) {
  hide();
  setParent(parent);
  CreateControls(this, res::kTabCode);
  return OnInitDialog();
}

bool CTABCODE::OnInitDialog() {
  m_editCode = GetDlgItemAs<QPlainTextEdit>(this, res::IDC_EDIT_CODE);
  // The box has no label of its own; a screen reader names it by this.
  m_editCode->setAccessibleName(QStringLiteral("코드"));
  auto* clear = GetDlgItemAs<QPushButton>(this, res::IDC_BTN_CLEAR);
  connect(clear, &QPushButton::clicked, this, &CTABCODE::OnBnClickedBtnClear);
  g_hTabCode = this;
  return true;
}

void CTABCODE::OnBnClickedBtnClear() {
  GetDlgItemAs<QPlainTextEdit>(this, res::IDC_EDIT_CODE)->setPlainText(QStringLiteral(" "));
}

intptr_t CTABCODE::OnFrameCode(uintptr_t, intptr_t) {
  return 0;
}

}  // namespace vornel
