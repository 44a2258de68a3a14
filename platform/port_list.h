// The machine's serial ports, and the pseudo-terminals that a running vornel-sim has
// announced, by the names an operator picks from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornel {

struct PortSources {
  std::string sysfsRoot = "/sys";             // tests hand in a fake tree
  std::string announceDir;                    // empty: AnnounceDir()
  std::string byIdDir = "/dev/serial/by-id";  // udev's links named after each USB adapter
  std::string devDir = "/dev";                // where a listed tty's device node is
};

// Read afresh at every call. Names in list order: case-insensitive text order, so
// ttyS10 comes before ttyS2.
//
// A class folder that cannot be read (not a missing one: a machine without serial ports
// has none) leaves only the announced ports in the list. Then *error says why ("cannot
// read /sys/class/tty: Permission denied"); without an error pointer the reason goes to
// the debug trace. *error is cleared on success.
std::vector<std::string> ListSerialPorts(const PortSources& sources = {},
                                         std::string* error = nullptr);

// The device path to open for a listed name: the announced pseudo-terminal of a
// simulator's name, else the name in the device folder ("/dev/" + name). A name that
// could leave that folder ("/" or "..") gives "" so that opening fails.
std::string ResolvePortPath(std::string_view name, const PortSources& sources = {});

}  // namespace vornel
