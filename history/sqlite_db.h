// A small RAII layer over libsqlite3: one connection, its prepared statements and
// transactions. Failures throw SqliteError with SQLite's code, its message and the
// errno of the last system call, captured where the call failed.
//
// Threads: a Connection and its Statements are used by one thread at a time.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vornel::history {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, int systemErrno, const std::string& context, const std::string& cause);
  int code() const { return code_; }                // extended result code
  int primaryCode() const { return code_ & 0xff; }  // SQLITE_BUSY, SQLITE_FULL, ...
  int systemErrno() const { return errno_; }        // 0 when no system call failed
  // Another connection holds the lock; the work may be tried again later.
  bool busy() const;
  // No room was left for the write: the disk is full, or the quota or the process's file
  // size limit was reached. The work may be tried again once there is room.
  bool full() const;
  // SQLite's message with the system's, without the context: "disk I/O error (File too large)".
  const std::string& cause() const { return cause_; }

 private:
  int code_;
  int errno_;
  std::string cause_;
};

class Connection {
 public:
  // kImmutable reads a file that nobody writes without taking locks or making side
  // files, as a file in a read-only place must be read.
  enum class Mode { kReadWrite, kReadOnly, kImmutable };
  // Opens an existing file (never creates one).
  Connection(const std::string& path, Mode mode);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs statements that return no rows of interest.
  void Exec(std::string_view sql);
  // The first column of the first row of a one-value query (0 when there is no row).
  int64_t QueryInt(std::string_view sql);
  void SetBusyTimeout(int ms);
  int64_t LastInsertRowid() const;
  int Changes() const;
  const std::string& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Throws the connection's last error with `what` in front.
  [[noreturn]] void Fail(int code, std::string_view what) const;

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
};

class Statement {
 public:
  Statement(Connection& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based, as in SQLite.
  Statement& Bind(int index, int64_t value);
  Statement& BindReal(int index, double value);
  Statement& Bind(int index, std::string_view text);
  Statement& BindNull(int index);
  Statement& BindBlob(int index, std::string_view bytes);
  // Steps once: true while a row is ready.
  bool Step();
  // Steps to the end, for statements without rows.
  void Run();
  // Makes the statement ready for new parameters.
  void Reset();

  int64_t Int(int column) const;
  double Real(int column) const;
  bool IsNull(int column) const;
  std::string Text(int column) const;
  // Valid until the next Step or Reset.
  std::string_view Blob(int column) const;

 private:
  Connection& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction; rolls back unless Commit() was called.
class Transaction {
 public:
  explicit Transaction(Connection& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Connection& db_;
  bool open_ = true;
};

}  // namespace vornel::history
