// Port descriptions from SetupAPI: the port's device in the Ports class, and up its parents
// the USB device with its vendor, product and serial number.
#include <windows.h>
// After windows.h, which they need.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>
// COM's headers make "interface" a keyword; here it is a field of PortInfo.
#undef interface

#include <algorithm>

#include "platform/paths.h"
#include "platform/port_info.h"
#include "platform/wide_text.h"

namespace vornel {

namespace {

// How far up the device tree the USB device may be: the port, the interface, the device.
constexpr int kMaxParents = 3;

std::string InstanceId(DEVINST device) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return Utf8FromWide(id);
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The hex digits after key ("VID_") in an instance id, lowered as sysfs writes them.
std::string Field(const std::string& id, const char* key, std::size_t digits) {
  const std::size_t at = Upper(id).find(key);
  if (at == std::string::npos) return {};
  std::string value = id.substr(at + std::char_traits<char>::length(key), digits);
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value.size() == digits ? value : std::string();
}

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property) {
  wchar_t text[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &data, property, &type,
                                         reinterpret_cast<BYTE*>(text), sizeof text - 2,
                                         nullptr) ||
      type != REG_SZ) {
    return {};
  }
  std::string value = Utf8FromWide(text);
  // Strings from the device itself: control characters would break a listing.
  for (char& c : value) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return value;
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& data) {
  HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD size = sizeof name - sizeof(wchar_t);
  DWORD type = 0;
  const bool ok = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                   reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
                  type == REG_SZ;
  RegCloseKey(key);
  return ok ? Utf8FromWide(name) : std::string();
}

// The USB device's numbers from the first instance id up the tree that names them:
// "USB\VID_0403&PID_6001\A50285BI", or "USB\VID_2341&PID_0043&MI_01\6&1A2B..." for one
// interface of a composite device, whose parent then holds the serial number.
void ReadUsb(DEVINST device, PortInfo& info) {
  DEVINST at = device;
  for (int level = 0; level < kMaxParents; ++level) {
    const std::string id = InstanceId(at);
    if (Upper(id).rfind("USB\\", 0) == 0 && !Field(id, "VID_", 4).empty()) {
      if (info.vendorId.empty()) {
        info.vendorId = Field(id, "VID_", 4);
        info.productId = Field(id, "PID_", 4);
      }
      if (info.interface.empty()) info.interface = Field(id, "MI_", 2);
      const std::string last = id.substr(id.find_last_of('\\') + 1);
      // An id that Windows made up (no serial number in the device) holds '&'.
      if (last.find('&') == std::string::npos) {
        info.serial = last;
        return;
      }
    }
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, at, 0) != CR_SUCCESS) return;
    at = parent;
  }
}

}  // namespace

PortInfo DescribePort(std::string_view name, const PortSources&) {
  PortInfo info;
  info.name = std::string(name);
  if (!IsPortName(name)) return info;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return info;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &data); ++index) {
    if (PortNameOf(set, data) != info.name) continue;
    info.manufacturer = Property(set, data, SPDRP_MFG);
    info.product = Property(set, data, SPDRP_DEVICEDESC);
    ReadUsb(data.DevInst, info);
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return info;
}

std::optional<std::string> FindPort(const DeviceIdentity& identity, const PortSources& sources) {
  switch (identity.kind) {
    case DeviceIdentity::Kind::kName: {
      const std::vector<std::string> names = ListSerialPorts(sources);
      if (std::find(names.begin(), names.end(), identity.name) != names.end()) {
        return identity.name;
      }
      return std::nullopt;
    }
    case DeviceIdentity::Kind::kUsb:
      for (const PortInfo& port : DescribeSerialPorts(sources)) {
        if (IdentityOf(port) == identity) return port.name;
      }
      return std::nullopt;
    case DeviceIdentity::Kind::kById:
    case DeviceIdentity::Kind::kSimulator:
      break;
  }
  return std::nullopt;
}

}  // namespace vornel
