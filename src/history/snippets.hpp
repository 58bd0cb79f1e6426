#pragma once
// Text snippets, stored as entries of type "snippet" (trigger in the title,
// expansion in the content): listing, adding and removing them, moving the
// settings' snippets into the entries table once, and the number of stored
// entries of each type.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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

// The snippet window: the 500 most recently updated snippet entries.
inline constexpr std::int64_t kSnippetWindow = 500;

// The window as [{"trigger":..,"expansion":..}], newest first (an absent
// title is the empty trigger).
Result<std::string> get_snippets_json(db::Connection& conn);

// Replaces every snippet of the window whose title equals the trimmed trigger
// (ASCII letters folded) with one new pending snippet, in one transaction: a
// failed insert keeps the old ones. Removed ones are recorded for the sync push.
Status add_snippet(db::Connection& conn, std::string_view trigger, std::string_view expansion,
                   const time::Clock& clock = time::system_clock());

// Removes the newest matching snippet of the window; whether one was removed.
Result<bool> remove_snippet(db::Connection& conn, std::string_view trigger,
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
