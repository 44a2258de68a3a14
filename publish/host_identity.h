// Who this program is on this machine, one file per system.
#pragma once

#include <string>

namespace vornel::publish {

// The machine's host name, in UTF-8; "" when it has none.
std::string HostName();

// This process's id.
long ProcessId();

}  // namespace vornel::publish
