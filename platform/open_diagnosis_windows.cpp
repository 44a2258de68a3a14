// Why a COM port did not open, from the error Windows gave. Windows says no more than
// that the port is in use: which program holds it, only tools with the kernel's handle
// list can tell.
#include <windows.h>

#include "platform/error_text.h"
#include "platform/open_diagnosis.h"

namespace vornel {

namespace {

// "COM5" of "\\.\COM5".
std::string PortNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OpenDiagnosis DiagnoseOpenFailure(const std::string& path, int error) {
  if (path.empty()) return OpenDiagnosis::NoPort(error);
  OpenDiagnosis d;
  d.error = error;
  const std::string name = PortNameOf(path);
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      d.cause = OpenFailureCause::kHeld;
      d.summary = "the port is in use: another program has " + name + " open";
      d.remedy = "close that program (a terminal, another monitor), or choose another port";
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      d = OpenDiagnosis::Gone(name, error);
      break;
    case ERROR_BAD_DEVICE:
      d.cause = OpenFailureCause::kNotSerial;
      d.summary = name + " is not a serial port";
      break;
    default:
      d.summary = SystemErrorText(error);
      break;
  }
  return d;
}

}  // namespace vornel
