#include "app/about_dlg.h"

#include <QPushButton>

#include "res/dialog_templates.h"
#include "views/dialog_builder.h"

namespace vornel {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  setWindowTitle(QString::fromUtf8(res::kAboutBox.caption));
  CreateControls(this, res::kAboutBox);
  const DialogUnits units(font());
  setFixedSize(units.Size(res::kAboutBox.cx, res::kAboutBox.cy));
  auto* ok = GetDlgItemAs<QPushButton>(this, res::IDOK);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vornel
