/*
 * Tests clear_history, which deletes history entries along with their vec_entries rows, removes
 * the recordings folder, and then emits one history-cleared event with no target window. The
 * fixture adds three history entries and two notes, each with an embedding row, plus one recording
 * file. rows() lists the ids of both tables in one string. The tests pin down the order: both
 * deletions run as one unit before the folder is removed, and the event is sent only after
 * everything succeeds.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "history/clear_history.hpp"
#include "history/embedding.hpp"
#include "history/entry_store.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "sample_entries.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::exec;
using testing::minimal_entry;
using testing::open_ok;
using testing::scalar;
using testing::TempConfigDir;

class ClearHistory : public ::testing::Test {
 protected:
  TempConfigDir dir;
  db::Connection conn = open_ok();
  platform::SimEventSink events;
  // The recordings folder lives in the temporary config folder that clear_history receives through
  // current_dir.
  std::filesystem::path recordings = dir.path() / "recordings";

  // 3 dictations, 2 notes, every one with its vector row, and a recording.
  void SetUp() override {
    for (const char* id : {"h1", "h2", "h3"}) add(id, "history");
    for (const char* id : {"n1", "n2"}) add(id, "note");
    std::filesystem::create_directories(recordings);
    std::ofstream(recordings / "h1.opus") << "ogg";
  }
  // A fatal assertion here returns only from add, not from SetUp; GoogleTest still marks the test
  // failed.
  void add(const std::string& id, const std::string& type) {
    ASSERT_TRUE(insert_entry(conn, minimal_entry(id, type)).has_value());
    ASSERT_TRUE(upsert_entry_embedding(conn, id).has_value());
  }
  // Each list is ordered by id in a subquery, so the string is stable; the part before the slash
  // is entries and the part after is vec_entries.
  std::string rows() {
    return scalar(conn, "SELECT group_concat(id, ',') FROM (SELECT id FROM entries ORDER BY id)") + " / " +
           scalar(conn, "SELECT group_concat(entry_id, ',') FROM (SELECT entry_id FROM vec_entries ORDER BY entry_id)");
  }
  std::size_t cleared_events() { return events.events_named(kHistoryClearedEvent).size(); }
};

TEST_F(ClearHistory, RemovesTheHistoryWithItsVectorsAndRecordingsAndTellsEveryWindowOnce) {
  auto st = clear_history(testing::current_dir(), events);
  ASSERT_TRUE(st.has_value()) << st.error();
  EXPECT_EQ(rows(), "n1,n2 / n1,n2");
  EXPECT_FALSE(std::filesystem::exists(recordings));
  // Exactly one event is sent, with no target window and the payload "null".
  EXPECT_EQ(events.events(), (std::vector<platform::EmittedEvent>{{std::nullopt, "history-cleared", "null"}}));

  // Nothing left to clear is still a success, and still told.
  ASSERT_TRUE(clear_history(testing::current_dir(), events).has_value());
  // Clearing an already empty history still succeeds and still emits the event.
  EXPECT_EQ(cleared_events(), 2u);

  // A window that cannot be told does not fail the command.
  events.fail_with("window gone");
  // A failure to emit the event is ignored; the command still succeeds.
  EXPECT_TRUE(clear_history(testing::current_dir(), events).has_value());
}

// The trigger aborts the entries deletion after the vector rows are gone. Both tables come back
// unchanged, so the two deletions are rolled back together, and the folder remover is never
// called.
TEST_F(ClearHistory, AFailurePartWayLeavesEveryRowAndTheRecordings) {
  // The vector rows are deleted first; the second deletion then fails.
  exec(conn, "CREATE TRIGGER keep BEFORE DELETE ON entries BEGIN SELECT RAISE(ABORT, 'injected'); END");
  const std::string before = rows();
  bool recordings_touched = false;
  // The third argument replaces the removal of the recordings folder, so the test can see whether
  // removal was attempted.
  auto st = clear_history(testing::current_dir(), events, [&]() -> Status {
    recordings_touched = true;
    return ok();
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error(), "injected");
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(before, "h1,h2,h3,n1,n2 / h1,h2,h3,n1,n2");
  EXPECT_FALSE(recordings_touched);
  EXPECT_TRUE(std::filesystem::exists(recordings / "h1.opus"));
  EXPECT_EQ(cleared_events(), 0u);

  // The database is left usable: no transaction stays open.
  exec(conn, "DROP TRIGGER keep");
  // The retry succeeds after the trigger is dropped, which shows the failed attempt left no
  // transaction open.
  ASSERT_TRUE(clear_history(testing::current_dir(), events).has_value());
  EXPECT_EQ(rows(), "n1,n2 / n1,n2");
}

// A failing folder removal fails the command after the rows are already deleted. The deletion is
// not undone, and no event is sent.
TEST_F(ClearHistory, ARecordingsFolderThatCannotBeRemovedFailsAfterTheRowsAreGone) {
  auto st = clear_history(testing::current_dir(), events, [] { return Status(fail("Permission denied")); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error(), "Permission denied");
  EXPECT_EQ(rows(), "n1,n2 / n1,n2");
  EXPECT_EQ(cleared_events(), 0u);
}

}  // namespace
}  // namespace dikto::history
