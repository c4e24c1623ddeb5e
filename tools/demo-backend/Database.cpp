#include "Database.h"

#include <sqlite3.h>

#include <utility>

namespace ostrel::demo {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // Only the first statement in `sql` is compiled, because the tail pointer is not requested.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    throw SqlError(sqlite3_errmsg(db_));
  // SQLite reports success with a null handle when the text holds no statement, for example only
  // whitespace or a comment.
  if (!stmt_) throw SqlError("empty statement");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The source is left with a null handle, so its destructor passes null to sqlite3_finalize, which
// does nothing.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) throw SqlError(sqlite3_errmsg(db_));
}

int Statement::parameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

std::string Statement::parameterName(int index) const {
  const char* name = sqlite3_bind_parameter_name(stmt_, index);
  if (!name) return {};
  // Nameless "?" parameters have no name and give an empty string. "?NNN" parameters also lose
  // their first character.
  return std::string(name + 1);  // without the leading ':', '@' or '$'
}

int Statement::indexOf(std::string_view name) const {
  const std::string key = ":" + std::string(name);
  const int index = sqlite3_bind_parameter_index(stmt_, key.c_str());
  // Only the ":" spelling is looked up, so parameters written with '@' or '$' cannot be bound by
  // name. SQLite returns 0 when a name is not found.
  if (index == 0) throw SqlError("no parameter " + key);
  return index;
}

void Statement::bindNull(int index) { check(sqlite3_bind_null(stmt_, index)); }
void Statement::bind(int index, std::int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
void Statement::bind(int index, double value) { check(sqlite3_bind_double(stmt_, index, value)); }
void Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may go out of scope right after the
  // call. The same holds for bindBlob.
  check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void Statement::bindBlob(int index, std::string_view bytes) {
  check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}
void Statement::bind(std::string_view name, std::int64_t value) { bind(indexOf(name), value); }
void Statement::bind(std::string_view name, std::string_view text) { bind(indexOf(name), text); }

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqlError(sqlite3_errmsg(db_));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // After both calls the statement runs again from the start with every parameter NULL, so a value
  // left over from the previous run cannot be reused by mistake.
  sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::columnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

std::string Statement::declaredType(int column) const {
  const char* type = sqlite3_column_decltype(stmt_, column);
  return type ? type : "";
}

Statement::Type Statement::type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Real;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
  }
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
  // Asking for the blob and then its byte count reads text and blob columns as raw bytes without
  // converting them. A NULL or empty value gives a null pointer and an empty string.
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

Connection::Connection(const std::filesystem::path& file) {
  const int rc = sqlite3_open_v2(file.string().c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still allocate a handle that holds the message and must be closed. The
    // handle is null only when SQLite could not allocate one.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw SqlError("cannot open " + file.string() + ": " + message);
  }
  // With this timeout a locked database is retried for up to 10 seconds before the call fails as
  // busy.
  sqlite3_busy_timeout(db_, 10000);
  sqlite3_extended_result_codes(db_, 1);
  execScript("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::execScript(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw SqlError(message);
  }
}

std::int64_t Connection::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

Transaction::Transaction(Connection& connection) : connection_(connection) {
  // IMMEDIATE takes the write lock at once, so waiting on other pooled connections happens here,
  // under the busy timeout, and not at the first write.
  connection_.execScript("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  // done_ is set only after COMMIT succeeds, so a commit that throws still leaves this rollback to
  // run. Errors are swallowed because a destructor must not throw.
  if (done_) return;
  try {
    connection_.execScript("ROLLBACK");
  } catch (const SqlError&) {
  }
}

void Transaction::commit() {
  connection_.execScript("COMMIT");
  done_ = true;
}

ConnectionPool::Lease::~Lease() {
  // A Lease that was moved from holds no connection and has nothing to give back. The pool must
  // outlive every Lease it hands out.
  if (!connection_) return;
  std::lock_guard lock(pool_->mutex_);
  pool_->free_.push_back(std::move(connection_));
}

ConnectionPool::Lease ConnectionPool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      auto connection = std::move(free_.back());
      free_.pop_back();
      return Lease(*this, std::move(connection));
    }
  }
  return Lease(*this, std::make_unique<Connection>(file_));
}

}  // namespace ostrel::demo
