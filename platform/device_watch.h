// One waitable that becomes ready when serial ports may have come or gone. On Linux a
// descriptor: a tty added or removed (udev), or a simulator announced or withdrawn (the
// announcement folder); where udev does not run (a container), the device half sees no
// events, the announcement half works regardless, and without udev the kernel's own events
// are taken when they can be had. On Windows an event object, set on device arrival and
// removal and, since a port mapped by hand announces nothing, every few seconds as well.
// The owner waits on fd() (a QSocketNotifier in the window, its own loop in vornel-cli)
// and calls Drain() when it is ready; nothing is spent while nothing happens.
//
// Threads: one owner thread uses an object; nothing inside runs a thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vornel {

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
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Readable while changes wait to be drained.
  int fd() const;
  // Where device events come from: "udev", "kernel" (no udev running), "windows", or ""
  // (none).
  const std::string& deviceEventSource() const;

  // What changed since the last call, oldest first; empty when nothing did (a spurious
  // wake, or events of other kinds). Never blocks.
  std::vector<DeviceChange> Drain();

 private:
  struct Impl;
  DeviceWatch();

  std::unique_ptr<Impl> impl_;
};

}  // namespace vornel
