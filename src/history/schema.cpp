#include "history/schema.hpp"

#include <initializer_list>
#include <string>

#include "history/entry_store.hpp"
#include "history/task_to_note.hpp"

namespace dikto::history::detail {
namespace {

using db::Connection;

// Several statements in one string, run by conn.exec. The vec0 virtual table only works if that
// SQLite module is available on the connection.
constexpr const char* kCoreTables =
    "CREATE TABLE IF NOT EXISTS entries ("
    "id TEXT PRIMARY KEY, entry_type TEXT NOT NULL, created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL, sync_status TEXT DEFAULT 'pending', title TEXT, "
    "content TEXT NOT NULL, attachments TEXT, tags TEXT, color TEXT, "
    "is_pinned INTEGER DEFAULT 0, priority INTEGER, due_date TEXT, subtasks TEXT, "
    "is_completed INTEGER DEFAULT 0, reminder_at TEXT, rrule TEXT);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS vec_entries USING vec0("
    "entry_id TEXT PRIMARY KEY, embedding float[384]);"
    "CREATE TABLE IF NOT EXISTS logs ("
    "id TEXT PRIMARY KEY, level TEXT NOT NULL, message TEXT NOT NULL, "
    "module TEXT NOT NULL, timestamp TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_logs_timestamp ON logs(timestamp);";

constexpr const char* kApplications =
    "CREATE TABLE IF NOT EXISTS applications ("
    "process_name TEXT PRIMARY KEY, display_name TEXT NOT NULL, icon_png BLOB, "
    "last_resolved_at TEXT NOT NULL);";

constexpr const char* kDictionary =
    "CREATE TABLE IF NOT EXISTS dictionary ("
    "id TEXT PRIMARY KEY, term TEXT NOT NULL, created_at TEXT NOT NULL);";

constexpr const char* kPendingDeletes =
    "CREATE TABLE IF NOT EXISTS sync_pending_deletes ("
    "id TEXT PRIMARY KEY, updated_at TEXT NOT NULL);";

constexpr const char* kDailyStats =
    "CREATE TABLE IF NOT EXISTS daily_stats ("
    "date TEXT PRIMARY KEY, transcriptions_count INTEGER NOT NULL DEFAULT 0, "
    "words_count INTEGER NOT NULL DEFAULT 0, latency_sum_ms INTEGER NOT NULL DEFAULT 0, "
    "latency_count INTEGER NOT NULL DEFAULT 0, latency_last_ms INTEGER, "
    "updated_at TEXT NOT NULL);";

constexpr const char* kEntriesByTypeAndTime =
    "CREATE INDEX IF NOT EXISTS idx_entries_type_created ON entries(entry_type, created_at);";

// One row per distinct trimmed target_app, keyed by its lowercase form. "Foo" and "foo" form two
// SELECT rows with the same key, and OR IGNORE keeps the first while leaving existing rows
// untouched.
constexpr const char* kApplicationsBackfill =
    "INSERT OR IGNORE INTO applications (process_name, display_name, icon_png, last_resolved_at) "
    "SELECT DISTINCT LOWER(TRIM(target_app)), TRIM(target_app), NULL, datetime('now') "
    "FROM entries WHERE target_app IS NOT NULL AND TRIM(target_app) != ''";

// Returns the first column of the first row, or 0 when there is no row. param is bound to ?1 when
// given.
Result<std::int64_t> count(Connection& conn, const char* sql, const char* param = nullptr) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (param) st->bind(1, param);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row ? st->column_int64(0) : 0;
}

// table_probe must be a COUNT query that takes the column name as ?1.
Result<bool> has_column(Connection& conn, const char* table_probe, const char* column) {
  auto n = count(conn, table_probe, column);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

Result<bool> entries_has(Connection& conn, const char* column) {
  return has_column(conn, "SELECT COUNT(1) FROM pragma_table_info('entries') WHERE name = ?1", column);
}

// The text is spliced into the SQL. Only literals from this file are passed.
Status add_entries_column(Connection& conn, const char* column_and_type) {
  return conn.exec(("ALTER TABLE entries ADD COLUMN " + std::string(column_and_type)).c_str());
}

Status add_entries_columns(Connection& conn, std::initializer_list<const char*> columns) {
  for (const char* c : columns) {
    if (auto st = add_entries_column(conn, c); !st) return st;
  }
  return ok();
}

// Probes `probe`; when it is missing adds every column of `columns` in order.
Status add_when_missing(Connection& conn, const char* probe, std::initializer_list<const char*> columns) {
  auto present = entries_has(conn, probe);
  if (!present) return std::unexpected(present.error());
  if (*present) return ok();
  return add_entries_columns(conn, columns);
}

// A plain INSERT: a second marker with the same name violates the primary key. It is written only
// after the count of that name was 0.
Status migration_marker(Connection& conn, const char* name) {
  auto st = conn.prepare("INSERT INTO _dikto_migrations (name) VALUES (?1)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name);
  return st->run();
}

// Returns the failing Status, so it can only be used inside functions that return Status.
#define DIKTO_TRY(expr)                                 \
  do {                                                  \
    if (auto _st = (expr); !_st) return _st;            \
  } while (0)

// Order matters here. target_app exists before the backfill reads it, and _dikto_migrations exists
// before the marker is counted. Any failure returns at once, and the caller rolls everything back.
Status schema_steps(Connection& conn) {
  DIKTO_TRY(conn.exec(kCoreTables));

  // When archived_at is missing, deleted_at is added without being probed.
  auto archived = entries_has(conn, "archived_at");
  if (!archived) return std::unexpected(archived.error());
  if (*archived) {
    DIKTO_TRY(add_when_missing(conn, "deleted_at", {"deleted_at TEXT"}));
  } else {
    DIKTO_TRY(add_entries_columns(conn, {"archived_at TEXT", "deleted_at TEXT"}));
  }
  DIKTO_TRY(add_when_missing(conn, "target_app", {"target_app TEXT", "duration_ms INTEGER"}));
  DIKTO_TRY(add_when_missing(conn, "word_count",
                             {"word_count INTEGER", "stt_latency_ms INTEGER", "stt_mode TEXT",
                              "dictation_language TEXT", "session_mode TEXT"}));
  DIKTO_TRY(add_when_missing(conn, "stt_provider", {"stt_provider TEXT"}));
  DIKTO_TRY(conn.exec("CREATE TABLE IF NOT EXISTS _dikto_migrations (name TEXT PRIMARY KEY)"));
  DIKTO_TRY(add_when_missing(conn, "target_app_name", {"target_app_name TEXT"}));
  DIKTO_TRY(conn.exec(kApplications));

  // The marker is read here but acted on only after the remaining columns are added.
  auto backfilled = count(conn, "SELECT COUNT(1) FROM _dikto_migrations WHERE name = ?1",
                          "applications_backfill_v1");
  if (!backfilled) return std::unexpected(backfilled.error());

  DIKTO_TRY(add_when_missing(conn, "note_order", {"note_order INTEGER DEFAULT 0"}));
  DIKTO_TRY(add_when_missing(conn, "active_mode_id",
                             {"active_mode_id TEXT", "active_mode_name TEXT", "improve_active INTEGER",
                              "context_sources TEXT", "auto_activated INTEGER"}));
  DIKTO_TRY(add_when_missing(conn, "pipeline_timing", {"pipeline_timing TEXT"}));
  DIKTO_TRY(add_when_missing(conn, "raw_stt", {"raw_stt TEXT"}));
  DIKTO_TRY(add_when_missing(conn, "fidelity_flag", {"fidelity_flag INTEGER"}));
  DIKTO_TRY(add_when_missing(conn, "stt_replies", {"stt_replies TEXT"}));
  DIKTO_TRY(add_when_missing(conn, "stt_words", {"stt_words TEXT"}));

  if (*backfilled == 0) {
    DIKTO_TRY(conn.exec(kApplicationsBackfill));
    DIKTO_TRY(migration_marker(conn, "applications_backfill_v1"));
  }

  DIKTO_TRY(conn.exec(kDictionary));
  auto dict_updated = has_column(
      conn, "SELECT COUNT(1) FROM pragma_table_info('dictionary') WHERE name = ?1", "updated_at");
  if (!dict_updated) return std::unexpected(dict_updated.error());
  // All three columns are added together when updated_at is missing. Existing rows then get
  // updated_at from created_at and the status 'synced'.
  if (!*dict_updated) {
    DIKTO_TRY(conn.exec("ALTER TABLE dictionary ADD COLUMN updated_at TEXT;"
                        "ALTER TABLE dictionary ADD COLUMN sync_status TEXT DEFAULT 'pending';"
                        "ALTER TABLE dictionary ADD COLUMN deleted_at TEXT;"
                        "UPDATE dictionary SET updated_at = created_at, sync_status = 'synced' "
                        "WHERE updated_at IS NULL;"));
  }
  DIKTO_TRY(conn.exec(kPendingDeletes));
  DIKTO_TRY(conn.exec(kDailyStats));
  // The history list, its search and the count prune read the newest or
  // oldest entries of one type: without this they sort the whole table.
  DIKTO_TRY(conn.exec(kEntriesByTypeAndTime));

  // Legacy reminder entries become notes. is_current requires that none remain.
  auto reminders = count(conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'reminder'");
  if (!reminders) return std::unexpected(reminders.error());
  if (*reminders >= 1) DIKTO_TRY(conn.exec("UPDATE entries SET entry_type = 'note' WHERE entry_type = 'reminder'"));

  return migrate_tasks_to_notes(conn);
}

#undef DIKTO_TRY

// True when every statement of the step would change nothing: every table,
// index and column is there, both one-time migrations are marked and no legacy
// reminder is left. Any failure reads as "not current" and leaves the answer
// to the step itself.
bool is_current(Connection& conn) {
  // 8 tables plus 2 indexes make 10.
  auto tables = count(conn,
                      "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name IN ('entries', "
                      "'vec_entries', 'logs', '_dikto_migrations', 'applications', 'dictionary', "
                      "'sync_pending_deletes', 'daily_stats')) OR (type = 'index' AND name IN "
                      "('idx_logs_timestamp', 'idx_entries_type_created'))");
  if (!tables || *tables != 10) return false;
  // Yields a single value of 1 only when all four conditions hold: 22 entries columns, 3
  // dictionary columns, 2 markers and no reminder. If _dikto_migrations is missing the query
  // fails, which reads as not current.
  auto rest = count(conn,
                    "SELECT (SELECT COUNT(*) FROM pragma_table_info('entries') WHERE name IN ('archived_at', "
                    "'deleted_at', 'target_app', 'duration_ms', 'word_count', 'stt_latency_ms', 'stt_mode', "
                    "'dictation_language', 'session_mode', 'stt_provider', 'target_app_name', 'note_order', "
                    "'active_mode_id', 'active_mode_name', 'improve_active', 'context_sources', "
                    "'auto_activated', 'pipeline_timing', 'raw_stt', 'fidelity_flag', 'stt_replies', "
                    "'stt_words')) = 22 "
                    "AND (SELECT COUNT(*) FROM pragma_table_info('dictionary') WHERE name IN ('updated_at', "
                    "'sync_status', 'deleted_at')) = 3 "
                    "AND (SELECT COUNT(*) FROM _dikto_migrations WHERE name IN ('applications_backfill_v1', "
                    "'workspace_tasks_to_notes_v1')) = 2 "
                    "AND NOT EXISTS (SELECT 1 FROM entries WHERE entry_type = 'reminder')");
  return rest && *rest == 1;
}

}  // namespace

Status run_schema_step(Connection& conn) {
  // A current file needs no change: only reading it first means that another
  // process's write transaction is never waited for here.
  if (is_current(conn)) return ok();
  // IMMEDIATE takes the write lock before the first statement.
  if (auto st = conn.exec("BEGIN IMMEDIATE"); !st) return st;
  // If COMMIT fails, its status replaces the successful result, so the rollback also runs. Any
  // failure undoes every column and row change made so far. The ROLLBACK status is ignored so that
  // the original error is returned.
  auto result = schema_steps(conn);
  if (result) result = conn.exec("COMMIT");
  if (!result) (void)conn.exec("ROLLBACK");
  return result;
}

}  // namespace dikto::history::detail
