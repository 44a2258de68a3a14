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
#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/paths.h"
#include "platform/sim_announce.h"
#include "platform/trace.h"

namespace vornel {

namespace {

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

}  // namespace

std::vector<std::string> ListSerialPorts(const PortSources& sources, std::string* error) {
  std::vector<std::string> names;
  const std::string classDir = sources.sysfsRoot + "/class/tty";
  int failure = 0;
  if (DIR* dir = opendir(classDir.c_str())) {
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        failure = errno;
        break;
      }
      const std::string name = entry->d_name;
      if (IsPortName(name) && IsRealPort(classDir + "/" + name, name)) names.push_back(name);
    }
    closedir(dir);
  } else if (errno != ENOENT) {
    failure = errno;
  }
  if (error != nullptr) error->clear();
  if (failure != 0) {
    const std::string why =
        "cannot read " + classDir + ": " + std::generic_category().message(failure);
    if (error != nullptr) {
      *error = why;
    } else {
      DebugTrace(("Serial port list incomplete: " + why + "\n").c_str());
    }
  }
  for (const Announcement& a : ReadAnnouncements(AnnounceDirOf(sources.announceDir))) {
    if (std::find(names.begin(), names.end(), a.name) == names.end()) names.push_back(a.name);
  }
  std::sort(names.begin(), names.end(), LessIgnoringCase);
  return names;
}

std::string ResolvePortPath(std::string_view name, const PortSources& sources) {
  if (!IsPortName(name)) return {};
  for (const Announcement& a : ReadAnnouncements(AnnounceDirOf(sources.announceDir))) {
    if (a.name == name) return a.ptyPath;
  }
  return sources.devDir + "/" + std::string(name);
}

}  // namespace vornel
