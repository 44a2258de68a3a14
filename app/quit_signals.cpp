#include "app/quit_signals.h"

#include "platform/stop_signals.h"

namespace vornel {

QuitSignals::QuitSignals(std::function<void()> onQuit) : fd_(OpenStopSignalFd()) {
  if (fd_.get() < 0) {
    UnblockStopSignals();
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this, onQuit = std::move(onQuit)] {
                     TakeStopSignals(fd_.get());
                     onQuit();
                   });
}

}  // namespace vornel
