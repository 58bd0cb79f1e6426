/*
 * Drives the note, entry, reminder, similarity, workspace-export and snippet commands through the
 * test harness and checks their JSON replies. Most tests first seed the harness's database with
 * one fixed set of rows through rows(), then read them back with h.call. ids() flattens an array
 * reply into one space-separated string, so a whole result list compares as a single value. The
 * fixture holds an active, an archived and a trashed note, a completed task and a history entry,
 * and each expectation below follows from those five rows.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <string>

#include "harness.hpp"
#include "history/database.hpp"

namespace dikto::commands {
namespace {

using testing::error;
using testing::Harness;
using testing::ok;

// Rows as the sqlite3 program would write them, on the harness's data.db.
void rows(Harness& h, const std::string& sql) {
  // Opens its own connection on the config directory, so the rows land in the same database file
  // the commands read. An ASSERT inside a void helper only leaves the helper, which is why callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  auto conn = history::open_db(h.t.state->config_dir);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  auto done = conn->exec(sql.c_str());
  ASSERT_TRUE(done.has_value()) << done.error();
}

// Row a is the only active note, b is archived, c is archived and deleted so it counts as trash, t
// is a completed task with a due date, and h is a history entry with neither date set. Tags are
// JSON arrays stored as text.
constexpr const char* kFixture =
    "INSERT INTO entries (id, entry_type, created_at, updated_at, title, content, tags, reminder_at, due_date, "
    "is_completed, archived_at, deleted_at) VALUES "
    "('a', 'note', 'c', '2026-01-02', 'Plan 50', 'x', '[\"work\",\"Home\"]', '2026-03-01T00:00:00+00:00', NULL, 0, "
    "NULL, NULL), "
    "('b', 'note', 'c', '2026-01-01', 'Other', 'y', '[\"work\"]', NULL, NULL, 0, '2026-01-05', NULL), "
    "('c', 'note', 'c', '2026-01-03', 'Gone', 'z', '[\"old\"]', NULL, NULL, 0, '2026-01-05', '2026-01-06'), "
    "('t', 'task', 'c', '2026-01-01', 'Do', 'w', NULL, NULL, '2026-03-02T00:00:00+00:00', 1, NULL, NULL), "
    "('h', 'history', 'c', '2026-01-04', NULL, 'said', NULL, NULL, NULL, 0, NULL, NULL)";

// The ids of an array of entries in a reply.
std::string ids(const platform::InvokeResponse& r) {
  EXPECT_TRUE(r.ok) << r.json;
  std::string out;
  // Each id gets a trailing space, so an array of a and b gives "a b " and an empty array gives
  // "".
  for (const auto& e : nlohmann::json::parse(r.json)) out += e.at("id").get<std::string>() + " ";
  return out;
}

TEST(NoteCommands, CountsLabelsAndSearch) {
  Harness h;
  // An empty database still answers all three scopes, each with zero.
  EXPECT_EQ(h.call("get_note_scope_counts"), ok(R"({"active":0,"archived":0,"trash":0})"));
  ASSERT_NO_FATAL_FAILURE(rows(h, kFixture));
  // Only notes are counted: the task and history rows add nothing to any scope.
  EXPECT_EQ(h.call("get_note_scope_counts"), ok(R"({"active":1,"archived":1,"trash":1})"));
  // Labels come back in bytewise order, so Home sorts before work; with scope ALL the trashed
  // note's old label joins them, between the two.
  EXPECT_EQ(h.call("get_note_labels"), ok(R"(["Home","work"])"));
  EXPECT_EQ(h.call("get_note_labels", R"({"scope":"ALL"})"), ok(R"(["Home","old","work"])"));
  // The percent sign in the query does not keep it from matching the title Plan 50. A scope of
  // Archived with a capital A still yields the active note a, while lowercase archived yields b.
  EXPECT_EQ(ids(h.call("search_notes", R"({"args":{"query":"50%","scope":"active"}})")), "a ");
  EXPECT_EQ(ids(h.call("search_notes", R"({"args":{"label":"work","scope":"Archived"}})")), "a ");
  EXPECT_EQ(ids(h.call("search_notes", R"({"args":{"scope":"archived"}})")), "b ");
  // scope is required: an args object without it is rejected with a parse error instead of falling
  // back to a default.
  EXPECT_EQ(h.call("search_notes", R"({"args":{"query":"x"}})"),
            error("invalid args `args` for command `search_notes`: missing field `scope`"));
}

TEST(NoteCommands, PagesRemindersAndNearestIds) {
  Harness h;
  ASSERT_NO_FATAL_FAILURE(rows(h, kFixture));
  EXPECT_EQ(ids(h.call("get_entries_by_type", R"({"args":{"entryType":"note"}})")), "a ");
  // The history entry h comes back under scope trash even though its deleted_at is NULL.
  EXPECT_EQ(ids(h.call("get_entries_by_type", R"({"args":{"entryType":"history","scope":"trash"}})")), "h ");
  // args may also be a positional array; this one selects the trashed note c.
  EXPECT_EQ(ids(h.call("get_entries_by_type", R"({"args":["note","trash",1,0]})")), "c ");
  EXPECT_EQ(ids(h.call("get_entries_with_reminder", R"({"args":{}})")), "a ");  // the completed task is out
  EXPECT_EQ(h.call("get_entries_with_reminder"),
            error("invalid args `args` for command `get_entries_with_reminder`: "
                  "command get_entries_with_reminder missing required key args"));
  // The reminder at exactly dayStart is inside this range, while in the next call the same instant
  // as dayEnd is outside it, so the range includes its start and excludes its end.
  EXPECT_EQ(ids(h.call("get_reminders_due_on",
                       R"({"args":{"dayStart":"2026-03-01T00:00:00+00:00","dayEnd":"2026-03-02T00:00:00+00:00"}})")),
            "a ");
  EXPECT_EQ(ids(h.call("get_reminders_due_on",
                       R"({"args":{"dayStart":"2026-02-01T00:00:00+00:00","dayEnd":"2026-03-01T00:00:00+00:00"}})")),
            "");
  // An empty embedding answers an empty list rather than an error.
  EXPECT_EQ(h.call("search_similar", R"({"queryEmbedding":[]})"), ok("[]"));
  platform::InvokeResponse wrong;
  {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler sqlite_vec_leaks_on_this_error;  // 48 bytes in vec0Filter_knn (sqlite-vec 0.1.6)
#endif
    // Only this call runs with leak checking off; the block closes the disabler's scope before the
    // assertions run.
    wrong = h.call("search_similar", R"({"queryEmbedding":[1,2,3]})");
  }
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.json.find("384"), std::string::npos) << wrong.json;
}

TEST(WorkspaceCommands, CountsAndTheDocumentInTheReply) {
  Harness h;
  EXPECT_EQ(h.call("get_workspace_export_counts"), ok(R"({"note":0,"task":0,"snippet":0,"history":0})"));
  ASSERT_NO_FATAL_FAILURE(rows(h, kFixture));
  // Every note counts whatever its scope, so a, b and c make three; the trashed note is included.
  EXPECT_EQ(h.call("get_workspace_export_counts"), ok(R"({"note":3,"task":1,"snippet":0,"history":1})"));
  auto reply = h.call("export_workspace_json", R"({"args":{"includeHistory":false}})");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto body = nlohmann::ordered_json::parse(reply.json);
  // ordered_json keeps key order, so comparing dump() checks the order of the counts as well as
  // their values.
  EXPECT_EQ(body.at("counts").dump(), R"({"note":3,"task":1,"snippet":0,"history":1})");
  // The exported document arrives as a JSON string inside the reply and needs a second parse.
  const auto doc = nlohmann::ordered_json::parse(body.at("json").get<std::string>());
  EXPECT_EQ(doc.at("appVersion"), "1.0.0-beta.5");
  EXPECT_EQ(doc.at("includeHistory"), false);
  EXPECT_EQ(doc.at("entries").size(), 4u);  // history left out, its count kept
  // c was updated 2026-01-03, after a (01-02) and b (01-01), so it leads the list.
  EXPECT_EQ(doc.at("entries")[0].at("id"), "c");  // notes newest update first
}

TEST(SnippetCommands, AddListAndRemove) {
  Harness h;
  EXPECT_EQ(h.call("get_snippets"), ok("[]"));
  EXPECT_EQ(h.call("add_snippet", R"({"trigger":"brb","expansion":"be right back"})"), ok("null"));
  // A trigger that differs only in case and padding replaces brb, and the new trigger is stored as
  // given, spaces included.
  EXPECT_EQ(h.call("add_snippet", R"({"trigger":" BRB ","expansion":"back soon"})"), ok("null"));
  EXPECT_EQ(h.call("get_snippets"), ok(R"([{"trigger":" BRB ","expansion":"back soon"}])"));
  // A missing expansion is rejected before anything is stored; the list below is unchanged.
  EXPECT_EQ(h.call("add_snippet", R"({"trigger":"x"})"),
            error("invalid args `expansion` for command `add_snippet`: command add_snippet missing required key expansion"));
  EXPECT_EQ(h.call("remove_snippet", R"({"trigger":"nothing"})"), ok("false"));
  // Stored triggers are not trimmed: the padded one is never matched again.
  EXPECT_EQ(h.call("remove_snippet", R"({"trigger":" BRB "})"), ok("false"));
  EXPECT_EQ(h.call("add_snippet", R"({"trigger":"omw","expansion":"on my way"})"), ok("null"));
  // The requested trigger is trimmed and lowercased before the compare, so "  OMW" removes the
  // stored omw.
  EXPECT_EQ(h.call("remove_snippet", R"({"trigger":"  OMW"})"), ok("true"));
  EXPECT_EQ(h.call("get_snippets"), ok(R"([{"trigger":" BRB ","expansion":"back soon"}])"));
}

}  // namespace
}  // namespace dikto::commands
