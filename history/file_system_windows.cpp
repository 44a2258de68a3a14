// windows.h first: the others build on its definitions.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "history/file_system.h"
#include "history/history_file.h"
#include "platform/wide_text.h"

namespace vornel::history {

namespace {

// ERROR_DISK_QUOTA_EXCEEDED of the Windows SDK's winerror.h, which mingw-w64's lacks.
constexpr int kDiskQuotaExceeded = 1295;

// The system's calls take UTF-16 paths; ours are UTF-8.
std::wstring Wide(const std::string& text) {
  return WideFromUtf8(text);
}

// A length of 0 gives empty text without looking at the pointer, which is null when FormatMessageW
// has failed.
std::string Utf8(const wchar_t* wide, int length) {
  return length > 0 ? Utf8FromWide(std::wstring_view(wide, static_cast<std::size_t>(length)))
                    : std::string();
}

}  // namespace

// Windows takes both separators, even mixed: "C:\a/b" gives the place of the slash, 4.
std::size_t LastSeparator(std::string_view path) {
  return path.find_last_of("/\\");
}

PathKind KindOf(const std::string& path, std::string* why) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // A missing folder on the way counts as missing too, as ENOENT does on POSIX systems.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::kMissing;
    if (why) *why = SystemErrorText(static_cast<int>(error));
    return PathKind::kUnknown;
  }
  const DWORD notFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  return (attributes & notFile) == 0 ? PathKind::kFile : PathKind::kOther;
}

Made MakeFolder(const std::string& folder, std::string* why) {
  if (CreateDirectoryW(Wide(folder).c_str(), nullptr)) return Made::kMade;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return Made::kAlreadyThere;
  *why = SystemErrorText(static_cast<int>(error));
  return Made::kFailed;
}

Made MakeOwnerOnlyFile(const std::string& path, std::string* why) {
  // The file takes the rights of its folder, which under %LOCALAPPDATA% are its user's.
  const HANDLE file =
      CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // The handle served to create the file and is closed at once; the share modes above let another
  // process open the file in between.
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return Made::kMade;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Made::kAlreadyThere;
  *why = SystemErrorText(static_cast<int>(error));
  return Made::kFailed;
}

std::string SystemErrorText(int code) {
  wchar_t* wide = nullptr;
  // The system allocates the buffer and puts its address in `wide`, hence the cast. No arguments
  // are passed, so IGNORE_INSERTS must leave marks such as %1 in the text as they are.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  // The text is copied before its buffer goes; LocalFree accepts the null left by a failure.
  std::string text = Utf8(wide, static_cast<int>(length));
  LocalFree(wide);
  // The system ends its sentences with a full stop and a line break.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  // A code without a system text is shown by its number, in the form "system error 99999".
  return text.empty() ? "system error " + std::to_string(code) : text;
}

bool SystemErrorMeansFull(int code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kDiskQuotaExceeded ||
         code == ERROR_FILE_TOO_LARGE;
}

void KeepFileSizeLimitFromKilling() {}

std::string WriteFailureReason(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  // Keeping the separator matters at a root: "C:\" is the top of the drive, while "C:" means the
  // current folder on it.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  ULARGE_INTEGER available{};
  // This figure is what the calling user may still take, so a used-up quota can read as full too.
  if (GetDiskFreeSpaceExW(Wide(folder).c_str(), &available, nullptr, nullptr) &&
      available.QuadPart == 0) {
    return "the disk is full";
  }
  return {};
}

std::string DefaultHistoryPath() {
  std::string base;
  wchar_t* folder = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder) == S_OK) {
    base = Utf8(folder, static_cast<int>(wcslen(folder)));
  } else if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && local[0] != L'\0') {
    base = Utf8(local, static_cast<int>(wcslen(local)));
  }
  // Freed on both paths, as the call asks even after a failure; a null is accepted.
  CoTaskMemFree(folder);
  return base + "\\Vornel\\history.sqlite";
}

}  // namespace vornel::history
