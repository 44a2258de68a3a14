// One descriptor that becomes readable when serial ports may have come or gone: a tty
// added or removed (udev), or a simulator announced or withdrawn (the announcement
// folder). The owner polls fd() (a QSocketNotifier in the window, its own poll loop in
// vornel-cli) and calls Drain() when it is readable; nothing is spent while nothing
// happens.
//
// Where udev does not run (a container), the device half sees no events; the
// announcement half works regardless. Without udev the kernel's own events are taken
// when they can be had.
//
// Threads: one owner thread uses an object; nothing inside runs a thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

struct udev;
struct udev_monitor;

namespace vornel {

struct UdevUnref {
  void operator()(udev* u) const;
  void operator()(udev_monitor* m) const;
};

struct DeviceChange {
  enum class Kind { kAdded, kRemoved };
  Kind kind = Kind::kAdded;
  std::string name;        // tty name ("ttyUSB0") or announced name ("SIM1")
  bool simulated = false;  // an announcement rather than a tty

  bool operator==(const DeviceChange&) const = default;
};

class DeviceWatch {
 public:
  // announceDir: empty for AnnounceDir(). The folder is made (mode 0700) when missing,
  // as a simulator would make it. Null on failure, with error filled in (errno text).
  static std::unique_ptr<DeviceWatch> Open(const std::string& announceDir, std::string* error);
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Readable while changes wait to be drained.
  int fd() const { return epoll_.get(); }
  // Where tty events come from: "udev", "kernel" (no udev running), or "" (none).
  const std::string& deviceEventSource() const { return source_; }

  // What changed since the last call, oldest first; empty when nothing did (a spurious
  // wake, or events of other kinds). Never blocks.
  std::vector<DeviceChange> Drain();

 private:
  DeviceWatch() = default;
  void OpenDeviceEvents();
  bool WatchAnnouncements();
  void DrainDevices(std::vector<DeviceChange>& changes);
  void DrainAnnouncements(std::vector<DeviceChange>& changes);

  std::string announceDir_;
  UniqueFd epoll_;
  UniqueFd inotify_;
  int watch_ = -1;
  std::unique_ptr<udev, UdevUnref> udev_;
  std::unique_ptr<udev_monitor, UdevUnref> monitor_;
  std::string source_;
};

}  // namespace vornel
