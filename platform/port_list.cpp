// The machine's serial ports from sysfs, plus the ports a running simulator announced.
#include "platform/port_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

#include "platform/sim_announce.h"

namespace vornel {

namespace {

// Names come from sysfs or the operator; "/dev/" + name must stay inside /dev.
bool StaysInDev(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string Basename(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The serial core's "type" attribute holds the UART type; 0 is PORT_UNKNOWN, a
// placeholder the 8250 driver registers whether or not a chip is there.
std::optional<long> UartTypeFromSysfs(const std::string& ttyDir) {
  std::ifstream file(ttyDir + "/type");
  long type = 0;
  if (file >> type) return type;
  return std::nullopt;
}

// Fallback where sysfs does not tell: ask the driver. Only for 8250 ports, whose
// opening does not switch anything on a USB adapter.
bool Is8250WithUart(const std::string& name) {
  const int fd = open(("/dev/" + name).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  const bool known = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  close(fd);
  return known;
}

bool IsRealPort(const std::string& ttyDir, const std::string& name) {
  struct stat st {};
  // Virtual terminals, ptys and the console have no device behind them.
  if (stat((ttyDir + "/device").c_str(), &st) != 0) return false;
  if (const std::optional<long> type = UartTypeFromSysfs(ttyDir)) return *type != PORT_UNKNOWN;
  if (Basename(LinkTarget(ttyDir + "/device/driver")) == "serial8250") return Is8250WithUart(name);
  return true;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Case-blind order, with names that differ only in case kept in a fixed order.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  const std::string la = Lowered(a);
  const std::string lb = Lowered(b);
  return la != lb ? la < lb : a < b;
}

std::string AnnounceDirOf(const PortSources& sources) {
  return sources.announceDir.empty() ? AnnounceDir() : sources.announceDir;
}

}  // namespace

std::vector<std::string> ListSerialPorts(const PortSources& sources) {
  std::vector<std::string> names;
  const std::string classDir = sources.sysfsRoot + "/class/tty";
  if (DIR* dir = opendir(classDir.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (StaysInDev(name) && IsRealPort(classDir + "/" + name, name)) names.push_back(name);
    }
    closedir(dir);
  }
  for (const Announcement& a : ReadAnnouncements(AnnounceDirOf(sources))) {
    if (std::find(names.begin(), names.end(), a.name) == names.end()) names.push_back(a.name);
  }
  std::sort(names.begin(), names.end(), LessIgnoringCase);
  return names;
}

std::string ResolvePortPath(std::string_view name, const PortSources& sources) {
  if (!StaysInDev(name)) return {};
  for (const Announcement& a : ReadAnnouncements(AnnounceDirOf(sources))) {
    if (a.name == name) return a.ptyPath;
  }
  return "/dev/" + std::string(name);
}

}  // namespace vornel
