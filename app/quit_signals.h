// SIGINT and SIGTERM end the window as closing it does, from its event loop, so that the
// port is let go and the recording session gets its end. main blocks them
// (BlockStopSignals) before Qt starts any thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/unique_fd.h"

namespace vornel {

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
