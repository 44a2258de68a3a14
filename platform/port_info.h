// What stands behind a listed port, so that an operator can tell ports apart and a
// lost port can be found again under whatever name it comes back with.
//
// Everything is read afresh from sysfs, the by-id folder and the announcements at each
// call; nothing opens a device. Fine on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port_list.h"

namespace vornel {

struct PortInfo {
  std::string name;      // as listed: "ttyUSB0", "SIM1"
  std::string byIdPath;  // the /dev/serial/by-id link that points at it, or ""
  bool simulated = false;
  // From the USB device behind the port; empty for other ports.
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::string vendorId;   // four hex digits, as sysfs gives it
  std::string productId;  // four hex digits
  std::string interface;  // the USB interface number of a port on a multi-port adapter

  // "FTDI FT232R USB UART, serial A50285BI", "simulated pack", or "" when nothing is known.
  std::string Description() const;
};

// Which device a port is, independent of the name it was given this time.
struct DeviceIdentity {
  enum class Kind {
    kUsb,        // vendorId, productId, serial and interface
    kById,       // a USB adapter without serial number: its by-id link name
    kSimulator,  // the announced name
    kName,       // nothing better known: the port name
  };
  Kind kind = Kind::kName;
  std::string vendorId;
  std::string productId;
  std::string serial;
  std::string interface;
  std::string byIdPath;
  std::string name;  // kSimulator and kName only: the name does not follow a USB adapter

  bool operator==(const DeviceIdentity&) const = default;
  // For messages: "USB 0403:6001 serial A50285BI", "simulated pack SIM1", "ttyS0".
  std::string Text() const;
};

// One entry per listed port, in list order; error as for ListSerialPorts.
std::vector<PortInfo> DescribeSerialPorts(const PortSources& sources = {},
                                          std::string* error = nullptr);
// The description of one name, listed or not (nothing but the name when unknown).
PortInfo DescribePort(std::string_view name, const PortSources& sources = {});

DeviceIdentity IdentityOf(const PortInfo& info);

// The name under which the device is listed now, or nullopt while it is not there.
std::optional<std::string> FindPort(const DeviceIdentity& identity,
                                    const PortSources& sources = {});

}  // namespace vornel
