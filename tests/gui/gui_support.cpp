#include "tests/gui/gui_support.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <cstdlib>

#include "platform/sim_announce.h"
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
  setenv("VORNEL_ANNOUNCE_DIR", dir_.path().toLocal8Bit().constData(), 1);
}

AnnounceDirGuard::~AnnounceDirGuard() {
  unsetenv("VORNEL_ANNOUNCE_DIR");
}

void AnnounceDirGuard::Announce(const std::string& ptyPath, const std::string& name) {
  ASSERT_EQ(vornel::Announce(path(), ptyPath, name), name);
}

PtyPack::PtyPack() : pty_(std::make_unique<PtyPair>()) {}

void PtyPack::Service() {
  if (pty_->master() < 0) return;
  uint8_t buffer[512];
  for (;;) {
    pollfd pfd{pty_->master(), POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
    const ssize_t n = read(pty_->master(), buffer, sizeof buffer);
    if (n <= 0) break;
    pending_.insert(pending_.end(), buffer, buffer + n);
  }
  // Requests are found by their fixed length behind a start marker.
  std::size_t at = 0;
  while (pending_.size() - at >= kStatusRequestSize) {
    if (pending_[at] != kMarkerLead || pending_[at + 1] != kStartTail) {
      ++stray_;
      ++at;
      continue;
    }
    StatusRequest request{};
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(at), kStatusRequestSize,
                request.begin());
    at += kStatusRequestSize;
    requests_.push_back(request);
    if (echoing) pty_->Write(std::vector<uint8_t>(request.begin(), request.end()));
    if (answering) {
      const StatusReply reply = BuildStatusReply(replyId.value_or(request[2]), status);
      pty_->Write(std::vector<uint8_t>(reply.begin(), reply.end()));
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

QString LabelText(const QWidget* page, int id) {
  const auto* label = GetDlgItemAs<QLabel>(page, id);
  return label != nullptr ? label->text() : QStringLiteral("<no label %1>").arg(id);
}

}  // namespace vornel::test
