// Helpers for driving the real window offscreen: answering modal boxes, choosing list entries, and a pack played on a
// pseudo-terminal.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/battery_status.h"
#include "protocol/frame.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_app.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace vornel::test {

// Answers the next modal box with its OK (or default) button and keeps what it said.
class ModalCatcher {
 public:
  ModalCatcher();
  ~ModalCatcher();
  bool caught() const { return caught_; }
  const QString& title() const { return title_; }
  const QString& text() const { return text_; }
  const QString& informativeText() const { return informative_; }
  const QString& className() const { return className_; }
  // Texts of the box's labels, for boxes that are not message boxes.
  const QStringList& labels() const { return labels_; }

 private:
  void Check();
  QTimer timer_;
  bool caught_ = false;
  QString title_;
  QString text_;
  QString informative_;
  QString className_;
  QStringList labels_;
};

// Drops the list down (so that it rebuilds) and chooses the entry, as an operator does.
// False when the entry is not offered.
bool ChooseEntry(QComboBox* combo, const QString& text);
QStringList Entries(const QComboBox* combo);

// A temporary announcement folder, set as $VORNEL_ANNOUNCE_DIR while it lives.
class AnnounceDirGuard {
 public:
  AnnounceDirGuard();
  ~AnnounceDirGuard();
  std::string path() const { return dir_.path().toStdString(); }
  // Lists a pseudo-terminal under the given name.
  void Announce(const std::string& ptyPath, const std::string& name);

 private:
  QTemporaryDir dir_;
};

// A pack played by the test on the master side of a pty: it reads the requests that
// arrive and answers each one (when answering) for the chosen ID with the chosen values.
class PtyPack {
 public:
  PtyPack();

  PtyPair& pty() { return *pty_; }
  const std::string& path() const { return pty_->slavePath(); }

  // Reads what the monitor wrote; call it from wait predicates. Answers new requests.
  void Service();

  // Requests seen so far, in order.
  const std::vector<StatusRequest>& requests() const { return requests_; }
  std::size_t requestCount() const { return requests_.size(); }
  // Bytes that did not form a request.
  std::size_t strayBytes() const { return stray_; }

  bool answering = true;
  // Sends every request back as it came, as a line that echoes does.
  bool echoing = false;
  // The ID the reply carries; empty: the ID asked for.
  std::optional<uint8_t> replyId;
  BatteryStatus status;

  void Unplug() { pty_->CloseMaster(); }

 private:
  std::unique_ptr<PtyPair> pty_;
  std::vector<uint8_t> pending_;
  std::vector<StatusRequest> requests_;
  std::size_t stray_ = 0;
};

// The text of a control of the detail view, by id.
QString LabelText(const QWidget* page, int id);

}  // namespace vornel::test
