#pragma once
// Read-only queries over the tables entries, dictionary and
// sync_pending_deletes: notes and tasks for the front end, the live dictionary
// terms and the dictionary's duplicate check, and the pending changes that the
// sync push sends. Each is one statement on the caller's connection; the first
// failing row ends it with SQLite's message and no partial list.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "history/entry.hpp"

namespace dikto::history {

// A page of entries of one type. Notes and tasks are filtered by the scope
// (absent or any other text: "active"; "archived"; "trash", compared
// exactly); notes list pinned first, then by note_order, then newest update;
// tasks by note_order, then newest update. Any other type ("snippet",
// "history") ignores the scope, lists deleted and archived entries too, and
// orders by the newest update first.
Result<std::vector<Entry>> get_entries_by_type(db::Connection& conn, std::string_view entry_type,
                                               const std::optional<std::string>& scope, std::int64_t limit,
                                               std::int64_t offset);

// Notes with a reminder and open tasks with a reminder or a due date, archived
// ones included, deleted ones and completed tasks left out; the soonest first
// (a task by its reminder, else its due date).
Result<std::vector<Entry>> get_entries_with_reminder(db::Connection& conn, std::int64_t limit, std::int64_t offset);

// Notes in each scope; a deleted note counts in `trash` only.
struct NoteScopeCounts {
  std::int64_t active = 0;
  std::int64_t archived = 0;
  std::int64_t trash = 0;
  friend bool operator==(const NoteScopeCounts&, const NoteScopeCounts&) = default;
};
Result<NoteScopeCounts> get_note_scope_counts(db::Connection& conn);
// {"active":..,"archived":..,"trash":..}
std::string note_scope_counts_json(const NoteScopeCounts& counts);

// Live notes (archived included) whose reminder lies in [start, end), compared
// as text, soonest first.
Result<std::vector<Entry>> get_reminders_due_between(db::Connection& conn, std::string_view start,
                                                     std::string_view end, std::int64_t limit);

// Notes of the scope whose title or content is LIKE "%query%" (the query is
// not escaped: % and _ stay wildcards), and, for a non-empty label, whose tags
// hold exactly that label. Pinned first, then note_order, then newest update.
Result<std::vector<Entry>> search_notes(db::Connection& conn, const std::optional<std::string>& query,
                                        const std::optional<std::string>& label, std::string_view scope,
                                        std::int64_t limit, std::int64_t offset);

// The distinct labels of the notes in the scope (absent: active; any text
// other than the three scope names: every note), sorted by their bytes.
Result<std::vector<std::string>> get_note_labels(db::Connection& conn, const std::optional<std::string>& scope);

struct DictionaryEntry {
  std::string id;
  std::string term;
  std::string created_at;
  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

// The dictionary rows not deleted, oldest first, leaving out a term that is
// the product's name ("Dikto" between spaces, in any ASCII letter case).
Result<std::vector<DictionaryEntry>> list_dictionary_entries(db::Connection& conn);

// {"id": ..., "term": ..., "created_at": ...} for each entry, in a JSON array.
std::string dictionary_entries_json(const std::vector<DictionaryEntry>& entries);

// A live row holds `term` as given (ASCII case ignored, stored terms not
// trimmed), leaving out the row `excluded_id`. The product's name ("Dikto"
// between white space, any ASCII case) is always present, without a query.
Result<bool> dictionary_term_exists(db::Connection& conn, std::string_view term,
                                    std::optional<std::string_view> excluded_id = std::nullopt);

struct PendingDictionaryRow {
  std::string id;
  std::string term;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
  friend bool operator==(const PendingDictionaryRow&, const PendingDictionaryRow&) = default;
};

// Every dictionary row, live or soft-deleted, changed since the last push.
Result<std::vector<PendingDictionaryRow>> get_pending_dictionary_entries(db::Connection& conn);

// The pending notes, tasks and snippets, least recently updated first.
Result<std::vector<Entry>> get_pending_sync_entries(db::Connection& conn);

// The same rows, in the same order, in pages of at most `page_size`: each
// page goes to `take` before the next is read, and its entries are then
// overwritten, so a long queue is never held whole. One read transaction
// covers all pages. The first unreadable row or failed `take` ends the read
// with its error.
Status read_pending_sync_entries(db::Connection& conn, std::size_t page_size,
                                 const std::function<Status(std::span<Entry> page)>& take);

struct PendingDelete {
  std::string id;
  std::string updated_at;
  friend bool operator==(const PendingDelete&, const PendingDelete&) = default;
};

// The deletions waiting for the push, oldest first.
Result<std::vector<PendingDelete>> get_pending_deletes(db::Connection& conn);

}  // namespace dikto::history
