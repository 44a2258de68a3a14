// What every system's port descriptions share: the texts, and a port's identity.
#include "platform/port_info.h"

#include "platform/paths.h"

namespace vornel {

std::string PortInfo::Description() const {
  if (simulated) return "simulated pack";
  if (vendorId.empty()) return {};
  std::string text;
  if (manufacturer.empty() || product.compare(0, manufacturer.size(), manufacturer) == 0) {
    text = product;
  } else {
    text = product.empty() ? manufacturer : manufacturer + " " + product;
  }
  if (text.empty()) text = "USB device " + vendorId + ":" + productId;
  if (!serial.empty()) text += ", serial " + serial;
  if (!interface.empty() && interface != "00") text += ", interface " + interface;
  return text;
}

std::string DeviceIdentity::Text() const {
  switch (kind) {
    case Kind::kUsb: {
      std::string text = "USB " + vendorId + ":" + productId + " serial " + serial;
      if (!interface.empty() && interface != "00") text += " interface " + interface;
      return text;
    }
    case Kind::kById:
      return "USB adapter " + Basename(byIdPath);
    case Kind::kSimulator:
      return "simulated pack " + name;
    case Kind::kName:
      break;
  }
  return name;
}

std::vector<PortInfo> DescribeSerialPorts(const PortSources& sources, std::string* error) {
  std::vector<PortInfo> ports;
  for (const std::string& name : ListSerialPorts(sources, error)) {
    ports.push_back(DescribePort(name, sources));
  }
  return ports;
}

DeviceIdentity IdentityOf(const PortInfo& info) {
  DeviceIdentity id;
  if (info.simulated) {
    id.kind = DeviceIdentity::Kind::kSimulator;
    id.name = info.name;
  } else if (!info.vendorId.empty() && !info.serial.empty()) {
    id.kind = DeviceIdentity::Kind::kUsb;
    id.vendorId = info.vendorId;
    id.productId = info.productId;
    id.serial = info.serial;
    id.interface = info.interface;
  } else if (!info.byIdPath.empty()) {
    // Without a serial number the by-id name (vendor, model, interface) is the best
    // there is; two such adapters of one kind cannot be told apart.
    id.kind = DeviceIdentity::Kind::kById;
    id.byIdPath = info.byIdPath;
  } else {
    id.name = info.name;
  }
  return id;
}

}  // namespace vornel
