// Where the history lives and how a file is opened: created owner-only on first use,
// checked to be ours, brought to the current schema, never rewritten when it is not.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "history/sqlite_db.h"

namespace vornel::history {

// The schema this build writes; PRAGMA user_version of a file.
inline constexpr int kSchemaVersion = 3;

// A file that cannot be used; what() names the file and the cause, ready to show.
class HistoryFileError : public std::runtime_error {
 public:
  enum class Cause { kNoFile, kCannotCreate, kNotADatabase, kNewerSchema, kIo };
  HistoryFileError(Cause cause, const std::string& what)
      : std::runtime_error(what), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

// $XDG_DATA_HOME/vornel/history.sqlite, else ~/.local/share/vornel/history.sqlite; on
// Windows %LOCALAPPDATA%\Vornel\history.sqlite.
std::string DefaultHistoryPath();

// The milliseconds a writer waits for another process's lock before it gives up for now.
inline constexpr int kBusyTimeoutMs = 250;

// Why writing `path` (or its -wal file) may have failed, when a reason can be seen: the
// disk is full, or the process's file size limit (where the system has one) was reached.
// "" when none is seen.
std::string WriteFailureReason(const std::string& path);

// For the recorder: creates the folders (0700) and the file (0600) when missing, then as
// OpenHistory. Throws HistoryFileError.
std::unique_ptr<Connection> OpenForRecording(const std::string& path);

// For maintenance (prune): the file must exist. An older schema is brought forward, a
// newer one is refused; an empty file is left empty. Throws HistoryFileError.
std::unique_ptr<Connection> OpenHistory(const std::string& path);

// For readers: the file must exist; it is opened read-only and never written, so a file
// in a read-only place can be read. `version` gets the schema it holds, 0 for an empty
// file. A newer schema is refused. Throws HistoryFileError.
std::unique_ptr<Connection> OpenForReading(const std::string& path, int* version);

}  // namespace vornel::history
