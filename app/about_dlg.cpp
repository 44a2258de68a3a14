#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "res/dialog_templates.h"
#include "views/dialog_builder.h"
#include "vornel_version.h"

namespace vornel {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  setWindowTitle(QString::fromUtf8(res::kAboutBox.caption));
  CreateControls(this, res::kAboutBox);
  // The template's version line is written for version 1.0; it shows this build's.
  const QString versionLine = QStringLiteral("Vornel, 버전 ");
  for (QLabel* label : findChildren<QLabel*>()) {
    if (label->text().startsWith(versionLine)) label->setText(versionLine + kVersion);
  }
  const DialogUnits units(font());
  setFixedSize(units.Size(res::kAboutBox.cx, res::kAboutBox.cy));
  auto* ok = GetDlgItemAs<QPushButton>(this, res::IDOK);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vornel
