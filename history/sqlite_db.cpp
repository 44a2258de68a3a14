/*
 * A thin layer over the SQLite C API that turns failures to open, prepare, bind, step and execute
 * into SqliteError. Statements are prepared on a Connection and report their errors through it,
 * and a Transaction rolls back on destruction unless Commit succeeded. Run resets a statement and
 * drops its bindings, while a caller that uses Step must call Reset before binding again.
 * Connections are opened without SQLite's own mutex, so two threads must not use one connection or
 * its statements at the same time.
 */
#include "history/sqlite_db.h"

#include <sqlite3.h>

#include "history/file_system.h"

namespace vornel::history {

namespace {

std::string Describe(int code, int systemErrno, const char* message) {
  std::string text = message ? message : sqlite3_errstr(code);
  if (systemErrno != 0) {
    text += " (";
    text += SystemErrorText(systemErrno);
    text += ')';
  }
  return text;
}

}  // namespace

SqliteError::SqliteError(int code, int systemErrno, const std::string& context,
                         const std::string& cause)
    : std::runtime_error(context + ": " + cause), code_(code), errno_(systemErrno), cause_(cause) {}

bool SqliteError::busy() const {
  return primaryCode() == SQLITE_BUSY || primaryCode() == SQLITE_LOCKED;
}

bool SqliteError::full() const {
  // SQLite says SQLITE_FULL for ENOSPC on its own writes; a file size limit or a quota
  // comes back as an I/O error, with the system's error code when SQLite kept it.
  return primaryCode() == SQLITE_FULL ||
         (primaryCode() == SQLITE_IOERR && SystemErrorMeansFull(errno_));
}

// file:PATH?immutable=1, with the characters a URI gives a meaning escaped.
std::string ImmutableUri(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    // The percent sign is escaped too, or a name that holds %20 would be read as a space; a#b
    // becomes a%23b.
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

Connection::Connection(const std::string& path, Mode mode) : path_(path) {
  // Without SQLITE_OPEN_CREATE, a missing file is an error in every mode and is not created.
  int flags = (mode == Mode::kReadWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
              SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::kImmutable) flags |= SQLITE_OPEN_URI;
  const std::string name = mode == Mode::kImmutable ? ImmutableUri(path) : path;
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the error text, so that is read
    // before closing. The destructor does not run when a constructor throws, hence the close here.
    const int err = db_ ? sqlite3_system_errno(db_) : 0;
    const std::string cause = Describe(rc, err, db_ ? sqlite3_errmsg(db_) : nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError(rc, err, "cannot open", cause);
  }
  sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
  // Unlike sqlite3_close, this form accepts statements not yet finalized and puts off the real
  // close until they are gone.
  sqlite3_close_v2(db_);
}

void Connection::Fail(int code, std::string_view what) const {
  // Both the system error and the message describe the connection's latest failure, so Fail must
  // come before other work on it.
  const int err = sqlite3_system_errno(db_);
  throw SqliteError(code, err, std::string(what), Describe(code, err, sqlite3_errmsg(db_)));
}

void Connection::Exec(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  // The context is the SQL up to the first bracket, line break or semicolon, such as "CREATE TABLE
  // session".
  if (rc != SQLITE_OK) Fail(rc, text.substr(0, text.find_first_of("(\n;")));
}

int64_t Connection::QueryInt(std::string_view sql) {
  Statement st(*this, sql);
  // Reads the first row only; no row and a NULL both come back as 0.
  return st.Step() ? st.Int(0) : 0;
}

void Connection::SetBusyTimeout(int ms) {
  sqlite3_busy_timeout(db_, ms);
}

int64_t Connection::LastInsertRowid() const {
  return sqlite3_last_insert_rowid(db_);
}

int Connection::Changes() const {
  return sqlite3_changes(db_);
}

Statement::Statement(Connection& db, std::string_view sql) : db_(db) {
  // Only the first statement in sql is compiled; the tail pointer is not asked for.
  const int rc = sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) db.Fail(rc, "prepare");
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_.Fail(rc, "bind");
  return *this;
}

Statement& Statement::BindReal(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) db_.Fail(rc, "bind");
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  const int rc =
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_.Fail(rc, "bind");
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  const int rc = sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                                   SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_.Fail(rc, "bind");
  return *this;
}

Statement& Statement::BindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) db_.Fail(rc, "bind");
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Reset before throwing, so the statement can be used again; its bindings stay, and the code
  // reported is the step's.
  sqlite3_reset(stmt_);
  db_.Fail(rc, "step");
}

void Statement::Run() {
  while (Step()) {
  }
  Reset();
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps bindings, so they are cleared separately: a parameter not bound next time
  // is NULL, not the previous row's value.
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::Real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string_view Statement::Blob(int column) const {
  // The view points into SQLite's memory and ends with the next step, reset or finalize. An empty
  // blob and a NULL both give an empty view; IsNull tells them apart.
  const void* data = sqlite3_column_blob(stmt_, column);
  return data ? std::string_view(static_cast<const char*>(data),
                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
              : std::string_view();
}

std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
              : std::string();
}

Transaction::Transaction(Connection& db) : db_(db) {
  // IMMEDIATE takes the write lock now, so a busy database fails here and not at a later write.
  db_.Exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  // Calls SQLite directly because Exec could throw out of a destructor; the result is ignored.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  // Reached only when COMMIT succeeded; if it throws, open_ stays set and the destructor rolls
  // back.
  open_ = false;
}

}  // namespace vornel::history
