// The machine's serial ports as Windows lists them: the values of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, one per port the drivers have made.
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "platform/error_text.h"
#include "platform/paths.h"
#include "platform/port_list.h"
#include "platform/wide_text.h"

namespace vornel {

namespace {

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return Lowered(a) < Lowered(b);
}

}  // namespace

std::vector<std::string> ListSerialPorts(const PortSources&, std::string* error) {
  if (error) error->clear();
  std::vector<std::string> names;
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                       KEY_QUERY_VALUE, &key);
  // No key at all: no driver has made a port since the machine started.
  if (opened == ERROR_FILE_NOT_FOUND) return names;
  if (opened != ERROR_SUCCESS) {
    if (error) *error = "cannot read the serial port list: " + SystemErrorText(opened);
    return names;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    DWORD valueNameSize = 256;
    wchar_t data[256] = {};
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS got = RegEnumValueW(key, index, valueName, &valueNameSize, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataSize);
    if (got == ERROR_NO_MORE_ITEMS) break;
    if (got != ERROR_SUCCESS || type != REG_SZ) continue;
    std::wstring_view port(data, dataSize / sizeof(wchar_t));
    while (!port.empty() && port.back() == L'\0') port.remove_suffix(1);
    const std::string name = Utf8FromWide(port);
    if (IsPortName(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  RegCloseKey(key);
  std::sort(names.begin(), names.end(), LessIgnoringCase);
  return names;
}

std::string ResolvePortPath(std::string_view name, const PortSources&) {
  // The device namespace reaches every COM number, COM10 and up included. A name that
  // could step out of it opens nothing.
  if (!IsPortName(name) || name.find_first_of("\\:") != std::string_view::npos) return {};
  return "\\\\.\\" + std::string(name);
}

}  // namespace vornel
