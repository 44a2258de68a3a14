#include <QSocketNotifier>

#include "app/quit_signals.h"
#include "platform/stop_signals.h"
#include "platform/unique_fd.h"

namespace vornel {

void PrepareQuitSignals() {
  BlockStopSignals();
}

struct QuitSignals::Listener {
  UniqueFd fd;
  std::unique_ptr<QSocketNotifier> notifier;
};

QuitSignals::QuitSignals(std::function<void()> onQuit) : listener_(std::make_unique<Listener>()) {
  listener_->fd = OpenStopSignalFd();
  if (listener_->fd.get() < 0) {
    UnblockStopSignals();
    return;
  }
  const int fd = listener_->fd.get();
  listener_->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(listener_->notifier.get(), &QSocketNotifier::activated,
                   listener_->notifier.get(), [fd, onQuit = std::move(onQuit)] {
                     TakeStopSignals(fd);
                     onQuit();
                   });
}

QuitSignals::~QuitSignals() = default;

}  // namespace vornel
