// SIGINT and SIGTERM end the window as closing it does, from its event loop, so that the
// port is let go and the recording session gets its end.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/unique_fd.h"

namespace vornel {

// Blocks SIGINT and SIGTERM in the calling thread. Call first thing in main, before any
// thread exists, so that every thread inherits the block and the signals wait for
// QuitSignals instead of killing the process.
void BlockQuitSignals();

class QuitSignals {
 public:
  // onQuit runs in the event loop at each SIGINT or SIGTERM. Without a signalfd the
  // signals are unblocked again and keep their default effect.
  explicit QuitSignals(std::function<void()> onQuit);
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  UniqueFd fd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vornel
