/*
 * Maps Entry values to rows of the entries table and back. Writes bind the 34 shared columns
 * through bind_shared at a shifted parameter number, so INSERT and UPDATE keep one binding order,
 * with lists stored as JSON text and times as RFC 3339 text. Reads go through RowReader, which
 * adds per-column leniency on top of ColumnReader, and row_to_entry reads columns 0..38 by
 * position, so any SELECT used with it must list the columns in that order. Deleting a synced
 * entry also records it in sync_pending_deletes for the push.
 */
#include "history/entry_store.hpp"

#include <limits>

#include "core/text.hpp"
#include "history/column_reader.hpp"
#include "history/datetime.hpp"
#include "history/entry_codec.hpp"

namespace dikto::history {
namespace {

using db::ColumnType;
using db::Connection;
using db::Statement;

// ---- writing ---------------------------------------------------------------

std::optional<std::string> opt_column_time(const std::optional<Instant>& t) {
  if (!t) return std::nullopt;
  return history::column_time(*t);
}

// Every unsigned 32-bit value fits in int64, so the cast never changes the number.
std::optional<std::int64_t> widen(const std::optional<std::uint32_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// Binds entry_type .. pipeline_timing (select positions 1..34) at parameter
// number position + offset.
void bind_shared(Statement& st, const Entry& e, int offset, std::string_view sync_status) {
  // Example: offset 1 (insert) puts entry_type at ?2 and pipeline_timing at ?35, while offset 0
  // (update) puts them at ?1 and ?34.
  int p = 1 + offset;
  st.bind(p++, e.entry_type);
  st.bind(p++, history::column_time(e.created_at));
  st.bind(p++, history::column_time(e.updated_at));
  st.bind(p++, sync_status);
  st.bind(p++, e.title);
  st.bind(p++, e.content);
  // Lists are stored as compact JSON text, and an empty list is stored as "[]", not NULL.
  st.bind(p++, string_list_json(e.attachments));
  st.bind(p++, string_list_json(e.tags));
  st.bind(p++, e.color);
  st.bind(p++, e.is_pinned);
  // priority is widened to int64 for binding, and an absent priority becomes NULL.
  st.bind(p++, e.priority ? std::optional<std::int64_t>(*e.priority) : std::nullopt);
  st.bind(p++, opt_column_time(e.due_date));
  // Absent subtasks stay NULL while an empty list becomes "[]", so the two cases survive a write
  // and a later read.
  st.bind(p++, e.subtasks ? std::optional<std::string>(subtasks_json(*e.subtasks)) : std::nullopt);
  st.bind(p++, e.is_completed);
  st.bind(p++, opt_column_time(e.reminder_at));
  st.bind(p++, e.rrule);
  st.bind(p++, opt_column_time(e.archived_at));
  st.bind(p++, opt_column_time(e.deleted_at));
  st.bind(p++, e.target_app);
  st.bind(p++, e.target_app_name);
  st.bind(p++, widen(e.duration_ms));
  st.bind(p++, widen(e.word_count));
  st.bind(p++, widen(e.stt_latency_ms));
  st.bind(p++, e.stt_mode);
  st.bind(p++, e.dictation_language);
  st.bind(p++, e.session_mode);
  st.bind(p++, e.stt_provider);
  st.bind(p++, e.note_order);
  st.bind(p++, e.active_mode_id);
  st.bind(p++, e.active_mode_name);
  st.bind(p++, e.improve_active);
  st.bind(p++, e.context_sources);
  st.bind(p++, e.auto_activated);
  st.bind(p++, e.pipeline_timing);
}

// Only these types take part in sync: they alone become pending on update and leave a delete
// record.
bool is_synced_type(std::string_view type) { return type == "note" || type == "task" || type == "snippet"; }

// ---- reading ---------------------------------------------------------------

// The entry columns' own rules on top of the plain column readers.
class RowReader : public ColumnReader {
 public:
  RowReader(const Statement& st, const time::Clock& clock) : ColumnReader(st), clock_(clock) {}

  // Required timestamp: NULL and non-text fail; unparsable text is "now".
  Result<Instant> time(int col) {
    // Example: NULL fails, an integer fails as non-text, and "garbage" reads as clock_.now()
    // instead of failing.
    auto v = text(col);
    if (!v) return std::unexpected(v.error());
    auto t = parse_datetime(*v);
    return t ? *t : clock_.now();
  }

  // Optional timestamp: non-text fails; unparsable text is absent.
  Result<std::optional<Instant>> opt_time(int col) {
    auto v = opt_text(col);
    if (!v) return std::unexpected(v.error());
    return parse_optional(*v);
  }

  // Optional timestamp where any read failure is absent.
  std::optional<Instant> lenient_time(int col) {
    auto v = opt_text(col);
    // Used for archived_at and deleted_at, so a bad value in either reads as not archived or not
    // deleted.
    return v ? parse_optional(*v) : std::nullopt;
  }

  // List of strings: NULL, a read failure or text that is not such a JSON
  // array all give an empty list.
  std::vector<std::string> string_list(int col) {
    auto v = opt_text(col);
    if (!v || !*v) return {};
    auto list = parse_string_list_json(**v);
    return list ? std::move(*list) : std::vector<std::string>{};
  }

  Result<std::optional<std::vector<Subtask>>> subtasks(int col) {
    auto v = opt_text(col);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<std::vector<Subtask>>();
    auto list = parse_subtasks_json(**v);
    // Text that does not parse as a subtask list is treated as no subtasks rather than an error.
    // Only a read failure fails.
    if (!list) return std::optional<std::vector<Subtask>>();
    return std::optional<std::vector<Subtask>>(std::move(*list));
  }

  // Optional 32-bit flag: out-of-range integers fail too.
  Result<std::optional<bool>> opt_flag32(int col) {
    auto v = opt_int(col);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<bool>();
    // Example: 2147483648 fails, 5 reads as true, and 0 as false.
    if (!fits_i32(**v)) return fail(error(col, "integer " + std::to_string(**v) + " out of range"));
    return std::optional<bool>(**v != 0);
  }

  // Optional u8 keeping the low 8 bits (300 reads as 44, -1 as 255).
  Result<std::optional<std::uint8_t>> opt_u8_wrapping(int col) {
    auto v = opt_int(col);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<std::uint8_t>();
    // Going through uint64 makes the mask defined for negative values: -1 becomes all ones, masked
    // to 255.
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>(static_cast<std::uint64_t>(**v) & 0xFF));
  }

  // 32-bit flag where NULL and every read failure are false.
  bool lenient_flag32(int col) {
    auto v = opt_int(col);
    return v && *v && fits_i32(**v) && **v != 0;
  }

  // Integer where NULL and every read failure are 0.
  std::int64_t lenient_int(int col) {
    auto v = opt_int(col);
    return v && *v ? **v : 0;
  }

 private:
  static bool fits_i32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
  }

  static std::optional<Instant> parse_optional(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    auto t = parse_datetime(*v);
    return t ? std::optional<Instant>(*t) : std::nullopt;
  }

  // Held by reference, so the Clock must outlive the reader. It supplies "now" for unparsable
  // required times.
  const time::Clock& clock_;
};

}  // namespace

// Offset 0 writes UTC. Every timestamp that this file writes goes through this function.
std::string column_time(time::Instant t) { return time::format_rfc3339_offset(t, 0, time::Fraction::Auto); }

Status insert_entry(Connection& conn, const Entry& e) {
  auto st = conn.prepare(
      "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, title, content, "
      "attachments, tags, color, is_pinned, priority, due_date, subtasks, is_completed, reminder_at, "
      "rrule, archived_at, deleted_at, target_app, target_app_name, duration_ms, word_count, "
      "stt_latency_ms, stt_mode, dictation_language, session_mode, stt_provider, note_order, "
      "active_mode_id, active_mode_name, improve_active, context_sources, auto_activated, "
      "pipeline_timing, raw_stt, fidelity_flag, stt_replies, stt_words) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, "
      "?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, ?37, ?38, ?39)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, e.id);
  // id takes ?1, the shared block ?2..?35, and the four columns that only insert writes take
  // ?36..?39.
  bind_shared(*st, e, 1, e.sync_status);
  st->bind(36, e.raw_stt);
  st->bind(37, e.fidelity_flag);
  st->bind(38, e.stt_replies);
  st->bind(39, e.stt_words);
  return st->run();
}

// Evaluates expr once. On failure it returns the error from the enclosing function at once;
// otherwise it moves the value into the field. do/while(0) lets it stand as one statement.
#define DIKTO_READ(field, expr)                            \
  do {                                                     \
    auto _v = (expr);                                      \
    if (!_v) return std::unexpected(std::move(_v.error())); \
    e.field = std::move(*_v);                              \
  } while (0)

Result<Entry> row_to_entry(const Statement& row, const time::Clock& clock) {
  // Strict fields fail the whole row. Lenient ones (the lists, is_pinned, archived_at, deleted_at
  // and note_order) fall back to a default instead.
  RowReader r(row, clock);
  Entry e;
  DIKTO_READ(id, r.text(0));
  DIKTO_READ(entry_type, r.text(1));
  DIKTO_READ(created_at, r.time(2));
  DIKTO_READ(updated_at, r.time(3));
  DIKTO_READ(sync_status, r.text(4));
  DIKTO_READ(title, r.opt_text(5));
  DIKTO_READ(content, r.text(6));
  e.attachments = r.string_list(7);
  e.tags = r.string_list(8);
  DIKTO_READ(color, r.opt_text(9));
  e.is_pinned = r.lenient_flag32(10);
  DIKTO_READ(priority, r.opt_u8_wrapping(11));
  DIKTO_READ(due_date, r.opt_time(12));
  DIKTO_READ(subtasks, r.subtasks(13));
  DIKTO_READ(is_completed, r.opt_flag32(14));
  DIKTO_READ(reminder_at, r.opt_time(15));
  DIKTO_READ(rrule, r.opt_text(16));
  e.archived_at = r.lenient_time(17);
  e.deleted_at = r.lenient_time(18);
  DIKTO_READ(target_app, r.opt_text(19));
  DIKTO_READ(target_app_name, r.opt_text(20));
  DIKTO_READ(duration_ms, r.opt_u32(21));
  DIKTO_READ(word_count, r.opt_u32(22));
  DIKTO_READ(stt_latency_ms, r.opt_u32(23));
  DIKTO_READ(stt_mode, r.opt_text(24));
  DIKTO_READ(dictation_language, r.opt_text(25));
  DIKTO_READ(session_mode, r.opt_text(26));
  DIKTO_READ(stt_provider, r.opt_text(27));
  e.note_order = r.lenient_int(28);
  DIKTO_READ(active_mode_id, r.opt_text(29));
  DIKTO_READ(active_mode_name, r.opt_text(30));
  DIKTO_READ(improve_active, r.opt_flag(31));
  DIKTO_READ(context_sources, r.opt_text(32));
  DIKTO_READ(auto_activated, r.opt_flag(33));
  DIKTO_READ(pipeline_timing, r.opt_text(34));
  // Columns 35..38 are read here, but update_entry never writes them, so they keep their inserted
  // values.
  DIKTO_READ(raw_stt, r.opt_text(35));
  DIKTO_READ(fidelity_flag, r.opt_flag(36));
  DIKTO_READ(stt_replies, r.opt_text(37));
  DIKTO_READ(stt_words, r.opt_text(38));
  return e;
}

#undef DIKTO_READ

Result<std::vector<Entry>> read_entries(Statement& select) {
  std::vector<Entry> out;
  for (;;) {
    auto row = select.step();
    if (!row) return std::unexpected(row.error());
    // Running out of rows returns what has been collected. A failing step or row returns only the
    // error.
    if (!*row) return out;
    auto e = row_to_entry(select);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
}

Result<std::optional<Entry>> get_entry(Connection& conn, std::string_view id) {
  auto st = conn.prepare(std::string(kEntrySelect) + " FROM entries WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // A missing id gives an empty optional, not an error.
  if (!*row) return std::optional<Entry>();
  auto e = row_to_entry(*st);
  if (!e) return std::unexpected(e.error());
  return std::optional<Entry>(std::move(*e));
}

Result<bool> update_entry(Connection& conn, const Entry& e, bool mark_pending) {
  auto st = conn.prepare(
      "UPDATE entries SET entry_type = ?1, created_at = ?2, updated_at = ?3, sync_status = ?4, "
      "title = ?5, content = ?6, attachments = ?7, tags = ?8, color = ?9, is_pinned = ?10, "
      "priority = ?11, due_date = ?12, subtasks = ?13, is_completed = ?14, reminder_at = ?15, "
      "rrule = ?16, archived_at = ?17, deleted_at = ?18, target_app = ?19, target_app_name = ?20, "
      "duration_ms = ?21, word_count = ?22, stt_latency_ms = ?23, stt_mode = ?24, "
      "dictation_language = ?25, session_mode = ?26, stt_provider = ?27, note_order = ?28, "
      "active_mode_id = ?29, active_mode_name = ?30, improve_active = ?31, context_sources = ?32, "
      "auto_activated = ?33, pipeline_timing = ?34 WHERE id = ?35");
  if (!st) return std::unexpected(st.error());
  // Non-synced types keep their given sync_status even when mark_pending is set.
  bool pending = mark_pending && is_synced_type(e.entry_type);
  bind_shared(*st, e, 0, pending ? std::string_view("pending") : std::string_view(e.sync_status));
  st->bind(35, e.id);
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  // changes() counts the rows touched by this UPDATE, so false means no row has that id.
  return conn.changes() > 0;
}

Status set_pipeline_timing(Connection& conn, std::string_view id, std::string_view timing_json) {
  auto st = conn.prepare("UPDATE entries SET pipeline_timing = ?1 WHERE id = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, timing_json).bind(2, id);
  // Succeeds even when no row has that id.
  return st->run();
}

Result<bool> delete_entry(Connection& conn, std::string_view id, bool record_pending_delete,
                          const time::Clock& clock) {
  // The type is looked up before the row is deleted, because afterwards there is nothing left to
  // read.
  if (record_pending_delete) {
    auto type = conn.prepare("SELECT entry_type FROM entries WHERE id = ?1");
    if (!type) return std::unexpected(type.error());
    type->bind(1, id);
    auto row = type->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      // A non-text entry_type fails before anything is deleted.
      if (type->column_type(0) != ColumnType::Text)
        return fail("column 0 (entry_type): expected text, found " +
                    std::string(db::column_type_name(type->column_type(0))));
      if (is_synced_type(type->column_text(0))) {
        // INSERT OR REPLACE keeps one record per id; a new record for the same id replaces the
        // earlier one and its time.
        auto rec = conn.prepare("INSERT OR REPLACE INTO sync_pending_deletes (id, updated_at) VALUES (?1, ?2)");
        if (!rec) return std::unexpected(rec.error());
        rec->bind(1, id).bind(2, column_time(clock.now()));
        if (auto r = rec->run(); !r) return std::unexpected(r.error());
      }
    }
  }
  auto del = conn.prepare("DELETE FROM entries WHERE id = ?1");
  if (!del) return std::unexpected(del.error());
  del->bind(1, id);
  if (auto r = del->run(); !r) return std::unexpected(r.error());
  // Read right after the entries DELETE, before the vec_entries statement changes the count.
  bool deleted = conn.changes() > 0;
  // Whether this prepare or run succeeds does not affect the returned value.
  if (auto vec = conn.prepare("DELETE FROM vec_entries WHERE entry_id = ?1")) {
    vec->bind(1, id);
    (void)vec->run();
  }
  return deleted;
}

Result<std::uint64_t> empty_trash(Connection& conn, const time::Clock& clock) {
  std::vector<std::string> ids;
  {
    // The ids are collected in their own block, so this statement is finished and destroyed before
    // delete_entry runs statements on the same connection.
    auto st = conn.prepare("SELECT id FROM entries WHERE entry_type = 'note' AND deleted_at IS NOT NULL");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      ids.emplace_back(st->column_text(0));
    }
  }
  for (const auto& id : ids) {
    // Each id goes through delete_entry with recording on, so trashed notes reach
    // sync_pending_deletes. The first failure returns its error, with earlier deletions already
    // done.
    if (auto r = delete_entry(conn, id, true, clock); !r) return std::unexpected(r.error());
  }
  // This is the count of ids found, not of rows that delete_entry reported removed.
  return ids.size();
}

}  // namespace dikto::history
