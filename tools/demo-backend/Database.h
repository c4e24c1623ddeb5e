// A thin layer over SQLite's C API: connections, prepared statements with bound parameters,
// transactions and a small pool that lends one connection to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel::demo {

class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Parameters count from 1. Named parameters (":NAME") report their name without the colon.
  int parameterCount() const;
  std::string parameterName(int index) const;
  void bindNull(int index);
  void bind(int index, std::int64_t value);
  void bind(int index, double value);
  void bind(int index, std::string_view text);
  void bindBlob(int index, std::string_view bytes);
  void bind(std::string_view name, std::int64_t value);
  void bind(std::string_view name, std::string_view text);

  // True while there is a row to read; false once the statement is done.
  bool step();
  void reset();

  int columnCount() const;
  std::string columnName(int column) const;
  // The declared type of a column taken straight from a table; empty for expressions.
  std::string declaredType(int column) const;
  enum class Type { Integer, Real, Text, Blob, Null };
  Type type(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;  // also the bytes of a blob

 private:
  int indexOf(std::string_view name) const;
  void check(int rc) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  explicit Connection(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a script of our own (schema, catalogue); never for text from outside.
  void execScript(const std::string& sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  std::int64_t lastInsertId() const;

 private:
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction; rolled back unless commit() was called.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool done_ = false;
};

class ConnectionPool {
 public:
  explicit ConnectionPool(std::filesystem::path file) : file_(std::move(file)) {}

  class Lease {
   public:
    Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
        : pool_(&pool), connection_(std::move(connection)) {}
    ~Lease();
    Lease(Lease&&) = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  // A free connection, or a new one when all are lent out.
  Lease acquire();

 private:
  std::filesystem::path file_;
  std::mutex mutex_;  // guards free_
  std::vector<std::unique_ptr<Connection>> free_;
};

}  // namespace ostrel::demo
