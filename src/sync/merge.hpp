#pragma once
// The merge of pulled records into a working copy of the settings and into
// data.db. Items are applied in bucket order (modes, commands, settings,
// provider keys, entries, dictionary; other buckets are skipped), within a
// bucket oldest first; each bucket decides by its own rule whether the pulled
// version replaces, joins or loses to the local one. The first failing item
// ends the merge with its text: the caller then drops the settings copy
// unsaved, while rows written before it stay (no transaction). The merge
// never saves the settings and emits nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "sync/records.hpp"

namespace dikto::sync::merge {

// The operating system of this build, for the auto-activation rules that a
// pulled mode carries.
inline constexpr config::AutoActivateOs kThisPlatform = config::AutoActivateOs::linux;

// The built-in commands whose pulled deletion is remembered even when no
// local command carries the id.
inline constexpr std::string_view kRemovableBuiltinCommandIds[] = {
    "builtin-open-url",       "builtin-summarize",       "builtin-ask-dikto",
    "builtin-save-note",      "builtin-web-search",      "builtin-ask-google",
    "builtin-site-search",    "builtin-press-enter",     "builtin-quick-edits",
    "builtin-edit-selection", "builtin-copy-clipboard",  "builtin-translate-selection",
};

// Applies every pulled item (the caller's list keeps its order). `secret` is
// the account's sync secret, possibly empty: then a newer provider-keys
// envelope fails the merge with "decrypt_failed".
Status apply_pulled_items(db::Connection& conn, config::AppConfig& settings, const std::vector<PullItem>& items,
                          std::string_view secret);

// --- the bucket handlers -----------------------------------------------------

// Modes: a deletion removes the mode (never "default" or "voice"); a pulled
// base mode ("default", "voice") only fills the global models and languages;
// another mode lifts its choices into unset globals, loses them itself, and
// replaces the local mode unless it is older, its auto-activation rules
// joined with the local ones.
Status merge_modes(config::AppConfig& settings, const PullItem& item);
// Voice commands: a deletion removes the command and remembers removed
// built-ins; a pulled command replaces the local one unless it is older, or
// is appended; "builtin-spoken-punctuation" is retired instead.
Status merge_commands(config::AppConfig& settings, const PullItem& item);
// The settings blob, when newer (as text) than the last one merged and than
// a settings change here still to be pushed (`sync_settings_rev` while
// `sync_config_dirty`); before any blob was merged, whatever its time.
Status apply_settings_blob(config::AppConfig& settings, const PullItem& item);
// The sealed provider keys, by the blob's rule against the last ones merged;
// an empty pulled map keeps a non-empty local one.
Status apply_provider_keys_pull(config::AppConfig& settings, const PullItem& item, std::string_view secret);
// Notes, tasks and snippets; a pulled task becomes a note. A local entry as
// new or newer stays, and so does a deletion here that is still to be pushed
// and as new or newer (a newer pulled entry forgets it).
Status apply_entry_pull(db::Connection& conn, const PullItem& item);

// The rules of `first`, then those of `second` whose operating system none
// of `first` names (`fallback` alone when `first` is empty).
std::vector<config::AutoActivateRule> merge_auto_activate_rules(const std::vector<config::AutoActivateRule>& first,
                                                                const std::vector<config::AutoActivateRule>& second,
                                                                config::AutoActivateOs fallback);

// The dictionary's statements, prepared on first use and reused for every
// term of one merge.
class DictionaryStatements {
 public:
  explicit DictionaryStatements(db::Connection& conn) : conn_(conn) {}
  db::Statement* remove();
  db::Statement* lookup();
  db::Statement* upsert();
  const std::string& error() const { return error_; }

 private:
  db::Statement* prepared(std::optional<db::Statement>& slot, std::string_view sql);
  db::Connection& conn_;
  std::optional<db::Statement> remove_, lookup_, upsert_;
  std::string error_;
};

// "DELETE FROM dictionary WHERE id = ?1".
Status delete_dictionary_row(DictionaryStatements& statements, std::string_view id);
// The `updated_at` of the term's row, deleted or not; none without a row.
Result<std::optional<std::string>> local_dictionary_updated_at(DictionaryStatements& statements,
                                                               std::string_view id);
// A pulled term: a deletion (or a payload with `deleted_at`) removes the row;
// a live term is written as synced unless the local row, live or deleted, is
// as new or newer.
Status apply_dictionary_pull(DictionaryStatements& statements, const PullItem& item);

}  // namespace dikto::sync::merge
