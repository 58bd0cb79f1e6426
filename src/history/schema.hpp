#pragma once
// The layout of data.db and the re-runnable step that creates or upgrades it.
// Used by open_db() only.

#include "core/db/sqlite.hpp"
#include "core/result.hpp"

namespace dikto::history::detail {

// Creates every table, adds missing columns and runs the one-time data
// migrations, all in one IMMEDIATE transaction (so that another process
// opening the same file at the same moment waits instead of failing half-way).
// A file that needs no change is only read: no write lock is taken.
Status run_schema_step(db::Connection& conn);

}  // namespace dikto::history::detail
