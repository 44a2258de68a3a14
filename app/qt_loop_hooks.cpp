#include "app/qt_loop_hooks.h"

namespace vornel {

void QtLoopHooks::Watch(int fd, std::function<void()> ready) {
  Unwatch(fd);
  auto* notifier = new ReadyNotifier(fd, &owner_);
  QObject::connect(notifier, &ReadyNotifier::activated, notifier,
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

namespace vornel {

void QtLoopHooks::SetTimer(const void* key, std::chrono::nanoseconds after, bool repeat,
                           std::function<void()> fire) {
  Timer& t = timers_[key];
  if (t.timer == nullptr) {
    t.timer = new QTimer(&owner_);
    // Bus deadlines are a few milliseconds apart: a coarse timer would stretch them.
    t.timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(t.timer, &QTimer::timeout, t.timer, [this, key] { Fire(key); });
  }
  t.fire = std::move(fire);
  t.timer->setSingleShot(!repeat);
  // Never early: a deadline rounded down would fire before its time.
  t.timer->start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(after).count()));
}

void QtLoopHooks::KillTimer(const void* key) {
  const auto it = timers_.find(key);
  if (it != timers_.end()) it->second.timer->stop();
}

void QtLoopHooks::Fire(const void* key) {
  const auto it = timers_.find(key);
  if (it == timers_.end()) return;
  const std::function<void()> fire = it->second.fire;  // it may set or kill itself
  fire();
}

}  // namespace vornel
