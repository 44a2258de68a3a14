#include "app/qt_loop_hooks.h"

namespace vornel {

void QtLoopHooks::Watch(int fd, std::function<void()> ready) {
  Unwatch(fd);
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &owner_);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [ready = std::move(ready)] { ready(); });
  notifiers_[fd] = notifier;
}

void QtLoopHooks::Unwatch(int fd) {
  const auto it = notifiers_.find(fd);
  if (it == notifiers_.end()) return;
  // The handler being run may be the one unwatching itself: let Qt delete it later.
  it->second->setEnabled(false);
  it->second->deleteLater();
  notifiers_.erase(it);
}

}  // namespace vornel
