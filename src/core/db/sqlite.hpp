#pragma once
// A thin owner of SQLite connections and statements. Errors carry SQLite's own
// message text unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace dikto::db {

class Statement;

// One connection, owned by whoever opened it, used by one thread at a time.
// Dropping it closes it.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : h_(handle) {}
  ~Connection();
  Connection(Connection&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens `path` with the given SQLite open flags (default file-system layer).
  static Result<Connection> open(const std::string& path, int flags);

  sqlite3* handle() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

  // Runs a batch of statements without parameters, stopping at the first failure.
  Status exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  std::int64_t changes() const;
  std::string last_error() const;

 private:
  sqlite3* h_ = nullptr;
};

// Storage class of a result column.
enum class ColumnType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };
std::string_view column_type_name(ColumnType t);  // "integer", "real", "text", "blob", "null"

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  ~Statement();
  Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1. Text is copied by SQLite; bytes that are
  // not UTF-8 are bound as U+FFFD (every stored text reads back).
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  // Bytes stored as a BLOB, unchanged.
  Statement& bind_blob(int index, std::string_view bytes);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // The first failing bind is reported by the next step().
  Status bind_status() const;

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Steps to the end; the statement must yield no row it cares about.
  Status run();
  // Back to the start, with every parameter unbound, for another run.
  void reset();

  int column_count() const;
  ColumnType column_type(int col) const;
  std::int64_t column_int64(int col) const;
  double column_double(int col) const;
  // The column's text as SQLite holds it (UTF-8 bytes, not checked).
  std::string_view column_text(int col) const;
  // The column's bytes (a BLOB as stored; other classes as SQLite converts them).
  std::string_view column_blob(int col) const;
  std::string column_name(int col) const;

  sqlite3_stmt* handle() const { return st_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  int bind_rc_ = 0;
};

}  // namespace dikto::db
