/*
 * Tests the snippet commands add_snippet, remove_snippet and get_snippets_json, and repeats the
 * migration and counting checks. A snippet is an entry of type snippet whose title is the trigger
 * and whose content is the expansion. A trigger is matched after trimming the query and folding
 * ASCII case only. Adding replaces every matching entry and records a pending sync delete for each
 * one, all or nothing. Removing deletes only the newest match by updated_at, looking only at the
 * 500 newest snippets.
 */
#include "history/snippets.hpp"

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

// Output is routed through a log file so the test compares the exact text Python printed, newlines
// included.
std::string read_with_python(const std::filesystem::path& db, const std::filesystem::path& log) {
  EXPECT_EQ(test_audio::run_to_log({"python3", "-c", kReadSnippets, db.string()}, log.string()), 0);
  std::ifstream in(log);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SnippetMigration : public ::testing::Test {
 protected:
  TempConfigDir dir;
  // A fixed clock makes every migrated timestamp equal to this instant.
  time::FixedClock clock{time::Instant{1767225600, 0}};  // 2026-01-01T00:00:00Z
  const std::vector<config::Snippet> three{{"brb", "be right back"}, {"addr", "1 Main St\nTown"}, {"sig", "\u00c4 \"q\""}};
  Result<bool> migrate(const std::vector<config::Snippet>& list) {
    return migrate_snippets_from_config(dir.path(), list, clock);
  }
};

TEST_F(SnippetMigration, AnEmptyListCreatesNoDatabase) {
  // False with no database file: the empty list returns before the database is touched.
  EXPECT_EQ(migrate({}), Result<bool>(false));
  EXPECT_FALSE(std::filesystem::exists(dir.db_file()));
}

TEST_F(SnippetMigration, MovesEverySnippetOnceWithOneTimestamp) {
  dikto::testing::LogCapture logs;
  EXPECT_EQ(migrate(three), Result<bool>(true));
  EXPECT_EQ(read_with_python(dir.db_file(), dir.path() / "py.log"),
            "addr|1 Main St\nTown|2026-01-01T00:00:00+00:00|2026-01-01T00:00:00+00:00|pending|36|('[]', '[]', 0)\n"
            "brb|be right back|2026-01-01T00:00:00+00:00|2026-01-01T00:00:00+00:00|pending|36|('[]', '[]', 0)\n"
            "sig|\u00c4 \"q\"|2026-01-01T00:00:00+00:00|2026-01-01T00:00:00+00:00|pending|36|('[]', '[]', 0)\n");
  auto conn = open_ok();
  EXPECT_EQ(scalar(conn, "SELECT COUNT(DISTINCT id) FROM entries"), "3");
  // One vec_entries row per migrated snippet.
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
  // The trashed snippet alone blocks the migration; the count stays at that one row.
  EXPECT_EQ(migrate(three), Result<bool>(false));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries"), "1");
}

TEST_F(SnippetMigration, AFailureAtTheSecondLeavesNoneAndTheNextStartMovesAll) {
  if (!have_sqlite_cli()) GTEST_SKIP() << "the sqlite3 program is not installed";
  open_ok();
  // The trigger lets the first insert through and aborts the next one with the given message,
  // which migrate must return as its error.
  ASSERT_NO_FATAL_FAILURE(sqlite_cli(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON entries "
      "WHEN (SELECT COUNT(*) FROM entries) >= 1 BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  auto failed = migrate(three);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "disk is full");
  auto conn = open_ok();
  // Neither the entry nor its vec_entries row of the first snippet survives the failed run.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries"), "0");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM vec_entries"), "0");
  ASSERT_NO_FATAL_FAILURE(sqlite_cli("DROP TRIGGER refuse_second"));
  EXPECT_EQ(migrate(three), Result<bool>(true));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'snippet'"), "3");
}

TEST_F(SnippetMigration, CountsEveryTypeWithArchivedAndTrashed) {
  auto conn = open_ok();
  EXPECT_EQ(count_entries_by_type(conn), Result<WorkspaceEntryCounts>(WorkspaceEntryCounts{}));
  testing::exec(conn,
                "INSERT INTO entries (id, entry_type, created_at, updated_at, content, archived_at, deleted_at) VALUES "
                "('n1', 'note', 'c', 'u', 'x', 'a', NULL), ('n2', 'note', 'c', 'u', 'x', NULL, 'd'), "
                "('t', 'task', 'c', 'u', 'x', NULL, NULL), ('h1', 'history', 'c', 'u', 'x', NULL, NULL), "
                "('h2', 'history', 'c', 'u', 'x', NULL, NULL), ('h3', 'history', 'c', 'u', 'x', NULL, NULL), "
                "('N', 'Note', 'c', 'u', 'x', NULL, NULL)");
  auto counts = count_entries_by_type(conn);
  ASSERT_TRUE(counts.has_value()) << counts.error();
  // Trashed and archived notes count, the capitalised type does not.
  EXPECT_EQ(*counts, (WorkspaceEntryCounts{2, 1, 0, 3}));
  EXPECT_EQ(workspace_entry_counts_json(*counts), R"({"note":2,"task":1,"snippet":0,"history":3})");
}

class SnippetCommands : public ::testing::Test {
 protected:
  TempConfigDir dir;
  db::Connection conn = open_ok();
  time::FixedClock clock{time::Instant{1767225600, 0}};
  // Asserts the add succeeded, then moves the clock on by one second so each snippet gets a later
  // timestamp; that fixes the newest-first order the listing is checked against.
  void add(std::string_view trigger, std::string_view expansion) {
    auto st = add_snippet(conn, trigger, expansion, clock);
    ASSERT_TRUE(st.has_value()) << st.error();
    clock.advance_millis(1000);
  }
};

TEST_F(SnippetCommands, MatchesTrimmedTriggersFoldingAsciiOnly) {
  add("ABC", "one");
  add("\u00c4rger", "two");
  add("  abc  ", "three");  // replaces ABC: the trigger is trimmed, ASCII folded
  add("\u00e4rger", "four");  // a non-ASCII letter is not folded: both stay
  // The listing runs newest first and shows the stored trigger, spaces and case included.
  EXPECT_EQ(get_snippets_json(conn), Result<std::string>(
      R"([{"trigger":"ärger","expansion":"four"},{"trigger":"  abc  ","expansion":"three"},)"
      R"({"trigger":"Ärger","expansion":"two"}])"));
  // The ABC entry replaced by "  abc  " left exactly one pending delete for sync.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sync_pending_deletes"), "1");
  // Only the three live snippets keep vec_entries rows; the replaced one lost its row.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM vec_entries"), "3");
  // The stored title is not trimmed: "abc" does not find "  abc  ".
  EXPECT_EQ(remove_snippet(conn, "abc", clock), Result<bool>(false));
  // Trimmed and ASCII-folded, the query matches the stored "Ärger": only the ASCII letters differ
  // in case, and its first letter is the same byte sequence.
  EXPECT_EQ(remove_snippet(conn, " \u00c4RGER ", clock), Result<bool>(true));
  EXPECT_EQ(remove_snippet(conn, "\u00c4rger", clock), Result<bool>(false));  // gone; "\u00e4rger" is another
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries"), "2");
}

TEST_F(SnippetCommands, RemoveTakesTheNewestOfSeveralMatchesAddReplacesThemAll) {
  // Two entries whose titles differ only in ASCII case, with updated_at one day apart.
  testing::exec(conn,
                "INSERT INTO entries (id, entry_type, created_at, updated_at, title, content) VALUES "
                "('old', 'snippet', 'c', '2026-01-01', 'hi', 'a'), ('new', 'snippet', 'c', '2026-01-02', 'HI', 'b')");
  // Both match; only 'new', the one with the later updated_at, is removed.
  EXPECT_EQ(remove_snippet(conn, "hi", clock), Result<bool>(true));
  EXPECT_EQ(scalar(conn, "SELECT group_concat(id) FROM entries"), "old");
  testing::exec(conn, "INSERT INTO entries (id, entry_type, created_at, updated_at, title, content) VALUES "
                      "('again', 'snippet', 'c', '2026-01-03', 'Hi', 'c')");
  // Both remaining matches, 'old' and 'again', are replaced, leaving one entry with content d.
  add("hi", "d");
  EXPECT_EQ(scalar(conn, "SELECT group_concat(content) FROM entries"), "d");
}

TEST_F(SnippetCommands, OnlyTheWindowOf500IsSeen) {
  // 500 fillers whose updated_at text, 2026-02-001 up to 2026-02-500, all sorts after the entry
  // inserted next.
  testing::exec(conn,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                "INSERT INTO entries (id, entry_type, created_at, updated_at, title, content) "
                "SELECT 'f' || i, 'snippet', 'c', '2026-02-' || printf('%03d', i), 'filler', 'x' FROM n");
  testing::exec(conn, "INSERT INTO entries (id, entry_type, created_at, updated_at, title, content) VALUES "
                      "('oldest', 'snippet', 'c', '2026-01-01', 'deep', 'x')");
  // 'deep' is the 501st newest snippet, outside the window, so it is not found and stays.
  EXPECT_EQ(remove_snippet(conn, "deep", clock), Result<bool>(false));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries WHERE id = 'oldest'"), "1");
}

TEST_F(SnippetCommands, AFailedInsertKeepsTheOldSnippet) {
  add("brb", "be right back");
  // From here on every insert into entries aborts.
  testing::exec(conn, "CREATE TRIGGER refuse BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  auto st = add_snippet(conn, "BRB", "new", clock);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error(), "disk is full");
  EXPECT_EQ(get_snippets_json(conn), Result<std::string>(R"([{"trigger":"brb","expansion":"be right back"}])"));
  // The failed replacement rolled back the delete of the old snippet too, so no pending sync
  // delete was recorded.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sync_pending_deletes"), "0");
}

}  // namespace
}  // namespace dikto::history
