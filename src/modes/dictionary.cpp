/*
 * Implements the dictionary operations on the `dictionary` table. Each opens data.db through
 * history::open_db and returns at the first failed step. Adding and renaming both trim the term,
 * refuse an empty one and call history::dictionary_term_exists before writing, so the duplicate
 * rule is enforced in code rather than by the SQL statement. Renaming and deleting touch only live
 * rows, and both use change_one_row to turn an unmatched id into the not-found error.
 */
#include "modes/dictionary.hpp"

#include "config/settings_change.hpp"
#include "core/encoding.hpp"
#include "core/text.hpp"
#include "history/database.hpp"
#include "modes/formatting/user_patterns.hpp"

namespace dikto::modes {
namespace {

constexpr std::string_view kDuplicateTerm = "That word or phrase is already in your dictionary";
constexpr std::string_view kEntryNotFound = "Dictionary entry not found";

// Runs a statement that changes at most one live row; "Dictionary entry not
// found" when it changed none.
Status change_one_row(db::Statement& statement, db::Connection& conn) {
  // The change count is read right after the run, with nothing else run on the connection in
  // between.
  if (Status ran = statement.run(); !ran) return ran;
  if (conn.changes() == 0) return fail(std::string(kEntryNotFound));
  return ok();
}

}  // namespace

Result<std::vector<history::DictionaryEntry>> get_dictionary_entries(const std::filesystem::path& config_dir) {
  auto conn = history::open_db(config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return history::list_dictionary_entries(*conn);
}

Result<std::string> add_dictionary_entry(const std::filesystem::path& config_dir, std::string_view term,
                                         const time::Clock& clock) {
  const std::string_view trimmed = text::trim(term);
  // Trimming comes first, so "  " is rejected as empty and " word " is stored as "word".
  if (trimmed.empty()) return fail("Term cannot be empty");
  auto conn = history::open_db(config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto exists = history::dictionary_term_exists(*conn, trimmed);
  if (!exists) return std::unexpected(std::move(exists.error()));
  // The duplicate check runs before the UUID is made, so a duplicate never uses an id or touches
  // the table.
  if (*exists) return fail(std::string(kDuplicateTerm));

  auto id = encoding::uuid_v4();
  if (!id) return std::unexpected(std::move(id.error()));
  // ?3 is used twice, so created_at and updated_at get the same timestamp.
  auto insert = conn->prepare(
      "INSERT INTO dictionary (id, term, created_at, updated_at, sync_status, deleted_at) "
      "VALUES (?1, ?2, ?3, ?3, 'pending', NULL)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  insert->bind(1, *id).bind(2, trimmed).bind(3, config::settings_timestamp(clock));
  if (Status ran = insert->run(); !ran) return std::unexpected(std::move(ran.error()));
  return std::move(*id);
}

Status update_dictionary_entry(const std::filesystem::path& config_dir, std::string_view id, std::string_view term,
                               const time::Clock& clock) {
  const std::string_view trimmed = text::trim(term);
  if (trimmed.empty()) return fail("Term cannot be empty");
  auto conn = history::open_db(config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Passing the entry's own id keeps its current term from counting as a duplicate, which lets a
  // term be renamed to itself in another case.
  auto exists = history::dictionary_term_exists(*conn, trimmed, id);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return fail(std::string(kDuplicateTerm));

  // `deleted_at IS NULL` leaves soft-deleted rows out, so renaming a deleted id ends in
  // "Dictionary entry not found".
  auto update = conn->prepare(
      "UPDATE dictionary SET term = ?1, updated_at = ?2, sync_status = 'pending' WHERE id = ?3 AND deleted_at IS NULL");
  if (!update) return std::unexpected(std::move(update.error()));
  update->bind(1, trimmed).bind(2, config::settings_timestamp(clock)).bind(3, id);
  return change_one_row(*update, *conn);
}

Status delete_dictionary_entry(const std::filesystem::path& config_dir, std::string_view id,
                               const time::Clock& clock) {
  auto conn = history::open_db(config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Deletion only sets deleted_at, with updated_at equal to it, and only on a live row. Deleting
  // the same id a second time gives the not-found error.
  auto remove = conn->prepare(
      "UPDATE dictionary SET deleted_at = ?1, updated_at = ?1, sync_status = 'pending' WHERE id = ?2 AND deleted_at IS "
      "NULL");
  if (!remove) return std::unexpected(std::move(remove.error()));
  remove->bind(1, config::settings_timestamp(clock)).bind(2, id);
  return change_one_row(*remove, *conn);
}

Status validate_replacement_pattern(std::string_view pattern, bool is_regex) {
  const std::string_view trimmed = text::trim(pattern);
  if (trimmed.empty()) return fail("Word or phrase cannot be empty");
  if (is_regex) {
    // A plain pattern only has to be non-blank. A regex is built once to show that it compiles,
    // and the built pattern is then discarded.
    if (auto built = formatting::user_pattern(trimmed); !built) return fail("Invalid pattern: ", built.error());
  }
  return ok();
}

}  // namespace dikto::modes
