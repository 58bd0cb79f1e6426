/*
 * Tests the note and sync queries against rows written by the external sqlite3 program, so the
 * queries read data that this code's own writers did not produce. SetUp creates data.db with its
 * schema through open_ok(), or skips the test when sqlite3 is missing. Each test inserts rows with
 * rows(), opens a connection and checks the returned ids in order. The cases cover reminders, due
 * reminders in a window, scope counts, search, labels, and the pending reads used by the sync
 * push.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/entry_queries.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::have_sqlite_cli;
using testing::open_ok;
using testing::scalar;
using testing::sqlite_cli;
using testing::TempConfigDir;

// Reduces a query result to its ids, in order. An error records a non-fatal failure with its
// message and yields an empty list.
std::vector<std::string> entry_ids(const Result<std::vector<Entry>>& entries) {
  EXPECT_TRUE(entries.has_value()) << entries.error();
  std::vector<std::string> out;
  if (entries) {
    for (const Entry& e : *entries) out.push_back(e.id);
  }
  return out;
}

// Rows written by the sqlite3 program: (id, type, updated_at, extra columns).
class NoteQueries : public ::testing::Test {
 protected:
  // Skips before anything else when the CLI is unavailable. The connection from open_ok() is
  // dropped at once, because only the file and its schema are needed.
  void SetUp() override {
    if (!have_sqlite_cli()) GTEST_SKIP() << "the sqlite3 program is not installed";
    open_ok();  // creates data.db with its schema
  }
  // values is the tail after VALUES. Each tuple gives id, type, created_at, updated_at, title,
  // content, tags, is_pinned, note_order, reminder_at, due_date, is_completed, archived_at and
  // deleted_at, in that order.
  void rows(const std::string& values) {
    ASSERT_NO_FATAL_FAILURE(sqlite_cli(
        "INSERT INTO entries (id, entry_type, created_at, updated_at, title, content, tags, is_pinned, "
        "note_order, reminder_at, due_date, is_completed, archived_at, deleted_at) VALUES " + values));
  }
  TempConfigDir dir;
};

// A quoted timestamp literal. It serves as created_at and updated_at, and as a non-NULL
// archived_at or deleted_at.
constexpr const char* kD = "'2026-01-01T00:00:00+00:00'";

// Notes with reminder_at and tasks with due_date are listed. Deleted notes, completed tasks and
// history entries are left out, while an archived note still appears. The expected order here is
// the earliest time first, so 'due' comes before 'arch'.
TEST_F(NoteQueries, EntriesWithReminderLeaveOutDeletedNotesAndCompletedTasks) {
  rows(std::string("('arch', 'note', ") + kD + ", " + kD + ", 't', 'c', NULL, 0, 0, '2026-03-03T00:00:00+00:00', NULL, 0, " + kD + ", NULL), "
       "('gone', 'note', " + kD + ", " + kD + ", 't', 'c', NULL, 0, 0, '2026-03-01T00:00:00+00:00', NULL, 0, NULL, " + kD + "), "
       "('done', 'task', " + kD + ", " + kD + ", 't', 'c', NULL, 0, 0, NULL, '2026-03-01T00:00:00+00:00', 1, NULL, NULL), "
       "('due', 'task', " + kD + ", " + kD + ", 't', 'c', NULL, 0, 0, NULL, '2026-03-02T00:00:00+00:00', 0, NULL, NULL), "
       "('plain', 'note', " + kD + ", " + kD + ", 't', 'c', NULL, 0, 0, NULL, NULL, 0, NULL, NULL), "
       "('hist', 'history', " + kD + ", " + kD + ", 't', 'c', NULL, 0, 0, '2026-03-01T00:00:00+00:00', NULL, 0, NULL, NULL)");
  auto conn = open_ok();
  EXPECT_EQ(entry_ids(get_entries_with_reminder(conn, 200, 0)), (std::vector<std::string>{"due", "arch"}));
  // Limit 1 and offset 1 skip 'due'.
  EXPECT_EQ(entry_ids(get_entries_with_reminder(conn, 1, 1)), (std::vector<std::string>{"arch"}));
}

// The window includes its start and excludes its end. The archived 'mid' is still listed, 'before'
// and the task are left out, and the results are ordered by reminder time.
TEST_F(NoteQueries, RemindersDueInAHalfOpenWindow) {
  const std::string note = std::string("'note', ") + kD + ", " + kD + ", 't', 'c', NULL, 0, 0, ";
  rows("('start', " + note + "'2026-03-01T00:00:00+00:00', NULL, 0, NULL, NULL), "
       "('end', " + note + "'2026-03-02T00:00:00+00:00', NULL, 0, NULL, NULL), "
       "('mid', " + note + "'2026-03-01T12:00:00+00:00', NULL, 0, " + kD + ", NULL), "
       "('before', " + note + "'2026-02-28T23:59:59+00:00', NULL, 0, NULL, NULL), "
       "('task', 'task', " + kD + ", " + kD + ", 't', 'c', NULL, 0, 0, '2026-03-01T01:00:00+00:00', NULL, 0, NULL, NULL)");
  auto conn = open_ok();
  EXPECT_EQ(entry_ids(get_reminders_due_between(conn, "2026-03-01T00:00:00+00:00", "2026-03-02T00:00:00+00:00", 50)),
            (std::vector<std::string>{"start", "mid"}));
  // Limit 1 keeps only the earliest reminder.
  EXPECT_EQ(entry_ids(get_reminders_due_between(conn, "2026-03-01T00:00:00+00:00", "2026-03-02T00:00:00+00:00", 1)),
            (std::vector<std::string>{"start"}));
}

// Active notes are neither archived nor deleted, and archived notes are archived but not deleted.
// Trash holds deleted notes, including 'both', which is archived as well. Tasks are not counted.
// So a and b give 2, ar gives 1 and both gives 1.
TEST_F(NoteQueries, ScopeCountsAndTheirReply) {
  auto conn = open_ok();
  EXPECT_EQ(get_note_scope_counts(conn), Result<NoteScopeCounts>(NoteScopeCounts{0, 0, 0}));
  const std::string note = std::string("'note', ") + kD + ", " + kD + ", 't', 'c', NULL, 0, 0, NULL, NULL, 0, ";
  rows("('a', " + note + "NULL, NULL), ('b', " + note + "NULL, NULL), ('ar', " + note + kD + ", NULL), "
       "('both', " + note + kD + ", " + kD + "), ('t', 'task', " + kD + ", " + kD + ", 't', 'c', NULL, 0, 0, NULL, NULL, 0, NULL, NULL)");
  auto counts = get_note_scope_counts(conn);
  ASSERT_TRUE(counts.has_value()) << counts.error();
  EXPECT_EQ(*counts, (NoteScopeCounts{2, 1, 1}));
  EXPECT_EQ(note_scope_counts_json(*counts), R"({"active":2,"archived":1,"trash":1})");
}

// The query is matched with LIKE over title and content, so % acts as a wildcard and ASCII case is
// ignored. A label must match a tag exactly, including case, and an empty label applies no filter.
// Active results put pinned notes first, then the newest updated_at. An unrecognized scope falls
// back to active, and afterwards the table still holds its four rows.
TEST_F(NoteQueries, SearchMatchesWildcardsLabelsAndScopes) {
  const std::string head = std::string("'note', ") + kD + ", ";
  rows("('fifty', " + head + "'2026-01-03', 'Budget 50 items', 'c', '[\"work\"]', 0, 0, NULL, NULL, 0, NULL, NULL), "
       "('pct', " + head + "'2026-01-02', NULL, 'at 50% now', '[\"Work\"]', 0, 0, NULL, NULL, 0, NULL, NULL), "
       "('pin', " + head + "'2026-01-01', 'other', 'nothing', '[\"work\",\"Home\"]', 1, 0, NULL, NULL, 0, NULL, NULL), "
       "('del', " + head + "'2026-01-04', 'x 50', 'c', '[\"work\"]', 0, 0, NULL, NULL, 0, NULL, " + kD + ")");
  auto conn = open_ok();
  struct Case {
    std::optional<std::string> query, label;
    std::string scope;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"50%", std::nullopt, "active", {"fifty", "pct"}},  // % is a wildcard
      {std::nullopt, std::nullopt, "active", {"pin", "fifty", "pct"}},
      {"BUDGET", std::nullopt, "active", {"fifty"}},  // LIKE ignores ASCII case
      {std::nullopt, "work", "active", {"pin", "fifty"}},  // labels are exact
      {std::nullopt, "", "active", {"pin", "fifty", "pct"}},  // an empty label is no filter
      {"50", std::nullopt, "trash", {"del"}},
      {"50", std::nullopt, "active'; DROP TABLE entries;--", {"fifty", "pct"}},  // an unknown scope
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_ids(search_notes(conn, c.query, c.label, c.scope, 100, 0)), c.ids) << c.scope;
  }
  // Limit 1 and offset 1 over pin, fifty and pct give the second of them.
  EXPECT_EQ(entry_ids(search_notes(conn, std::nullopt, std::nullopt, "active", 1, 1)), (std::vector<std::string>{"fifty"}));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries"), "4");
}

// Labels are the distinct tags of notes, sorted by bytes, so 'Home' sorts before 'old' and 'work'.
// The default scope leaves out deleted notes, 'trash' gives only deleted ones and 'everything'
// gives both. Task tags are not listed.
TEST_F(NoteQueries, LabelsAreDistinctSortedByBytesPerScope) {
  const std::string head = std::string("'note', ") + kD + ", " + kD + ", 't', 'c', ";
  rows("('a', " + head + "'[\"work\",\"Home\"]', 0, 0, NULL, NULL, 0, NULL, NULL), "
       "('b', " + head + "'[\"work\"]', 0, 0, NULL, NULL, 0, NULL, NULL), "
       "('c', " + head + "'[\"old\"]', 0, 0, NULL, NULL, 0, NULL, " + kD + "), "
       "('t', 'task', " + kD + ", " + kD + ", 't', 'c', '[\"chores\"]', 0, 0, NULL, NULL, 0, NULL, NULL)");
  auto conn = open_ok();
  using L = std::vector<std::string>;
  EXPECT_EQ(get_note_labels(conn, std::nullopt), Result<L>(L{"Home", "work"}));
  EXPECT_EQ(get_note_labels(conn, "trash"), Result<L>(L{"old"}));
  EXPECT_EQ(get_note_labels(conn, "everything"), Result<L>(L{"Home", "old", "work"}));
  // 7 is a number in the tags array, not a string, so the read fails.
  ASSERT_NO_FATAL_FAILURE(sqlite_cli("UPDATE entries SET tags = '[7]' WHERE id = 'b'"));
  EXPECT_FALSE(get_note_labels(conn, std::nullopt).has_value());  // a label that is not text
}

// Pending sync entries are the notes and tasks not marked synced; history is left out. They are
// ordered by updated_at, oldest first. The paged read yields the same rows and stops at the
// callback's first error. Pending dictionary rows and deletes are read as tuples, and a NULL
// updated_at fails the dictionary read.
TEST_F(NoteQueries, PendingReadsForTheSyncPush) {
  auto conn = open_ok();
  EXPECT_EQ(get_pending_deletes(conn), Result<std::vector<PendingDelete>>(std::vector<PendingDelete>{}));
  rows(std::string("('task', 'task', ") + kD + ", '2026-01-05', 't', 'c', NULL, 0, 0, NULL, NULL, 0, NULL, NULL), "
       "('note', 'note', " + kD + ", '2026-01-02', 't', 'c', NULL, 0, 0, NULL, NULL, 0, NULL, NULL), "
       "('hist', 'history', " + kD + ", '2026-01-01', 't', 'c', NULL, 0, 0, NULL, NULL, 0, NULL, NULL)");
  ASSERT_NO_FATAL_FAILURE(sqlite_cli(
      "INSERT INTO entries (id, entry_type, created_at, updated_at, content, sync_status) VALUES "
      "('synced', 'note', '2026-01-01', '2026-01-01', 'c', 'synced');"
      "INSERT INTO dictionary (id, term, created_at, updated_at, sync_status, deleted_at) VALUES "
      "('h', 'Hello', 'c1', 'u1', 'pending', 'd1'), ('k', 'Kept', 'c2', 'u2', 'synced', NULL);"
      "INSERT INTO sync_pending_deletes (id, updated_at) VALUES ('z', '2026-02-02'), ('y', '2026-02-01');"));
  EXPECT_EQ(entry_ids(get_pending_sync_entries(conn)), (std::vector<std::string>{"note", "task"}));
  // Read in pages: the same rows in the same order, cut at the page size.
  for (const auto& [page_size, pages] : {std::pair<std::size_t, std::string>{1, "note|task|"}, {5, "note,task|"}}) {
    std::string seen;
    ASSERT_TRUE(read_pending_sync_entries(conn, page_size, [&](std::span<Entry> page) {
      // Puts a comma before every entry except the first of its page, found by comparing
      // addresses.
      for (const Entry& e : page) seen += (&e == page.data() ? "" : ",") + e.id;
      seen += "|";
      return ok();
    }));
    EXPECT_EQ(seen, pages);
  }
  // The callback's failure ends the read and becomes its result.
  Status stopped = read_pending_sync_entries(conn, 1, [](std::span<Entry>) -> Status { return fail("full"); });
  EXPECT_EQ(stopped ? "" : stopped.error(), "full");
  // BEGIN IMMEDIATE fails if a transaction is still open, and the rollback ends the one started
  // here.
  EXPECT_TRUE(conn.exec("BEGIN IMMEDIATE")) << "the read left no transaction open";
  ASSERT_TRUE(conn.exec("ROLLBACK"));
  EXPECT_EQ(get_pending_dictionary_entries(conn),
            Result<std::vector<PendingDictionaryRow>>(std::vector<PendingDictionaryRow>{{"h", "Hello", "c1", "u1", "d1"}}));
  EXPECT_EQ(get_pending_deletes(conn), Result<std::vector<PendingDelete>>(
                                           std::vector<PendingDelete>{{"y", "2026-02-01"}, {"z", "2026-02-02"}}));
  ASSERT_NO_FATAL_FAILURE(sqlite_cli("UPDATE dictionary SET updated_at = NULL WHERE id = 'h'"));
  EXPECT_FALSE(get_pending_dictionary_entries(conn).has_value());  // a NULL updated_at fails the read
}

}  // namespace
}  // namespace dikto::history
