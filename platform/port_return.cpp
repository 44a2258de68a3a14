#include "platform/port_return.h"

namespace vornel {

std::unique_ptr<PortReturn> PortReturn::Start(const DeviceIdentity& identity,
                                              const PortSources& sources, std::string* error) {
  std::unique_ptr<DeviceWatch> watch = DeviceWatch::Open(sources.announceDir, error);
  if (!watch) return nullptr;
  return std::unique_ptr<PortReturn>(new PortReturn(std::move(watch), identity, sources));
}

std::optional<std::string> PortReturn::Look() {
  // What changed does not matter, only where the device is now: a change may also
  // have been missed before the watch began.
  watch_->Drain();
  return FindPort(identity_, sources_);
}

}  // namespace vornel
