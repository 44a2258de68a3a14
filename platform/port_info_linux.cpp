// Port descriptions from sysfs: the tty's device link leads to the USB interface and,
// one level up, the USB device with its strings and numbers.
#include "platform/port_info.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/paths.h"
#include "platform/sim_announce.h"

namespace vornel {

namespace {

std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// A sysfs attribute's first line without trailing blanks; "" when absent. USB strings
// come from the device itself: control characters (tabs, escapes) become blanks so they
// cannot break a tab-separated listing or play tricks on a terminal.
std::string Attribute(const std::string& dir, const char* name) {
  std::ifstream file(dir + "/" + name);
  std::string line;
  std::getline(file, line);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

bool IsAnnounced(std::string_view name, const PortSources& sources) {
  const std::vector<Announcement> all = ReadAnnouncements(AnnounceDirOf(sources.announceDir));
  return std::any_of(all.begin(), all.end(), [&](const Announcement& a) { return a.name == name; });
}

// Walks up from the tty's device to the USB device (the first folder with idVendor),
// noting the interface on the way. Stops at the top of the sysfs tree.
void ReadUsb(const PortSources& sources, PortInfo& info) {
  const std::string top = RealPath(sources.sysfsRoot);
  std::string dir = RealPath(sources.sysfsRoot + "/class/tty/" + info.name + "/device");
  if (top.empty() || dir.empty()) return;
  while (dir.size() > top.size() && dir.compare(0, top.size(), top) == 0) {
    if (info.interface.empty()) info.interface = Attribute(dir, "bInterfaceNumber");
    if (Exists(dir + "/idVendor")) {
      info.vendorId = Attribute(dir, "idVendor");
      info.productId = Attribute(dir, "idProduct");
      info.manufacturer = Attribute(dir, "manufacturer");
      info.product = Attribute(dir, "product");
      info.serial = Attribute(dir, "serial");
      return;
    }
    dir = Parent(dir);
  }
  info.interface.clear();  // an interface number without a USB device means nothing
}

// The by-id link whose target is /dev/<name>; the first in name order when several.
std::string ByIdLink(const std::string& name, const PortSources& sources) {
  std::vector<std::string> links;
  if (DIR* dir = opendir(sources.byIdDir.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string path = sources.byIdDir + "/" + entry->d_name;
      if (Basename(LinkTarget(path)) == name) links.push_back(path);
    }
    closedir(dir);
  }
  std::sort(links.begin(), links.end());
  return links.empty() ? std::string() : links.front();
}

bool IsListed(const std::string& name, const PortSources& sources) {
  const std::vector<std::string> names = ListSerialPorts(sources);
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

PortInfo DescribePort(std::string_view name, const PortSources& sources) {
  PortInfo info;
  info.name = std::string(name);
  if (!IsPortName(name)) return info;
  // An announced name stands for the simulator, as when the port is opened.
  if (IsAnnounced(name, sources)) {
    info.simulated = true;
    return info;
  }
  ReadUsb(sources, info);
  info.byIdPath = ByIdLink(info.name, sources);
  return info;
}

std::optional<std::string> FindPort(const DeviceIdentity& identity, const PortSources& sources) {
  switch (identity.kind) {
    case DeviceIdentity::Kind::kSimulator:
      if (IsAnnounced(identity.name, sources)) return identity.name;
      return std::nullopt;
    case DeviceIdentity::Kind::kName:
      if (IsListed(identity.name, sources)) return identity.name;
      return std::nullopt;
    case DeviceIdentity::Kind::kById: {
      const std::string link = sources.byIdDir + "/" + Basename(identity.byIdPath);
      const std::string name = Basename(LinkTarget(link));
      if (!name.empty() && IsListed(name, sources)) return name;
      return std::nullopt;
    }
    case DeviceIdentity::Kind::kUsb:
      for (const PortInfo& port : DescribeSerialPorts(sources)) {
        if (IdentityOf(port) == identity) return port.name;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vornel
