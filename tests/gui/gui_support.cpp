#include "tests/gui/gui_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "views/dialog_builder.h"

namespace vornel::test {

ModalCatcher::ModalCatcher() {
  timer_.setInterval(20);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
  timer_.start();
}

ModalCatcher::~ModalCatcher() {
  timer_.stop();
}

void ModalCatcher::Check() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || caught_) return;
  caught_ = true;
  timer_.stop();
  title_ = modal->windowTitle();
  className_ = QString::fromLatin1(modal->metaObject()->className());
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    text_ = box->text();
    informative_ = box->informativeText();
    box->button(QMessageBox::Ok) != nullptr ? box->button(QMessageBox::Ok)->click() : box->accept();
    return;
  }
  for (const QLabel* label : modal->findChildren<QLabel*>()) labels_ << label->text();
  for (QPushButton* button : modal->findChildren<QPushButton*>()) {
    if (button->isDefault()) {
      text_ = button->text();
      button->click();
      return;
    }
  }
  if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
}

bool ChooseEntry(QComboBox* combo, const QString& text) {
  combo->showPopup();
  const int index = combo->findText(text, Qt::MatchExactly);
  combo->hidePopup();
  if (index < 0) return false;
  combo->setCurrentIndex(index);
  emit combo->activated(index);
  return true;
}

QStringList Entries(const QComboBox* combo) {
  QStringList entries;
  for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
  return entries;
}

AnnounceDirGuard::AnnounceDirGuard() {
  qputenv("VORNEL_ANNOUNCE_DIR", dir_.path().toLocal8Bit());
}

AnnounceDirGuard::~AnnounceDirGuard() {
  qunsetenv("VORNEL_ANNOUNCE_DIR");
}

QString LabelText(const QWidget* page, int id) {
  const auto* label = GetDlgItemAs<QLabel>(page, id);
  return label != nullptr ? label->text() : QStringLiteral("<no label %1>").arg(id);
}

}  // namespace vornel::test
