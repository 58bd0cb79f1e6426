#pragma once
// Read-only queries over the tables entries and dictionary: a page of entries
// of one type, the live dictionary terms and the dictionary's duplicate check.

#include <cstdint>
#include <optional>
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

}  // namespace dikto::history
