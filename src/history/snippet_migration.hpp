#pragma once
// Moving the settings' text snippets into the entries table once, and the
// number of stored entries of each type.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings_records.hpp"
#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace dikto::history {

// Inserts one snippet entry (with its vector row) per settings snippet into
// data.db of `dir`, all sharing one created_at, in one transaction. Answers
// false without touching anything when the list is empty or the database
// already holds a snippet entry (live, archived or trashed); true once all are
// inserted. A failure leaves none inserted, so the next start tries again.
Result<bool> migrate_snippets_from_config(const std::filesystem::path& dir,
                                          const std::vector<config::Snippet>& snippets,
                                          const time::Clock& clock = time::system_clock());

// Rows of each entry type, archived and trashed ones included.
struct WorkspaceEntryCounts {
  std::int64_t note = 0;
  std::int64_t task = 0;
  std::int64_t snippet = 0;
  std::int64_t history = 0;
  friend bool operator==(const WorkspaceEntryCounts&, const WorkspaceEntryCounts&) = default;
};

Result<WorkspaceEntryCounts> count_entries_by_type(db::Connection& conn);

// {"note":..,"task":..,"snippet":..,"history":..}
std::string workspace_entry_counts_json(const WorkspaceEntryCounts& counts);

}  // namespace dikto::history
