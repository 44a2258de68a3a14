// Waits, on events and never by polling, for a lost device to be listed again: the same
// USB adapter under whatever ttyUSB number it gets, or a simulator announced under the
// same name.
//
// The owner polls fd() beside its other descriptors and calls Look() once right after
// Start() and then whenever fd() is readable. Threads: one owner thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/device_watch.h"
#include "platform/port_info.h"

namespace vornel {

class PortReturn {
 public:
  // The watch starts before the first look, so a device that returns in between is not
  // missed. Null when the watch cannot be had, with error filled in.
  static std::unique_ptr<PortReturn> Start(const DeviceIdentity& identity,
                                           const PortSources& sources, std::string* error);

  int fd() const { return watch_->fd(); }
  const DeviceIdentity& identity() const { return identity_; }

  // Takes the pending changes and looks for the device: its port name now, or nullopt
  // while it is not back. Never blocks.
  std::optional<std::string> Look();

 private:
  PortReturn(std::unique_ptr<DeviceWatch> watch, DeviceIdentity identity, PortSources sources)
      : watch_(std::move(watch)), identity_(std::move(identity)), sources_(std::move(sources)) {}

  std::unique_ptr<DeviceWatch> watch_;
  DeviceIdentity identity_;
  PortSources sources_;
};

}  // namespace vornel
