/*
 * Writes to a temporary file beside the target and moves it over the target in Commit, once the
 * data is flushed and the handle closed. Fail keeps the first reason, after which Write and Commit
 * refuse to go on. A non-empty temp_ names a file still to be deleted, which is what the
 * destructor goes by.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "graph/replacing_file.h"
#include "platform/error_text.h"
#include "platform/wide_text.h"

namespace vornel {

struct ReplacingFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

// A name no other export of this process or another takes at the same moment.
std::wstring TempName(const std::string& path) {
  // Tells apart the files of one process, as the process id does those of different ones: "a.csv"
  // in process 1234 first becomes "a.csv.1234-0.tmp".
  static std::atomic<unsigned> serial{0};
  return WideFromUtf8(path) + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(serial.fetch_add(1)) + L".tmp";
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path)
    : path_(std::move(path)), handle_(std::make_unique<Handle>()) {
  const std::wstring temp = TempName(path_);
  handle_->file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_->file == INVALID_HANDLE_VALUE) {
    Fail(static_cast<int>(GetLastError()));
    return;
  }
  temp_ = Utf8FromWide(temp);
}

ReplacingFile::~ReplacingFile() {
  if (handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file);
  if (!temp_.empty()) DeleteFileW(WideFromUtf8(temp_).c_str());
}

bool ReplacingFile::Fail(int code) {
  if (error_.empty()) error_ = path_ + ": " + SystemErrorText(code);
  return false;
}

bool ReplacingFile::Write(std::string_view text) {
  if (!error_.empty()) return false;
  while (!text.empty()) {
    // WriteFile takes a 32-bit length, so long text goes in pieces of at most 1 GiB: 2.5 GiB needs
    // three.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(handle_->file, text.data(), chunk, &written, nullptr)) {
      return Fail(static_cast<int>(GetLastError()));
    }
    text.remove_prefix(written);
  }
  return true;
}

bool ReplacingFile::Commit() {
  if (!error_.empty()) return false;
  if (!FlushFileBuffers(handle_->file)) return Fail(static_cast<int>(GetLastError()));
  // Closed before the move: the file was opened without sharing and could not be renamed while
  // this handle is open.
  CloseHandle(handle_->file);
  handle_->file = INVALID_HANDLE_VALUE;
  if (!MoveFileExW(WideFromUtf8(temp_).c_str(), WideFromUtf8(path_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(static_cast<int>(GetLastError()));
  }
  temp_.clear();
  return true;
}

}  // namespace vornel
