/*
 * Owns SQLite handles with move-only wrappers: a Connection closes its handle and a Statement
 * finalizes its own, both on destruction and when another object is moved over them. Binding keeps
 * only the first failing bind code in bind_rc_, and step() refuses to run while that code is set,
 * so a whole chain of binds is checked once. reset() clears the bindings and that stored code
 * together, so the statement can be run again.
 */
#include "core/db/sqlite.hpp"

#include <sqlite3.h>

#include "core/text.hpp"

namespace dikto::db {

Connection::~Connection() {
  // sqlite3_close_v2 lets the connection linger until any statements still open on it are
  // finalized, so the order of destruction between the two classes does not matter.
  if (h_) sqlite3_close_v2(h_);
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // The current handle is closed before the other's is taken; a self-move changes nothing.
    if (h_) sqlite3_close_v2(h_);
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still allocate a handle that carries the error message; it is read before
    // that handle is closed, otherwise only the code's generic text is available.
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    if (h) sqlite3_close_v2(h);
    return fail(std::move(msg));
  }
  return Connection(h);
}

Status Connection::exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(h_, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return ok();
  std::string msg = err ? err : sqlite3_errstr(rc);
  // sqlite3_free does nothing on null, so this runs whether or not SQLite set a message.
  sqlite3_free(err);
  return fail(std::move(msg));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    // Finalizing a null statement does nothing, so this line needs no check of st.
    sqlite3_finalize(st);
    return fail(last_error());
  }
  return Statement(h_, st);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(h_); }

std::string Connection::last_error() const { return h_ ? sqlite3_errmsg(h_) : "no connection"; }

std::string_view column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return "integer";
    case ColumnType::Float: return "real";
    case ColumnType::Text: return "text";
    case ColumnType::Blob: return "blob";
    case ColumnType::Null: return "null";
  }
  // Reached only for a value outside the five enumerators, such as one cast from an unexpected
  // integer.
  return "unknown";
}

Statement::~Statement() {
  if (st_) sqlite3_finalize(st_);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    db_ = o.db_;
    st_ = o.st_;
    bind_rc_ = o.bind_rc_;
    o.st_ = nullptr;
  }
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  int rc = sqlite3_bind_null(st_, index);
  // Only the first failing code is kept; later binds cannot overwrite it, so bind_status reports
  // the earliest error.
  if (bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // A column declared TEXT holds UTF-8: stray bytes are stored as U+FFFD, so
  // that one bad value can never make the rows that hold it unreadable.
  std::string repaired;
  if (!text::validate_utf8(text)) {
    repaired = text::from_utf8_lossy(text);
    text = repaired;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so repaired may be destroyed when this
  // function returns.
  int rc = sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  // A null pointer would bind NULL, not an empty blob.
  int rc = bytes.empty() ? sqlite3_bind_zeroblob(st_, index, 0)
                         : sqlite3_bind_blob64(st_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(st_, index, value);
  if (bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Status Statement::bind_status() const {
  if (bind_rc_ == SQLITE_OK) return ok();
  // The text is SQLite's generic description of the stored code, not a connection message.
  return fail(sqlite3_errstr(bind_rc_));
}

Result<bool> Statement::step() {
  // A failed bind stops the statement before it executes, so a partly bound statement never runs.
  if (auto st = bind_status(); !st) return std::unexpected(st.error());
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Step errors are recorded on the connection, so the detailed message is read from db_.
  return fail(sqlite3_errmsg(db_));
}

Status Statement::run() {
  // Any rows the statement yields are stepped past and discarded.
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return ok();
  }
}

void Statement::reset() {
  sqlite3_reset(st_);
  // sqlite3_reset alone keeps the bound values; clearing them as well means a parameter left
  // unbound in the next run reads as NULL, not as the previous value.
  sqlite3_clear_bindings(st_);
  bind_rc_ = SQLITE_OK;
}

int Statement::column_count() const { return sqlite3_column_count(st_); }

ColumnType Statement::column_type(int col) const {
  // The enum values 1 to 5 match SQLite's storage-class codes, so the cast maps them directly.
  return static_cast<ColumnType>(sqlite3_column_type(st_, col));
}

std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(st_, col); }

double Statement::column_double(int col) const { return sqlite3_column_double(st_, col); }

std::string_view Statement::column_text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  // A NULL column gives a null pointer, returned as an empty view. Views point into SQLite's
  // memory and stay valid only until the next step, reset or finalize.
  if (!p) return {};
  // The byte count is taken after the text call, so it measures the text in the form just
  // returned.
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(st_, col))};
}

std::string_view Statement::column_blob(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(st_, col));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(st_, col))};
}

std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(st_, col);
  return n ? n : "";
}

}  // namespace dikto::db
