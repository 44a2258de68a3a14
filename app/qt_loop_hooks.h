// The window's event loop as the monitor's loop: a notifier per watched descriptor or event,
// a Qt timer per timer.
//
// UI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

#include "monitor/monitor_events.h"
#include "views/desktop.h"

namespace vornel {

class QtLoopHooks : public LoopHooks {
 public:
  QtLoopHooks() = default;
  ~QtLoopHooks() override = default;

  void Watch(int fd, std::function<void()> ready) override;
  void Unwatch(int fd) override;
  void SetTimer(const void* key, std::chrono::nanoseconds after, bool repeat,
                std::function<void()> fire) override;
  void KillTimer(const void* key) override;

 private:
  struct Timer {
    QTimer* timer = nullptr;
    std::function<void()> fire;
  };
  void Fire(const void* key);

  // Parent of the notifiers and timers: one let go inside its own handler is deleted later,
  // or with us.
  QObject owner_;
  std::map<int, ReadyNotifier*> notifiers_;
  std::map<const void*, Timer> timers_;
};

}  // namespace vornel
