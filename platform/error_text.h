// The system's own words for an error code: errno on Linux, GetLastError() on Windows.
#pragma once

#include <string>

namespace vornel {

std::string SystemErrorText(int code);

}  // namespace vornel
