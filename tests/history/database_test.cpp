/*
 * Tests open_db. A fresh config folder gets the full schema, and reopening a current file in the
 * same process runs no schema statement, which detail::schema_step_runs lets tests count. The step
 * runs again when the file is replaced or the daily_stats table is missing, and older layouts gain
 * their missing columns plus one-time data migrations recorded in _dikto_migrations. The tests
 * also cover failures and opens racing from threads and processes. expect_full_schema compares
 * every table's columns against kLayout and checks the migration names, the vector table and the
 * logs index.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "history/entry_store.hpp"
#include "support/log_capture.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::column;
using testing::exec;
using testing::open_ok;
using testing::scalar;
using testing::TempConfigDir;

// "name type notnull default pk" per column, in physical order.
std::vector<std::string> layout(db::Connection& c, const std::string& table) {
  return column(c, "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || IFNULL(dflt_value, '-') || ' ' || pk "
                   "FROM pragma_table_info('" + table + "')");
}

// Expected columns per table, in order. layout keeps physical order, so a file upgraded by
// appending columns matches only if they were appended in this order.
const std::map<std::string, std::vector<std::string>> kLayout = {
    {"entries",
     {"id TEXT 0 - 1", "entry_type TEXT 1 - 0", "created_at TEXT 1 - 0", "updated_at TEXT 1 - 0",
      "sync_status TEXT 0 'pending' 0", "title TEXT 0 - 0", "content TEXT 1 - 0", "attachments TEXT 0 - 0",
      "tags TEXT 0 - 0", "color TEXT 0 - 0", "is_pinned INTEGER 0 0 0", "priority INTEGER 0 - 0",
      "due_date TEXT 0 - 0", "subtasks TEXT 0 - 0", "is_completed INTEGER 0 0 0", "reminder_at TEXT 0 - 0",
      "rrule TEXT 0 - 0", "archived_at TEXT 0 - 0", "deleted_at TEXT 0 - 0", "target_app TEXT 0 - 0",
      "duration_ms INTEGER 0 - 0", "word_count INTEGER 0 - 0", "stt_latency_ms INTEGER 0 - 0",
      "stt_mode TEXT 0 - 0", "dictation_language TEXT 0 - 0", "session_mode TEXT 0 - 0",
      "stt_provider TEXT 0 - 0", "target_app_name TEXT 0 - 0", "note_order INTEGER 0 0 0",
      "active_mode_id TEXT 0 - 0", "active_mode_name TEXT 0 - 0", "improve_active INTEGER 0 - 0",
      "context_sources TEXT 0 - 0", "auto_activated INTEGER 0 - 0", "pipeline_timing TEXT 0 - 0",
      "raw_stt TEXT 0 - 0", "fidelity_flag INTEGER 0 - 0", "stt_replies TEXT 0 - 0", "stt_words TEXT 0 - 0"}},
    {"logs",
     {"id TEXT 0 - 1", "level TEXT 1 - 0", "message TEXT 1 - 0", "module TEXT 1 - 0", "timestamp TEXT 1 - 0"}},
    {"_dikto_migrations", {"name TEXT 0 - 1"}},
    {"applications",
     {"process_name TEXT 0 - 1", "display_name TEXT 1 - 0", "icon_png BLOB 0 - 0", "last_resolved_at TEXT 1 - 0"}},
    {"dictionary",
     {"id TEXT 0 - 1", "term TEXT 1 - 0", "created_at TEXT 1 - 0", "updated_at TEXT 0 - 0",
      "sync_status TEXT 0 'pending' 0", "deleted_at TEXT 0 - 0"}},
    {"sync_pending_deletes", {"id TEXT 0 - 1", "updated_at TEXT 1 - 0"}},
    {"daily_stats",
     {"date TEXT 0 - 1", "transcriptions_count INTEGER 1 0 0", "words_count INTEGER 1 0 0",
      "latency_sum_ms INTEGER 1 0 0", "latency_count INTEGER 1 0 0", "latency_last_ms INTEGER 0 - 0",
      "updated_at TEXT 1 - 0"}},
};

// Besides the columns, it checks that both migrations are recorded, that vec_entries is a vec0
// table of 384-float embeddings keyed by entry_id, and that the logs timestamp index exists.
void expect_full_schema(db::Connection& c) {
  for (const auto& [table, cols] : kLayout) {
    SCOPED_TRACE(table);
    EXPECT_EQ(layout(c, table), cols);
  }
  EXPECT_EQ(column(c, "SELECT name FROM _dikto_migrations ORDER BY name"),
            (std::vector<std::string>{"applications_backfill_v1", "workspace_tasks_to_notes_v1"}));
  EXPECT_EQ(scalar(c, "SELECT sql FROM sqlite_master WHERE name = 'vec_entries'"),
            "CREATE VIRTUAL TABLE vec_entries USING vec0(entry_id TEXT PRIMARY KEY, embedding float[384])");
  EXPECT_EQ(scalar(c, "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = 'idx_logs_timestamp'"),
            "logs");
}

// The first open runs the schema step once, and the vec_f32 query only works if the vector
// extension was loaded into the connection. A later open of the same file runs nothing, so
// schema_version is unchanged and its connection has made no changes.
TEST(OpenDb, FreshFolderGetsTheFullSchemaAndReopeningChangesNothing) {
  TempConfigDir dir;
  int runs = detail::schema_step_runs();
  {
    auto c = open_ok();
    expect_full_schema(c);
    EXPECT_EQ(scalar(c, "SELECT vec_length(vec_f32('[1,2,3]'))"), "3");
  }
  // The counter is process-wide, so tests compare it with the value read at their start.
  EXPECT_EQ(detail::schema_step_runs(), runs + 1);
  auto c1 = open_ok();
  std::string version = scalar(c1, "PRAGMA schema_version");
  auto c2 = open_ok();
  EXPECT_EQ(detail::schema_step_runs(), runs + 1) << "a second open runs no schema statement";
  EXPECT_EQ(scalar(c2, "PRAGMA schema_version"), version);
  EXPECT_EQ(sqlite3_total_changes(c2.handle()), 0);
  expect_full_schema(c2);
}

// Three runs: the first open, the open after the file was deleted, and the open after daily_stats
// was dropped. A missing daily_stats table is enough to force the step.
TEST(OpenDb, ReplacedFileOrDroppedProbeTableRunsTheStepAgain) {
  TempConfigDir dir;
  int runs = detail::schema_step_runs();
  { auto c = open_ok(); }
  std::filesystem::remove(dir.db_file());
  {
    auto c = open_ok();
    expect_full_schema(c);
    exec(c, "DROP TABLE daily_stats");
  }
  auto c = open_ok();
  EXPECT_EQ(detail::schema_step_runs(), runs + 3);
  expect_full_schema(c);
}

// A file that is not a database fails with SQLite's message and is neither rewritten nor removed.
// Once the file is deleted, the next open builds the full schema, so the failure left nothing
// behind.
TEST(OpenDb, FileThatIsNotADatabaseFailsAndIsRetried) {
  TempConfigDir dir;
  {
    std::ofstream f(dir.db_file());
    f << std::string(4096, 'x');
  }
  auto c = open_db(testing::current_dir());
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "file is not a database");
  EXPECT_EQ(std::string(4096, 'x'), [&] {
    std::ifstream f(dir.db_file());
    return std::string(std::istreambuf_iterator<char>(f), {});
  }()) << "the file is left as it was";
  std::filesystem::remove(dir.db_file());
  auto again = open_ok();
  expect_full_schema(again);
}

// A regular file where a folder is needed makes the open fail with SQLite's "unable to open
// database file".
TEST(OpenDb, UnusableConfigFolderFails) {
  TempConfigDir dir;
  std::ofstream(dir.path() / "blocker") << "x";
  auto c = open_db(dir.path() / "blocker" / "sub");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "unable to open database file");
}

// An early layout: the first 17 columns plus archived_at, an old dictionary.
void make_old_file(const std::filesystem::path& file) {
  // Opens the file without open_db, so no schema or migration runs, and builds an old layout with
  // a reminder, a task with priority, completion and subtasks, and history rows with untrimmed,
  // lower-case and blank target_app values.
  auto c = testing::raw_open(file);
  exec(c,
       "CREATE TABLE entries (id TEXT PRIMARY KEY, entry_type TEXT NOT NULL, created_at TEXT NOT NULL, "
       "updated_at TEXT NOT NULL, sync_status TEXT DEFAULT 'pending', title TEXT, content TEXT NOT NULL, "
       "attachments TEXT, tags TEXT, color TEXT, is_pinned INTEGER DEFAULT 0, priority INTEGER, due_date TEXT, "
       "subtasks TEXT, is_completed INTEGER DEFAULT 0, reminder_at TEXT, rrule TEXT, archived_at TEXT);"
       "CREATE TABLE dictionary (id TEXT PRIMARY KEY, term TEXT NOT NULL, created_at TEXT NOT NULL);"
       "INSERT INTO dictionary VALUES ('d1', 'Kubernetes', '2024-01-02T03:04:05+00:00');"
       "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, content, attachments, tags) VALUES "
       "('r1', 'reminder', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', 'synced', 'call', '[]', '[]'),"
       "('t1', 'task', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', 'synced', 'buy', '[]', '[\"home\"]'),"
       "('h1', 'history', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', 'synced', 'x', '[]', '[]'),"
       "('h2', 'history', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', 'synced', 'y', '[]', '[]'),"
       "('h3', 'history', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', 'synced', 'z', '[]', '[]'),"
       "('h4', 'history', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', 'synced', 'w', '[]', '[]');"
       "UPDATE entries SET priority = 2, is_completed = 1, title = 'Shop', "
       "subtasks = '[{\"title\":\"milk\",\"is_completed\":true}]' WHERE id = 't1';");
  // target_app arrives with a later column; add it the way an older version did.
  exec(c, "ALTER TABLE entries ADD COLUMN deleted_at TEXT; ALTER TABLE entries ADD COLUMN target_app TEXT;"
          "ALTER TABLE entries ADD COLUMN duration_ms INTEGER;"
          "UPDATE entries SET target_app = '  Slack.exe ' WHERE id = 'h1';"
          "UPDATE entries SET target_app = 'slack.exe' WHERE id = 'h2';"
          "UPDATE entries SET target_app = '   ' WHERE id = 'h3';");
}

// The log capture lives in an optional so it can be ended between the two opens and each open's
// messages can be checked on their own.
TEST(OpenDb, OlderLayoutIsUpgradedWithItsDataMigrations) {
  TempConfigDir dir;
  make_old_file(dir.db_file());
  std::optional<dikto::testing::LogCapture> logs(std::in_place, log::Level::Info);
  auto before = time::system_clock().now();
  auto c = open_ok();
  auto after = time::system_clock().now();
  const std::vector<std::string> first_open = logs->texts(dikto::testing::kTargetAndMessage);
  logs.reset();

  // Columns: every one present (this file got deleted_at before target_app, as a new file does).
  EXPECT_EQ(layout(c, "entries"), kLayout.at("entries"));
  EXPECT_EQ(layout(c, "dictionary"), kLayout.at("dictionary"));

  // Applications backfill: one row per trimmed lower-case name.
  EXPECT_EQ(column(c, "SELECT process_name || '|' || display_name || '|' || IFNULL(icon_png, 'NULL') FROM applications"),
            std::vector<std::string>{"slack.exe|" + scalar(c, "SELECT display_name FROM applications") + "|NULL"});
  auto display = scalar(c, "SELECT display_name FROM applications");
  EXPECT_TRUE(display == "Slack.exe" || display == "slack.exe") << display;
  auto resolved = scalar(c, "SELECT last_resolved_at FROM applications");
  // The backfill stamps last_resolved_at in SQLite's "date time" form, 19 characters with a space
  // at index 10, not RFC 3339.
  EXPECT_EQ(resolved.size(), 19u) << resolved;
  EXPECT_EQ(resolved[10], ' ');

  // Dictionary rows that predate sync are synced.
  EXPECT_EQ(scalar(c, "SELECT updated_at || '|' || sync_status FROM dictionary WHERE id = 'd1'"),
            "2024-01-02T03:04:05+00:00|synced");
  exec(c, "INSERT INTO dictionary (id, term, created_at) VALUES ('d2', 'k8s', 'x')");
  EXPECT_EQ(scalar(c, "SELECT sync_status FROM dictionary WHERE id = 'd2'"), "pending");

  // Reminders become notes untouched; tasks become pending notes.
  EXPECT_EQ(scalar(c, "SELECT entry_type || '|' || sync_status FROM entries WHERE id = 'r1'"), "note|synced");
  auto task = get_entry(c, "t1");
  ASSERT_TRUE(task && *task);
  const Entry& note = **task;
  EXPECT_EQ(note.entry_type, "note");
  EXPECT_EQ(note.sync_status, "pending");
  EXPECT_EQ(note.title, "[completed] Shop");
  EXPECT_EQ(note.tags, (std::vector<std::string>{"home", "priority-2"}));
  EXPECT_EQ(note.content, "buy\n\n## Subtasks\n- [x] milk\n");
  EXPECT_FALSE(note.priority || note.subtasks || note.is_completed);
  // The lower bound is cut to a whole second, so a stored time without a fraction still passes.
  EXPECT_GE(note.updated_at, (time::Instant{before.seconds, 0}));
  EXPECT_LE(note.updated_at, after);
  EXPECT_EQ(scalar(c, "SELECT sync_status FROM entries WHERE id = 'h1'"), "synced");
  EXPECT_EQ(column(c, "SELECT name FROM _dikto_migrations ORDER BY name"),
            (std::vector<std::string>{"applications_backfill_v1", "workspace_tasks_to_notes_v1"}));
  // The only info message on the first open is the task migration's count.
  EXPECT_EQ(first_open,
            std::vector<std::string>{"dikto_voice::db: Migrated 1 task row(s) to notes (workspace_tasks_to_notes_v1)"});

  // The conversions are one-time: a later schema step (forced by dropping the
  // probe table) leaves a new task alone and keeps one applications row.
  exec(c, "INSERT INTO entries (id, entry_type, created_at, updated_at, content) VALUES "
          "('t2', 'task', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', 'later');"
          "DELETE FROM applications; DROP TABLE daily_stats;");
  // A new capture for the second open, which the dropped daily_stats table forces to run the
  // schema step.
  logs.emplace(log::Level::Info);
  auto again = open_ok();
  const std::vector<std::string> second_open = logs->texts(dikto::testing::kTargetAndMessage);
  logs.reset();
  // Both migrations are recorded, so the new task stays a task, the emptied applications table is
  // not refilled, and nothing is logged.
  EXPECT_EQ(scalar(again, "SELECT entry_type FROM entries WHERE id = 't2'"), "task");
  EXPECT_EQ(scalar(again, "SELECT COUNT(*) FROM applications"), "0");
  EXPECT_TRUE(second_open.empty());
}

// Columns already present keep their place and only missing ones are appended, in kLayout order
// starting at deleted_at. The result has 39 columns but in a different order from a fresh file, so
// this test checks names by position instead of using layout.
TEST(OpenDb, AddsOnlyTheColumnsThatAreMissing) {
  TempConfigDir dir;
  {
    auto c = testing::raw_open(dir.db_file());
    // 17 first columns and archived_at but not deleted_at; a later column already there.
    exec(c,
         "CREATE TABLE entries (id TEXT PRIMARY KEY, entry_type TEXT NOT NULL, created_at TEXT NOT NULL, "
         "updated_at TEXT NOT NULL, sync_status TEXT DEFAULT 'pending', title TEXT, content TEXT NOT NULL, "
         "attachments TEXT, tags TEXT, color TEXT, is_pinned INTEGER DEFAULT 0, priority INTEGER, due_date TEXT, "
         "subtasks TEXT, is_completed INTEGER DEFAULT 0, reminder_at TEXT, rrule TEXT, archived_at TEXT, "
         "raw_stt TEXT)");
  }
  auto c = open_ok();
  auto cols = column(c, "SELECT name FROM pragma_table_info('entries')");
  ASSERT_EQ(cols.size(), 39u);
  EXPECT_EQ(cols[17], "archived_at");
  EXPECT_EQ(cols[18], "raw_stt");
  EXPECT_EQ(cols[19], "deleted_at");
  EXPECT_EQ(cols.back(), "stt_words");
}

// Eight threads spin until all have started, then each opens a new connection for every one of its
// five rows. The schema step runs once in total and all 40 rows arrive.
TEST(OpenDb, EightThreadsOpeningAndWritingLoseNothing) {
  TempConfigDir dir;
  int runs = detail::schema_step_runs();
  constexpr int kThreads = 8;
  constexpr int kRowsEach = 5;
  std::atomic<int> ready{0};
  std::mutex errors_mutex;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kRowsEach; ++i) {
        auto c = open_db(testing::current_dir());
        // Turns an open failure into a Status, so open and insert errors collect in one list under
        // the mutex.
        Status st = c ? ok() : Status(std::unexpected(c.error()));
        if (st) {
          Entry e;
          e.id = "t" + std::to_string(t) + "-" + std::to_string(i);
          e.entry_type = "history";
          e.sync_status = "synced";
          st = insert_entry(*c, e);
        }
        if (!st) {
          std::lock_guard lock(errors_mutex);
          errors.push_back(st.error());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // The streamed message is only evaluated when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(detail::schema_step_runs(), runs + 1);
  auto c = open_ok();
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM entries"), std::to_string(kThreads * kRowsEach));
}

// The copy has the current schema but sits at a path this process has not opened, so the schema
// step runs once. It finishes while another connection still holds an immediate write transaction,
// before that transaction commits.
TEST(OpenDb, CurrentFileOpensWhileAnotherConnectionHoldsAWriteTransaction) {
  TempConfigDir first;
  { auto c = open_ok(); }
  // The same current file at a path this process has not opened yet.
  TempConfigDir second;
  std::filesystem::copy_file(first.db_file(), second.db_file());
  auto writer = testing::raw_open(second.db_file());
  exec(writer, "BEGIN IMMEDIATE; INSERT INTO logs VALUES ('1', 'INFO', 'm', 't', 'now')");
  const int runs = detail::schema_step_runs();
  auto c = open_db(second.path());
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(detail::schema_step_runs(), runs + 1);
  exec(writer, "COMMIT");
  expect_full_schema(*c);
}

// The threadsafe death-test style runs the block in a fresh process, so the environment change and
// the per-process extension load affect only that child. Exit code 0 means the open failed and the
// printed error names the load failure and the file.
TEST(OpenDb, TheExtensionLoadErrorIsTheOpenError) {
  // The extension is loaded once per process: a fresh one sees the broken library.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const std::string not_a_library = DIKTO_SOURCE_DIR "/CMakeLists.txt";
  EXPECT_EXIT(
      {
        ::setenv("DIKTO_VEC0_PATH", not_a_library.c_str(), 1);
        auto c = open_db(std::filesystem::temp_directory_path());  // fails before using the folder
        std::fprintf(stderr, "%s\n", c ? "opened" : c.error().c_str());
        std::_Exit(c ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "Failed to load sqlite-vec: .*CMakeLists.txt");
}

// The pipe releases the child right as the parent opens, so both race on the same fresh file. The
// child reports its result through its exit code, and both opens must succeed with the full
// schema.
TEST(OpenDb, TwoProcessesOpeningAFreshFileBothSucceed) {
  TempConfigDir dir;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char b;
    (void)::read(go[0], &b, 1);
    auto c = open_db(testing::current_dir());
    ::_exit(c ? 0 : 1);
  }
  (void)::write(go[1], "x", 1);
  auto c = open_db(testing::current_dir());
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(go[0]);
  ::close(go[1]);
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expect_full_schema(*c);
}

}  // namespace
}  // namespace dikto::history
