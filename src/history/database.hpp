#pragma once
// The application's database file, data.db in the configuration folder.
// Every database operation opens its own connection with open_db(), uses it on
// one thread and drops it; there is no pool. The folder is the caller's (the
// application state's `config_dir`), so two states never share a file.

#include <cstdint>
#include <filesystem>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"

namespace dikto::history {

using db::Connection;
using db::Statement;

inline constexpr int kBusyTimeoutMs = 2500;

// Opens data.db in the configuration folder `dir` (the file is created when
// missing, the folder is not), with sqlite-vec registered and the schema
// created or upgraded. The schema step runs once per file and process (again
// when the file was replaced); a concurrent first open waits for it and then
// runs no schema statement. Errors carry SQLite's message unchanged.
Result<Connection> open_db(const std::filesystem::path& dir);

// The path open_db() opens: dir/data.db, absolute and normalised.
Result<std::filesystem::path> database_path(const std::filesystem::path& dir);

// The first column of the first row of `sql` as an integer (0 without a row).
Result<std::int64_t> count_rows(Connection& conn, const char* sql);

// Runs `work` in one transaction: everything it wrote, or nothing.
template <class F>
Status in_transaction(Connection& conn, F work) {
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return begun;
  Status done = work();
  if (done) done = conn.exec("COMMIT");
  if (!done) (void)conn.exec("ROLLBACK");
  return done;
}

namespace detail {
// How many times the schema step has run in this process (for tests).
int schema_step_runs();
}  // namespace detail

}  // namespace dikto::history
