#pragma once
// The application's database file, data.db in the configuration folder.
// Every database operation opens its own connection with open_db(), uses it on
// one thread and drops it; there is no pool.

#include <filesystem>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"

namespace dikto::history {

using db::Connection;
using db::Statement;

inline constexpr int kBusyTimeoutMs = 2500;

// Opens data.db in the configuration folder (created when missing), with
// sqlite-vec registered and the schema created or upgraded. The schema step
// runs once per file and process (again when the file was replaced); a
// concurrent first open waits for it and then runs no schema statement.
// Errors carry SQLite's (or the configuration folder's) message unchanged.
Result<Connection> open_db();

// The path open_db() opens: config_dir()/data.db.
Result<std::filesystem::path> database_path();

namespace detail {
// How many times the schema step has run in this process (for tests).
int schema_step_runs();
}  // namespace detail

}  // namespace dikto::history
