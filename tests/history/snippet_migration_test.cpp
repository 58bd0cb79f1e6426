/*
 * Tests migrate_snippets_from_config, which moves snippets from the configuration into the entries
 * table once, and count_entries_by_type with its JSON form. Its Result<bool> is true when snippets
 * were moved and false when nothing was done. Stored rows are read back through Python's sqlite3
 * module to see the text as another client sees it. A trigger added through the sqlite3
 * command-line program makes the second insert fail, so the rollback of a partial migration can be
 * checked.
 */
#include "history/snippet_migration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::have_sqlite_cli;
using testing::open_ok;
using testing::scalar;
using testing::sqlite_cli;
using testing::TempConfigDir;

// The snippet rows as Python's sqlite3 module reads them, one line each:
// title|content|created_at|updated_at|sync_status|id length|(attachments, tags, is_pinned).
constexpr const char* kReadSnippets = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for r in db.execute("SELECT title, content, created_at, updated_at, sync_status, id, attachments, tags, is_pinned "
                    "FROM entries WHERE entry_type = 'snippet' ORDER BY title"):
    print("|".join(str(v) for v in r[:5]) + "|" + str(len(r[5])) + "|" + str(r[6:]))
)";

// Runs python3 on the script with the database path, sends its output to the log file and returns
// that file's text; the exit code must be 0.
std::string read_with_python(const std::filesystem::path& db, const std::filesystem::path& log) {
  EXPECT_EQ(test_audio::run_to_log({"python3", "-c", kReadSnippets, db.string()}, log.string()), 0);
  std::ifstream in(log);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SnippetMigration : public ::testing::Test {
 protected:
  TempConfigDir dir;
  time::FixedClock clock{time::Instant{1767225600, 0}};  // 2026-01-01T00:00:00Z
  const std::vector<config::Snippet> three{{"brb", "be right back"}, {"addr", "1 Main St\nTown"}, {"sig", "\u00c4 \"q\""}};
  Result<bool> migrate(const std::vector<config::Snippet>& list) {
    return migrate_snippets_from_config(dir.path(), list, clock);
  }
};

TEST_F(SnippetMigration, AnEmptyListCreatesNoDatabase) {
  // An empty list returns false before any database is opened, so the database file is never
  // created.
  EXPECT_EQ(migrate({}), Result<bool>(false));
  EXPECT_FALSE(std::filesystem::exists(dir.db_file()));
}

TEST_F(SnippetMigration, MovesEverySnippetOnceWithOneTimestamp) {
  dikto::testing::LogCapture logs;
  EXPECT_EQ(migrate(three), Result<bool>(true));
  // Rows are sorted by title; all three share the clock's one timestamp, status pending, an id of
  // 36 characters, empty JSON arrays for attachments and tags and is_pinned 0.
  EXPECT_EQ(read_with_python(dir.db_file(), dir.path() / "py.log"),
            "addr|1 Main St\nTown|2026-01-01T00:00:00+00:00|2026-01-01T00:00:00+00:00|pending|36|('[]', '[]', 0)\n"
            "brb|be right back|2026-01-01T00:00:00+00:00|2026-01-01T00:00:00+00:00|pending|36|('[]', '[]', 0)\n"
            "sig|\u00c4 \"q\"|2026-01-01T00:00:00+00:00|2026-01-01T00:00:00+00:00|pending|36|('[]', '[]', 0)\n");
  auto conn = open_ok();
  EXPECT_EQ(scalar(conn, "SELECT COUNT(DISTINCT id) FROM entries"), "3");
  // Each migrated snippet also gets its own vec_entries row, so the counts match.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM vec_entries"), "3");
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].level_target_and_message(), "INFO dikto_voice::db: Migrated 3 snippets from config to DB");
  // A second start finds snippet entries and leaves everything alone.
  EXPECT_EQ(migrate(three), Result<bool>(false));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries"), "3");
}

TEST_F(SnippetMigration, ATrashedSnippetEntryStopsIt) {
  auto conn = open_ok();
  testing::exec(conn,
                "INSERT INTO entries (id, entry_type, created_at, updated_at, content, deleted_at) "
                "VALUES ('old', 'snippet', 'c', 'u', 'x', 'd')");
  // Any snippet entry already present counts as done, even one with deleted_at set, and nothing is
  // added.
  EXPECT_EQ(migrate(three), Result<bool>(false));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries"), "1");
}

TEST_F(SnippetMigration, AFailureAtTheSecondLeavesNoneAndTheNextStartMovesAll) {
  if (!have_sqlite_cli()) GTEST_SKIP() << "the sqlite3 program is not installed";
  open_ok();
  // Once one row exists the trigger aborts every further insert, so the first snippet goes in and
  // the second fails; the counts below then show that the first was rolled back too.
  ASSERT_NO_FATAL_FAILURE(sqlite_cli(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON entries "
      "WHEN (SELECT COUNT(*) FROM entries) >= 1 BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  auto failed = migrate(three);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "disk is full");
  // A fresh connection shows only what was committed.
  auto conn = open_ok();
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries"), "0");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM vec_entries"), "0");
  ASSERT_NO_FATAL_FAILURE(sqlite_cli("DROP TRIGGER refuse_second"));
  EXPECT_EQ(migrate(three), Result<bool>(true));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'snippet'"), "3");
}

TEST_F(SnippetMigration, CountsEveryTypeWithArchivedAndTrashed) {
  auto conn = open_ok();
  // An empty table gives all-zero counts rather than an error.
  EXPECT_EQ(count_entries_by_type(conn), Result<WorkspaceEntryCounts>(WorkspaceEntryCounts{}));
  testing::exec(conn,
                "INSERT INTO entries (id, entry_type, created_at, updated_at, content, archived_at, deleted_at) VALUES "
                "('n1', 'note', 'c', 'u', 'x', 'a', NULL), ('n2', 'note', 'c', 'u', 'x', NULL, 'd'), "
                "('t', 'task', 'c', 'u', 'x', NULL, NULL), ('h1', 'history', 'c', 'u', 'x', NULL, NULL), "
                "('h2', 'history', 'c', 'u', 'x', NULL, NULL), ('h3', 'history', 'c', 'u', 'x', NULL, NULL), "
                "('N', 'Note', 'c', 'u', 'x', NULL, NULL)");
  auto counts = count_entries_by_type(conn);
  ASSERT_TRUE(counts.has_value()) << counts.error();
  // Archived n1 and trashed n2 are both counted, and the type match is case-sensitive, so 'Note'
  // counts nowhere; the fields run note, task, snippet, history, as in the JSON.
  EXPECT_EQ(*counts, (WorkspaceEntryCounts{2, 1, 0, 3}));
  EXPECT_EQ(workspace_entry_counts_json(*counts), R"({"note":2,"task":1,"snippet":0,"history":3})");
}

}  // namespace
}  // namespace dikto::history
