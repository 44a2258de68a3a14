#include "history/history_file.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "history/file_system.h"
#include "history/schema.h"

namespace vornel::history {

namespace {

using Cause = HistoryFileError::Cause;

// Opening may wait longer than a batch: it runs once, on the writer's own thread or in
// a command-line tool, and a migration by another process is worth waiting for.
constexpr int kOpenBusyTimeoutMs = 5000;
constexpr std::chrono::milliseconds kOpenBusyTimeout{kOpenBusyTimeoutMs};

[[noreturn]] void Refuse(Cause cause, const std::string& path, const std::string& why) {
  throw HistoryFileError(cause, path + ": " + why);
}

void MakeFolders(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  if (slash == std::string::npos || slash == 0) return;
  const std::string folder = path.substr(0, slash);
  if (Exists(folder)) return;
  MakeFolders(folder);
  std::string why;
  if (MakeFolder(folder, &why) == Made::kFailed)
    Refuse(Cause::kCannotCreate, path, "cannot create the folder " + folder + ": " + why);
}

// Creates an empty file that only its owner may read, unless one is there already.
void CreateFile(const std::string& path) {
  MakeFolders(path);
  std::string why;
  if (MakeOwnerOnlyFile(path, &why) == Made::kFailed)
    Refuse(Cause::kCannotCreate, path, "cannot create the file: " + why);
}

bool IsNotADatabase(const SqliteError& e) {
  return e.primaryCode() == SQLITE_NOTADB || e.primaryCode() == SQLITE_CORRUPT;
}

// Turning a file to WAL takes an exclusive lock that SQLite's busy timeout does not wait
// for, so openers meeting on a new file wait for each other here.
void SwitchToWal(Connection& db) {
  const auto deadline = std::chrono::steady_clock::now() + kOpenBusyTimeout;
  for (;;) {
    try {
      db.Exec("PRAGMA journal_mode=WAL");
      return;
    } catch (const SqliteError& e) {
      if (!e.busy() || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Header {
  int64_t version = 0;
  int64_t objects = 0;
};

// Reads what the file says it is and refuses one that is not ours or too new.
Header Inspect(Connection& db) {
  int64_t appId = 0;
  Header h;
  try {
    // One read transaction: another opener may create the schema between two reads.
    db.Exec("BEGIN");
    appId = db.QueryInt("PRAGMA application_id");
    h.version = db.QueryInt("PRAGMA user_version");
    h.objects = db.QueryInt("SELECT count(*) FROM sqlite_master");
    db.Exec("COMMIT");
  } catch (const SqliteError& e) {
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    if (IsNotADatabase(e)) Refuse(Cause::kNotADatabase, db.path(), "not a database; left as it is");
    if ((e.primaryCode() == SQLITE_CANTOPEN || e.primaryCode() == SQLITE_READONLY) &&
        Exists(db.path() + "-wal")) {
      Refuse(Cause::kIo, db.path(),
             "cannot be read here: its last commits are still in " + db.path() +
                 "-wal, and SQLite cannot make the index file it needs beside them (" + e.cause() +
                 "); copy the file with its -wal to a folder you can write and read the copy");
    }
    Refuse(Cause::kIo, db.path(), e.cause());
  }
  if (h.version > kSchemaVersion) {
    Refuse(Cause::kNewerSchema, db.path(),
           "written by a newer version of Vornel (schema " + std::to_string(h.version) +
               ", this one knows up to " + std::to_string(kSchemaVersion) + "); left as it is");
  }
  if (appId != kApplicationId && (appId != 0 || h.objects > 0)) {
    Refuse(Cause::kNotADatabase, db.path(),
           "a database of another program, not a Vornel history; left as it is");
  }
  return h;
}

void Prepare(Connection& db) {
  db.SetBusyTimeout(kOpenBusyTimeoutMs);
  const int64_t version = Inspect(db).version;
  try {
    SwitchToWal(db);
    // A commit is on the disk when it returns: a power cut loses at most the last batch.
    db.Exec("PRAGMA synchronous=FULL");
    if (version < kSchemaVersion) {
      Transaction tx(db);
      // Another process may have brought the file forward meanwhile.
      const int64_t now = db.QueryInt("PRAGMA user_version");
      if (now > kSchemaVersion) {
        Refuse(Cause::kNewerSchema, db.path(),
               "written by a newer version of Vornel; left as it is");
      }
      MigrateSchema(db, static_cast<int>(now));
      db.Exec("PRAGMA application_id=" + std::to_string(kApplicationId));
      db.Exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
      tx.Commit();
    }
  } catch (const SqliteError& e) {
    Refuse(Cause::kIo, db.path(), e.what());
  }
  db.SetBusyTimeout(kBusyTimeoutMs);
}

std::unique_ptr<Connection> Connect(const std::string& path, Connection::Mode mode) {
  try {
    return std::make_unique<Connection>(path, mode);
  } catch (const SqliteError& e) {
    Refuse(Cause::kIo, path, e.what());
  }
}

std::unique_ptr<Connection> Open(const std::string& path) {
  std::unique_ptr<Connection> db = Connect(path, Connection::Mode::kReadWrite);
  Prepare(*db);
  return db;
}

void MustExist(const std::string& path) {
  std::string why;
  switch (KindOf(path, &why)) {
    case PathKind::kFile:
      return;
    case PathKind::kMissing:
      Refuse(Cause::kNoFile, path, "no such file");
    case PathKind::kUnknown:
      Refuse(Cause::kIo, path, why);
    case PathKind::kOther:
      Refuse(Cause::kNotADatabase, path, "not a regular file");
  }
}

}  // namespace

std::unique_ptr<Connection> OpenForRecording(const std::string& path) {
  CreateFile(path);
  return Open(path);
}

std::unique_ptr<Connection> OpenHistory(const std::string& path) {
  MustExist(path);
  std::unique_ptr<Connection> db = Connect(path, Connection::Mode::kReadWrite);
  db->SetBusyTimeout(kOpenBusyTimeoutMs);
  // Maintenance on a file that holds nothing yet has nothing to do: it stays empty.
  if (Inspect(*db).objects == 0) return db;
  Prepare(*db);
  return db;
}

std::unique_ptr<Connection> OpenForReading(const std::string& path, int* version) {
  MustExist(path);
  std::unique_ptr<Connection> db = Connect(path, Connection::Mode::kReadOnly);
  // A recorder's commit may hold the file a moment.
  db->SetBusyTimeout(kOpenBusyTimeoutMs);
  try {
    db->QueryInt("PRAGMA user_version");
  } catch (const SqliteError& e) {
    // A read-only folder gives no room for the index SQLite keeps beside a file in WAL
    // mode. Without a log every commit is in the file itself, and nobody can be writing
    // it from here: it is read as it stands.
    if ((e.primaryCode() == SQLITE_READONLY || e.primaryCode() == SQLITE_CANTOPEN) &&
        !Exists(path + "-wal")) {
      db = Connect(path, Connection::Mode::kImmutable);
    }
  }
  const Header h = Inspect(*db);
  if (version) *version = h.objects == 0 ? 0 : static_cast<int>(h.version);
  return db;
}

}  // namespace vornel::history
