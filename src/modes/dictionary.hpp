#pragma once
// The user's dictionary: words and phrases that transcription should get
// right, in the `dictionary` table of data.db. Each operation opens its own
// connection to data.db in `config_dir`; every change marks its row 'pending'
// for sync, and a deletion is soft (the row stays, hidden, so that sync can
// push it). A failed operation leaves the table as it was; its error is the
// message shown to the user, or the database's own text.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "history/entry_queries.hpp"

namespace dikto::modes {

// The live terms, oldest first, without the product's name.
Result<std::vector<history::DictionaryEntry>> get_dictionary_entries(const std::filesystem::path& config_dir);

// Stores the trimmed term as a new row (a random UUID, created and updated
// now); answers its id. Errors: "Term cannot be empty", "That word or phrase
// is already in your dictionary" (ASCII case ignored; the product's name is
// always there).
Result<std::string> add_dictionary_entry(const std::filesystem::path& config_dir, std::string_view term,
                                         const time::Clock& clock);

// Renames a live row to the trimmed term (its own term in another case is
// allowed). Errors: "Term cannot be empty", the duplicate message (checked
// first), "Dictionary entry not found".
Status update_dictionary_entry(const std::filesystem::path& config_dir, std::string_view id, std::string_view term,
                               const time::Clock& clock);

// Marks a live row deleted. Error: "Dictionary entry not found".
Status delete_dictionary_entry(const std::filesystem::path& config_dir, std::string_view id,
                               const time::Clock& clock);

// Whether a replacement rule's pattern can be saved: not blank, and, as a
// regular expression, buildable by the formatting pass's engine. Errors:
// "Word or phrase cannot be empty", "Invalid pattern: " and the engine's text.
Status validate_replacement_pattern(std::string_view pattern, bool is_regex);

}  // namespace dikto::modes
