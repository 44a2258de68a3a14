// Small helpers on names and paths of the file system, for the port list, the port
// descriptions and the command lines that take a port name.
#pragma once

#include <string>
#include <string_view>

namespace vornel {

// A port name that "/dev/" + name keeps inside /dev: not empty, not "." or "..", no '/'
// and no NUL; no control characters either, which no device name holds and which would
// play tricks on a terminal that shows the name.
bool IsPortName(std::string_view name);

// The part after the last '/' ("ttyUSB0" of "/dev/ttyUSB0"); the whole path without one.
std::string Basename(const std::string& path);

// Where a symbolic link points, as stored; "" when path is no link or cannot be read.
// Linux only: Windows names its ports by number, not by links.
std::string LinkTarget(const std::string& path);

}  // namespace vornel
