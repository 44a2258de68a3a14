// The file system as the history uses it, one file per system. Paths are UTF-8 on every
// system; a reason is the system's own text for the failure, taken where it happened.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornel::history {

// Where the folder part of `path` ends: its last separator ('/', and on Windows '\' too),
// or npos when it has none.
std::size_t LastSeparator(std::string_view path);

enum class PathKind { kMissing, kFile, kOther, kUnknown };
// What is at `path`; kUnknown (with `why`) when the system cannot tell.
PathKind KindOf(const std::string& path, std::string* why = nullptr);

// True when something is at `path`.
inline bool Exists(const std::string& path) {
  const PathKind kind = KindOf(path);
  return kind == PathKind::kFile || kind == PathKind::kOther;
}

enum class Made { kMade, kAlreadyThere, kFailed };
// A folder only its owner may enter (where the system has such modes; on Windows the
// folder takes the rights of the one it is in). `why` on failure.
Made MakeFolder(const std::string& folder, std::string* why);
// An empty file only its owner may read, unless something is there already; a link is
// not followed. `why` on failure.
Made MakeOwnerOnlyFile(const std::string& path, std::string* why);

// The text of the system error code SQLite kept (sqlite3_system_errno: errno, or on
// Windows GetLastError()).
std::string SystemErrorText(int code);
// True when that code says the disk, a quota or a size limit is full.
bool SystemErrorMeansFull(int code);

// A file size limit must fail a write (reported like a full disk) instead of ending the
// process; nothing to do where no such limit exists.
void KeepFileSizeLimitFromKilling();

}  // namespace vornel::history
