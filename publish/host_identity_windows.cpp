#include <windows.h>

#include <string>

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
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string name(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), name.data(), bytes, nullptr,
                      nullptr);
  return name;
}

}  // namespace vornel::publish
