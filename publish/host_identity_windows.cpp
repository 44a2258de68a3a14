#include <windows.h>

#include <string>

#include "platform/wide_text.h"
#include "publish/host_identity.h"

namespace vornel::publish {

long ProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

std::string HostName() {
  // The DNS host name, as gethostname() gives it elsewhere; asked for in UTF-16 so that
  // no code page mangles it.
  wchar_t wide[256] = {};
  DWORD size = sizeof wide / sizeof wide[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, wide, &size) || size == 0) return {};
  return Utf8FromWide(std::wstring_view(wide, size));
}

}  // namespace vornel::publish
