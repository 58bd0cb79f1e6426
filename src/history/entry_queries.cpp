/*
 * Builds SQL text for each read, prepares it on the given connection, binds parameters by number,
 * and turns rows into entries through read_entries or into small row structs through read_rows and
 * ColumnReader. The active, archived and trash filters come from three fixed condition strings
 * chosen by scope_condition. Pending-sync reads run in two passes inside one savepoint: first the
 * ordered row ids, then each row by id, in pages handed to a callback. JSON output for counts and
 * dictionary rows comes from record definitions held in function-local statics.
 */
#include "history/entry_queries.hpp"

#include <algorithm>
#include <utility>

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"
#include "history/column_reader.hpp"
#include "history/entry_store.hpp"

namespace dikto::history {
namespace {

// The three scopes do not overlap. Deleted wins over archived, so a note that is both archived and
// deleted counts as trash only.
constexpr std::string_view kActive = "deleted_at IS NULL AND archived_at IS NULL";
constexpr std::string_view kArchived = "deleted_at IS NULL AND archived_at IS NOT NULL";
constexpr std::string_view kTrash = "deleted_at IS NOT NULL";

constexpr std::string_view kProductName = "Dikto";

const json::RecordDef<DictionaryEntry>& dictionary_entry_def() {
  using R = DictionaryEntry;
  // Built once on the first call and reused by every later write. The keys follow the field order
  // given here.
  static const json::RecordDef<R> def{"DictionaryEntry", {
      json::field<&R::id, json::StringCodec>("id"),
      json::field<&R::term, json::StringCodec>("term"),
      json::field<&R::created_at, json::StringCodec>("created_at"),
  }};
  return def;
}

const json::RecordDef<NoteScopeCounts>& note_scope_counts_def() {
  using R = NoteScopeCounts;
  static const json::RecordDef<R> def{"NoteScopeCounts", {
      json::field<&R::active, json::IntCodec<std::int64_t>>("active"),
      json::field<&R::archived, json::IntCodec<std::int64_t>>("archived"),
      json::field<&R::trash, json::IntCodec<std::int64_t>>("trash"),
  }};
  return def;
}

// Prepares a statement with no parameters and reads every row. A prepare failure returns SQLite's
// error.
Result<std::vector<Entry>> select_entries(db::Connection& conn, std::string_view sql) {
  auto select = conn.prepare(sql);
  if (!select) return std::unexpected(std::move(select.error()));
  return read_entries(*select);
}

// Only the exact texts "trash" and "archived" change the filter. Absent, "active", "Trash" or any
// other text all give the active condition.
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
  // Only notes and tasks get a scope filter and note_order ordering. Other types keep every row,
  // deleted and archived ones included.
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

Result<std::vector<Entry>> get_entries_with_reminder(db::Connection& conn, std::int64_t limit, std::int64_t offset) {
  std::string sql(kEntrySelect);
  // A task's sort key is its reminder, else its due date, and a NULL is_completed counts as open.
  // Example: a task due at 09:00 with no reminder sorts before a note reminding at 10:00.
  sql +=
      " FROM entries WHERE (entry_type = 'note' AND reminder_at IS NOT NULL AND deleted_at IS NULL) OR "
      "(entry_type = 'task' AND deleted_at IS NULL AND COALESCE(is_completed, 0) = 0 AND "
      "(reminder_at IS NOT NULL OR due_date IS NOT NULL)) "
      "ORDER BY CASE entry_type WHEN 'task' THEN COALESCE(reminder_at, due_date) ELSE reminder_at END ASC "
      "LIMIT ?1 OFFSET ?2";
  auto select = conn.prepare(sql);
  if (!select) return std::unexpected(std::move(select.error()));
  select->bind(1, limit).bind(2, offset);
  return read_entries(*select);
}

Result<NoteScopeCounts> get_note_scope_counts(db::Connection& conn) {
  // Three scalar subqueries in one SELECT yield exactly one row, so a single step reads all three
  // counts.
  auto select = conn.prepare(
      "SELECT (SELECT COUNT(*) FROM entries WHERE entry_type = 'note' AND deleted_at IS NULL AND archived_at IS NULL), "
      "(SELECT COUNT(*) FROM entries WHERE entry_type = 'note' AND deleted_at IS NULL AND archived_at IS NOT NULL), "
      "(SELECT COUNT(*) FROM entries WHERE entry_type = 'note' AND deleted_at IS NOT NULL)");
  if (!select) return std::unexpected(std::move(select.error()));
  auto row = select->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return NoteScopeCounts{select->column_int64(0), select->column_int64(1), select->column_int64(2)};
}

std::string note_scope_counts_json(const NoteScopeCounts& counts) {
  return json::write_text<json::RecordCodec<NoteScopeCounts, &note_scope_counts_def>>(counts, json::Layout::Compact);
}

Result<std::vector<Entry>> get_reminders_due_between(db::Connection& conn, std::string_view start,
                                                     std::string_view end, std::int64_t limit) {
  std::string sql(kEntrySelect);
  // Only notes are returned. The bounds are compared with reminder_at as text bytes, so they need
  // the same text form as the stored timestamps to select by time.
  sql +=
      " FROM entries WHERE entry_type = 'note' AND reminder_at IS NOT NULL AND deleted_at IS NULL "
      "AND reminder_at >= ?1 AND reminder_at < ?2 ORDER BY reminder_at ASC LIMIT ?3";
  auto select = conn.prepare(sql);
  if (!select) return std::unexpected(std::move(select.error()));
  select->bind(1, start).bind(2, end).bind(3, limit);
  return read_entries(*select);
}

Result<std::vector<Entry>> search_notes(db::Connection& conn, const std::optional<std::string>& query,
                                        const std::optional<std::string>& label, std::string_view scope,
                                        std::int64_t limit, std::int64_t offset) {
  // An absent query gives "%%", which matches any non-NULL title or content. A query of "ab" gives
  // "%ab%".
  const std::string pattern = "%" + query.value_or("") + "%";
  const bool by_label = label && !label->empty();
  std::string sql(kEntrySelect);
  sql += " FROM entries WHERE entry_type = 'note' AND ";
  // The string_view is copied into a std::string only to reuse scope_condition. Any text other
  // than "trash" or "archived" searches active notes.
  sql += scope_condition(std::string(scope));
  sql += " AND (title LIKE ?1 OR content LIKE ?2)";
  // json_each expands the tags array, so the label must equal one element exactly. Example: tags
  // ["work","home"] match the label "work" but not "wor".
  if (by_label) sql += " AND EXISTS (SELECT 1 FROM json_each(entries.tags) WHERE json_each.value = ?3)";
  // Placeholders shift when the label takes ?3: with a label, limit and offset are ?4 and ?5;
  // without one, they are ?3 and ?4.
  sql += by_label ? " ORDER BY is_pinned DESC, note_order ASC, updated_at DESC LIMIT ?4 OFFSET ?5"
                  : " ORDER BY is_pinned DESC, note_order ASC, updated_at DESC LIMIT ?3 OFFSET ?4";
  auto select = conn.prepare(sql);
  if (!select) return std::unexpected(std::move(select.error()));
  select->bind(1, pattern).bind(2, pattern);
  int next = 3;
  if (by_label) select->bind(next++, *label);
  // next is 4 with a label and 3 without, so limit and offset land on the numbers written in the
  // SQL above.
  select->bind(next, limit).bind(next + 1, offset);
  return read_entries(*select);
}

Result<std::vector<std::string>> get_note_labels(db::Connection& conn, const std::optional<std::string>& scope) {
  // The join with json_each yields one row per tag, and DISTINCT collapses labels shared by
  // several notes.
  std::string sql = "SELECT DISTINCT value FROM entries, json_each(entries.tags) WHERE entry_type = 'note'";
  // An absent scope does not select every note, because scope_condition then picks the active
  // filter. Only a present text outside the three names drops the filter.
  const bool everything = scope && *scope != "active" && *scope != "archived" && *scope != "trash";
  if (!everything) {
    sql += " AND ";
    sql += scope_condition(scope);
  }
  auto select = conn.prepare(sql);
  if (!select) return std::unexpected(std::move(select.error()));
  auto labels = read_rows<std::string>(*select, [](const ColumnReader& c) { return c.text(0); });
  if (!labels) return labels;
  // DISTINCT promises no order, so the labels are sorted here by byte comparison.
  std::sort(labels->begin(), labels->end());
  return labels;
}

Result<std::vector<DictionaryEntry>> list_dictionary_entries(db::Connection& conn) {
  // SQLite's TRIM strips spaces only, so " dikto " is left out, while the name surrounded by tabs
  // stays.
  auto select = conn.prepare(
      "SELECT id, term, created_at FROM dictionary WHERE deleted_at IS NULL AND LOWER(TRIM(term)) != LOWER(?1) "
      "ORDER BY created_at ASC");
  if (!select) return std::unexpected(std::move(select.error()));
  select->bind(1, kProductName);
  std::vector<DictionaryEntry> rows;
  // Steps until SQLite reports no more rows. A step error discards the rows read so far.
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
  // This check runs before any query, so "  dikto " counts as present even when the table is
  // empty.
  if (text::equals_ascii_ci(text::trim(term), kProductName)) return true;
  // The stored term is not trimmed here, unlike in list_dictionary_entries, so " foo" and "foo"
  // are different terms in this check.
  auto select = conn.prepare(
      excluded_id ? "SELECT EXISTS(SELECT 1 FROM dictionary WHERE deleted_at IS NULL AND LOWER(term) = LOWER(?1) "
                    "AND id != ?2)"
                  : "SELECT EXISTS(SELECT 1 FROM dictionary WHERE deleted_at IS NULL AND LOWER(term) = LOWER(?1))");
  if (!select) return std::unexpected(std::move(select.error()));
  select->bind(1, term);
  // ?2 exists only in the statement chosen when excluded_id is given, so it is bound only then.
  if (excluded_id) select->bind(2, *excluded_id);
  auto row = select->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // EXISTS yields 0 or 1. A missing row reads as false.
  return *row && select->column_int64(0) != 0;
}

Result<std::vector<PendingDictionaryRow>> get_pending_dictionary_entries(db::Connection& conn) {
  auto select = conn.prepare(
      "SELECT id, term, created_at, updated_at, deleted_at FROM dictionary WHERE sync_status = 'pending'");
  if (!select) return std::unexpected(std::move(select.error()));
  return read_rows<PendingDictionaryRow>(*select, [](const ColumnReader& c) -> Result<PendingDictionaryRow> {
    PendingDictionaryRow r;
    // The first four columns must be text. One unreadable value fails the whole list.
    for (auto [col, out] : {std::pair{0, &r.id}, {1, &r.term}, {2, &r.created_at}, {3, &r.updated_at}}) {
      auto v = c.text(col);
      if (!v) return std::unexpected(std::move(v.error()));
      *out = std::move(*v);
    }
    // deleted_at is NULL for a live row, so it is read as optional.
    auto deleted = c.opt_text(4);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    r.deleted_at = std::move(*deleted);
    return r;
  });
}

namespace {

// Shared by the full read and the rowid pass, so both use the same filter and order.
constexpr std::string_view kPendingSyncRows =
    " FROM entries WHERE entry_type IN ('note', 'task', 'snippet') AND sync_status = 'pending' ORDER BY updated_at ASC";

// Reads the pending rows whose row ids are `rowids`, in that order, a page at
// a time into reused slots.
Status read_pending_pages(db::Connection& conn, std::span<const std::int64_t> rowids, std::size_t page_size,
                          const std::function<Status(std::span<Entry> page)>& take) {
  // One prepared statement serves every id: it is rebound and reset after each row.
  auto fetch = conn.prepare(std::string(kEntrySelect) + " FROM entries WHERE rowid = ?1");
  if (!fetch) return fail(std::move(fetch.error()));
  // Each row's strings take the place of the ones just freed, so the heap
  // neither grows nor shrinks from page to page.
  std::vector<Entry> slots;
  // Example: 5 ids with page_size 2 make pages of 2, 2 and 1. A page whose rows have all vanished
  // is skipped without calling take.
  while (!rowids.empty()) {
    std::size_t filled = 0;
    for (std::int64_t rowid : rowids.first(std::min(page_size, rowids.size()))) {
      fetch->bind(1, rowid);
      auto row = fetch->step();
      if (!row) return fail(std::move(row.error()));
      // An id whose row is gone yields no row and is skipped, so a page can hold fewer than
      // page_size entries.
      if (*row) {
        auto e = row_to_entry(*fetch);
        if (!e) return fail(std::move(e.error()));
        // Earlier slots are overwritten before the vector grows. Slots past `filled` keep older
        // entries but are never passed to take.
        if (filled < slots.size()) {
          slots[filled] = std::move(*e);
        } else {
          slots.push_back(std::move(*e));
        }
        ++filled;
      }
      // The statement must be reset before it can be rebound and stepped for the next id.
      fetch->reset();
    }
    rowids = rowids.subspan(std::min(page_size, rowids.size()));
    if (filled == 0) continue;
    // take sees only the filled prefix. The next page overwrites those entries, so take must copy
    // anything it keeps.
    if (Status taken = take(std::span(slots).first(filled)); !taken) return taken;
  }
  return ok();
}

}  // namespace

Result<std::vector<Entry>> get_pending_sync_entries(db::Connection& conn) {
  return select_entries(conn, std::string(kEntrySelect) + std::string(kPendingSyncRows));
}

Status read_pending_sync_entries(db::Connection& conn, std::size_t page_size,
                                 const std::function<Status(std::span<Entry> page)>& take) {
  // Ordering whole rows would spill a long queue into a temporary file: only
  // the row ids are ordered, and the rows are then read by id.
  if (Status begun = conn.exec("SAVEPOINT pending_sync_read"); !begun) return begun;
  // The lambda lets every return path fall through to RELEASE, so the savepoint is closed on
  // success and on error alike.
  Status read = [&]() -> Status {
    auto order = conn.prepare("SELECT rowid" + std::string(kPendingSyncRows));
    if (!order) return fail(std::move(order.error()));
    std::vector<std::int64_t> rowids;
    for (;;) {
      auto row = order->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
      rowids.push_back(order->column_int64(0));
    }
    // A page_size of 0 is raised to 1; otherwise subspan would never advance and the loop would
    // not end.
    return read_pending_pages(conn, rowids, std::max<std::size_t>(page_size, 1), take);
  }();
  (void)conn.exec("RELEASE pending_sync_read");
  return read;
}

Result<std::vector<PendingDelete>> get_pending_deletes(db::Connection& conn) {
  // Each row must have a text id and updated_at, or the whole list fails.
  auto select = conn.prepare("SELECT id, updated_at FROM sync_pending_deletes ORDER BY updated_at ASC");
  if (!select) return std::unexpected(std::move(select.error()));
  return read_rows<PendingDelete>(*select, [](const ColumnReader& c) -> Result<PendingDelete> {
    auto id = c.text(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto updated = c.text(1);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return PendingDelete{std::move(*id), std::move(*updated)};
  });
}

}  // namespace dikto::history
