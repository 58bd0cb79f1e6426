#include "history/entry_queries.hpp"

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"
#include "history/entry_store.hpp"

namespace dikto::history {
namespace {

constexpr std::string_view kActive = "deleted_at IS NULL AND archived_at IS NULL";
constexpr std::string_view kArchived = "deleted_at IS NULL AND archived_at IS NOT NULL";
constexpr std::string_view kTrash = "deleted_at IS NOT NULL";

constexpr std::string_view kProductName = "Dikto";

const json::RecordDef<DictionaryEntry>& dictionary_entry_def() {
  using R = DictionaryEntry;
  static const json::RecordDef<R> def{"DictionaryEntry", {
      json::field<&R::id, json::StringCodec>("id"),
      json::field<&R::term, json::StringCodec>("term"),
      json::field<&R::created_at, json::StringCodec>("created_at"),
  }};
  return def;
}

std::string_view scope_condition(const std::optional<std::string>& scope) {
  if (scope && *scope == "trash") return kTrash;
  if (scope && *scope == "archived") return kArchived;
  return kActive;
}

}  // namespace

Result<std::vector<Entry>> get_entries_by_type(db::Connection& conn, std::string_view entry_type,
                                               const std::optional<std::string>& scope, std::int64_t limit,
                                               std::int64_t offset) {
  std::string sql(kEntrySelect);
  sql += " FROM entries WHERE entry_type = ?1";
  if (entry_type == "note" || entry_type == "task") {
    sql += " AND ";
    sql += scope_condition(scope);
    sql += entry_type == "note" ? " ORDER BY is_pinned DESC, note_order ASC, updated_at DESC"
                                : " ORDER BY note_order ASC, updated_at DESC";
  } else {
    sql += " ORDER BY updated_at DESC";
  }
  sql += " LIMIT ?2 OFFSET ?3";
  auto select = conn.prepare(sql);
  if (!select) return std::unexpected(std::move(select.error()));
  select->bind(1, entry_type).bind(2, limit).bind(3, offset);
  return read_entries(*select);
}

Result<std::vector<DictionaryEntry>> list_dictionary_entries(db::Connection& conn) {
  auto select = conn.prepare(
      "SELECT id, term, created_at FROM dictionary WHERE deleted_at IS NULL AND LOWER(TRIM(term)) != LOWER(?1) "
      "ORDER BY created_at ASC");
  if (!select) return std::unexpected(std::move(select.error()));
  select->bind(1, kProductName);
  std::vector<DictionaryEntry> rows;
  while (true) {
    auto row = select->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    rows.push_back({std::string(select->column_text(0)), std::string(select->column_text(1)),
                    std::string(select->column_text(2))});
  }
  return rows;
}

std::string dictionary_entries_json(const std::vector<DictionaryEntry>& entries) {
  using Codec = json::ListCodec<json::RecordCodec<DictionaryEntry, &dictionary_entry_def>>;
  return json::write_text<Codec>(entries, json::Layout::Compact);
}

Result<bool> dictionary_term_exists(db::Connection& conn, std::string_view term,
                                    std::optional<std::string_view> excluded_id) {
  if (text::equals_ascii_ci(text::trim(term), kProductName)) return true;
  auto select = conn.prepare(
      excluded_id ? "SELECT EXISTS(SELECT 1 FROM dictionary WHERE deleted_at IS NULL AND LOWER(term) = LOWER(?1) "
                    "AND id != ?2)"
                  : "SELECT EXISTS(SELECT 1 FROM dictionary WHERE deleted_at IS NULL AND LOWER(term) = LOWER(?1))");
  if (!select) return std::unexpected(std::move(select.error()));
  select->bind(1, term);
  if (excluded_id) select->bind(2, *excluded_id);
  auto row = select->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row && select->column_int64(0) != 0;
}

}  // namespace dikto::history
