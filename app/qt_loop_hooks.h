// The window's event loop as the monitor's loop: a socket notifier per watched descriptor.
//
// UI thread only.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <map>

#include "monitor/monitor_events.h"

namespace vornel {

class QtLoopHooks : public LoopHooks {
 public:
  QtLoopHooks() = default;
  ~QtLoopHooks() override = default;

  void Watch(int fd, std::function<void()> ready) override;
  void Unwatch(int fd) override;

 private:
  // Parent of the notifiers: one let go inside its own handler is deleted later, or with us.
  QObject owner_;
  std::map<int, QSocketNotifier*> notifiers_;
};

}  // namespace vornel
