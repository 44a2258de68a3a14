// Lays arbitrary bytes out as a fake sysfs tree with one serial port and describes that port
// as the port list does. The USB strings come from the adapter itself, so they are anyone's to
// choose; the tty's device link is bent too, within the tree.
//
// The input is a list of records, each "@key" on a line of its own and then the file's
// content up to the next line that starts with '@'. Keys: layout (usb-serial, acm or uart),
// name, device (the device link's target), driver, type, bInterfaceNumber, idVendor,
// idProduct, manufacturer, product, serial, by-id (a link name; may repeat). Unknown keys
// are ignored.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/port_info.h"
#include "platform/port_list.h"

namespace {

namespace fs = std::filesystem;

void Require(bool condition) {
  if (!condition) std::abort();
}

// The tree is made anew for every input: in memory where the machine has a tmpfs for it.
char gFolder[64];  // plain storage: read at exit

const std::string& Folder() {
  static const std::string folder = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(gFolder, sizeof gFolder, "%s/vornel-port-info-fuzz-XXXXXX", base);
    Require(mkdtemp(gFolder) != nullptr);
    char real[PATH_MAX];  // as realpath gives it, for the device link's check
    Require(realpath(gFolder, real) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(gFolder, ignored);
    });
    return std::string(real);
  }();
  return folder;
}

std::multimap<std::string, std::string> Records(const std::string& text) {
  std::multimap<std::string, std::string> records;
  std::size_t at = text.rfind('@', 0) == 0 ? 0 : text.find("\n@");
  if (at != std::string::npos && at != 0) ++at;
  while (at != std::string::npos && at < text.size()) {
    const std::size_t keyEnd = text.find('\n', at);
    if (keyEnd == std::string::npos) break;
    std::size_t next = text.find("\n@", keyEnd);
    const std::size_t end = next == std::string::npos ? text.size() : next + 1;
    records.emplace(text.substr(at + 1, keyEnd - at - 1),
                    text.substr(keyEnd + 1, end - keyEnd - 1));
    at = next == std::string::npos ? next : next + 1;
  }
  return records;
}

std::optional<std::string> Value(const std::multimap<std::string, std::string>& records,
                                 const std::string& key) {
  const auto found = records.find(key);
  if (found == records.end()) return std::nullopt;
  return found->second;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// A name that stays inside the folder it is made in.
bool IsEntryName(const std::string& name) {
  return vornel::IsPortName(name) && name.size() < NAME_MAX;
}

void Write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool Inside(const std::string& path, const std::string& folder) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return true;  // dangling: leads nowhere
  const std::string real = resolved;
  return real.size() > folder.size() && real.compare(0, folder.size(), folder) == 0 &&
         real[folder.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::multimap<std::string, std::string> records =
      Records(std::string(reinterpret_cast<const char*>(data), size));
  const fs::path root = fs::path(Folder()) / "t";
  std::error_code ignored;
  fs::remove_all(root, ignored);

  const std::string layout = FirstLine(Value(records, "layout").value_or("usb-serial"));
  const bool acm = layout == "acm";
  const bool uart = layout == "uart";
  std::string name = acm ? "ttyACM0" : uart ? "ttyS0" : "ttyUSB0";
  if (const auto chosen = Value(records, "name"); chosen && IsEntryName(FirstLine(*chosen))) {
    name = FirstLine(*chosen);
  }

  const fs::path sys = root / "sys";
  const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
  const fs::path interface = usb / "1-2:1.0";
  const fs::path device = uart ? sys / "devices/platform/serial8250" / name
                          : acm ? interface
                                : interface / name;
  const fs::path classDir = sys / "class/tty" / name;
  fs::create_directories(device, ignored);
  fs::create_directories(classDir, ignored);
  fs::create_directories(root / "by-id", ignored);
  fs::create_directories(root / "announce", ignored);

  if (!uart) {
    for (const char* key : {"idVendor", "idProduct", "manufacturer", "product", "serial"}) {
      if (const auto value = Value(records, key)) Write(usb / key, *value);
    }
    if (const auto value = Value(records, "bInterfaceNumber")) {
      Write(interface / "bInterfaceNumber", *value);
    }
  }
  if (const auto value = Value(records, "type")) Write(classDir / "type", *value);
  // The UART fallback opens /dev/<name>, a real device: no driver of that name here.
  std::string driver = FirstLine(Value(records, "driver").value_or(acm ? "cdc_acm" : "ftdi_sio"));
  if (!IsEntryName(driver) || driver == "serial8250") driver = "fuzz_serial";
  if (!uart) {
    const fs::path drivers = sys / "bus/usb-serial/drivers" / driver;
    fs::create_directories(drivers, ignored);
    fs::create_directory_symlink(fs::relative(drivers, device, ignored), device / "driver",
                                 ignored);
  }
  int links = 0;
  for (auto [it, end] = records.equal_range("by-id"); it != end && links < 4; ++it) {
    const std::string link = FirstLine(it->second);
    if (!IsEntryName(link)) continue;
    fs::create_symlink("../../" + name, root / "by-id" / link, ignored);
    ++links;
  }
  // Made last and checked, so that nothing is written through it and it cannot lead the
  // walk up to the USB device out of the tree.
  const fs::path deviceLink = classDir / "device";
  const std::string usual = fs::relative(device, classDir, ignored).string();
  const std::optional<std::string> bent = Value(records, "device");
  const std::string target = bent ? FirstLine(*bent) : usual;
  if (target.empty() || target.size() >= PATH_MAX || target.find('\0') != std::string::npos ||
      symlink(target.c_str(), deviceLink.c_str()) != 0 ||
      !Inside(deviceLink.string(), root.string())) {
    fs::remove(deviceLink, ignored);
    fs::create_directory_symlink(usual, deviceLink, ignored);
  }

  vornel::PortSources sources;
  sources.sysfsRoot = sys.string();
  sources.byIdDir = (root / "by-id").string();
  sources.announceDir = (root / "announce").string();
  sources.devDir = (root / "dev").string();

  const vornel::PortInfo info = vornel::DescribePort(name, sources);
  Require(info.name == name && !info.simulated);
  for (const std::string* text : {&info.manufacturer, &info.product, &info.serial, &info.vendorId,
                                  &info.productId, &info.interface}) {
    for (const char c : *text) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    Require(text->empty() || (text->back() != ' ' && text->back() != '\r'));
  }
  Require(info.byIdPath.empty() || info.byIdPath.rfind(sources.byIdDir + "/", 0) == 0);
  const std::string description = info.Description();
  Require(description.find('\n') == std::string::npos);

  // The one port in the tree is found again by its identity exactly while it is listed.
  const vornel::DeviceIdentity identity = vornel::IdentityOf(info);
  (void)identity.Text();
  const std::vector<std::string> listed = vornel::ListSerialPorts(sources);
  Require(listed.size() <= 1);
  const std::optional<std::string> found = vornel::FindPort(identity, sources);
  if (listed.empty()) {
    Require(!found.has_value());
  } else {
    Require(listed.front() == name && found == name);
  }
  return 0;
}
