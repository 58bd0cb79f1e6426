/*
 * Exercises the entry store end to end on a fresh database: insert_entry and get_entry round
 * trips, the per-column conversion rules of row_to_entry, update_entry, set_pipeline_timing,
 * delete_entry, empty_trash, and the sqlite-vec table behind upsert_entry_embedding and
 * search_similar_entry_ids. Most tests write through the store, then read the stored text back
 * with raw SQL through scalar or column, so both the returned value and the stored form are
 * checked. The row reader cases bypass the store: each overwrites one column with a raw SQL value
 * and reads it back with a fixed clock.
 */
#include <gtest/gtest.h>

#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "history/embedding.hpp"
#include "history/entry_store.hpp"
#include "sample_entries.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::column;
using testing::exec;
using testing::full_entry;
using testing::minimal_entry;
using testing::open_ok;
using testing::scalar;
using testing::TempConfigDir;

class EntryStore : public ::testing::Test {
 protected:
  // Declared before conn, so the directory is constructed first and outlives the connection when
  // the fixture is torn down.
  TempConfigDir dir;
  db::Connection conn = open_ok();

  void insert(const Entry& e) {
    auto st = insert_entry(conn, e);
    ASSERT_TRUE(st.has_value()) << st.error();
  }
  // Reports both a query error and an absent row as a failure, returning a default Entry so the
  // caller's comparison fails too.
  Entry get(const std::string& id) {
    auto e = get_entry(conn, id);
    EXPECT_TRUE(e && *e) << (e ? "no row" : e.error());
    return e && *e ? **e : Entry{};
  }
};

// Timestamps are stored as text with a +00:00 offset. They carry nine fractional digits when the
// nanoseconds are nonzero and none when they are zero.
TEST_F(EntryStore, InsertThenGetGivesTheSameEntryToTheNanosecond) {
  Entry e = full_entry();
  insert(e);
  EXPECT_EQ(get(e.id), e);
  EXPECT_EQ(scalar(conn, "SELECT created_at || ' ' || due_date || ' ' || archived_at FROM entries"),
            "2024-06-01T10:00:00.123456789+00:00 9999-12-31T23:59:59.999999999+00:00 1970-01-01T00:00:00+00:00");
  EXPECT_EQ(scalar(conn, "SELECT attachments || subtasks FROM entries"),
            R"(["a.png",""][{"title":"one","is_completed":true},{"title":"two","is_completed":false}])");

  Entry m = minimal_entry("m");
  insert(m);
  EXPECT_EQ(get("m"), m);
  // A minimal entry stores subtasks as NULL but tags as an empty JSON array and is_pinned as 0.
  EXPECT_EQ(scalar(conn, "SELECT IFNULL(subtasks, 'NULL') || tags || is_pinned FROM entries WHERE id = 'm'"), "NULL[]0");

  // A duplicate id is an error carrying the SQLite message, while an unknown id is a success
  // holding no entry.
  auto dup = insert_entry(conn, m);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: entries.id");
  auto none = get_entry(conn, "nope");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// One row reader case: the column to overwrite, the SQL expression to store in it, and the check
// run on the converted result.
struct RowCase {
  const char* column;
  const char* value;  // SQL expression stored in the column
  std::function<void(const Result<Entry>&)> check;
};

void fails(const Result<Entry>& r) { EXPECT_FALSE(r.has_value()); }
// Builds a check from a pointer to an Entry member, so one table can test fields of different
// types.
auto field_is = [](auto member, auto expected) {
  return [member, expected](const Result<Entry>& r) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r).*member, expected);
  };
};
using OptT = std::optional<time::Instant>;
using OptU32 = std::optional<std::uint32_t>;
using OptB = std::optional<bool>;

TEST_F(EntryStore, RowReaderRules) {
  // The 5 nanoseconds make a fallback to this clock distinguishable from any timestamp parsed from
  // the row.
  const time::Instant now{1800000000, 5};
  // Expected value for any list column whose stored text is not a JSON array of strings, including
  // NULL, numbers and blobs.
  const std::vector<std::string> none;
  // Unparseable or offset-less timestamps fall back to now and blobs fail. A +02:00 offset is
  // converted, so 10:00+02:00 gives the same instant as 08:00z. priority wraps into eight bits
  // (300 becomes 44, -1 becomes 255) and accepts digit text. 32-bit counters outside their range
  // read as absent, and note_order falls back to 0. Wrong types fail for some columns but fall
  // back for others: a blob due_date fails while a blob archived_at is absent, and 5000000000
  // fails is_completed yet reads true for improve_active.
  const RowCase cases[] = {
      {"created_at", "'yesterday'", field_is(&Entry::created_at, now)},
      {"updated_at", "'2024-05-01T10:00:00'", field_is(&Entry::updated_at, now)},
      {"created_at", "X'35'", fails},
      {"created_at", "'2024-05-01 10:00:00.5+02:00'", field_is(&Entry::created_at, time::Instant{1714550400, 500000000})},
      {"created_at", "'2024-05-01t08:00:00z'", field_is(&Entry::created_at, time::Instant{1714550400, 0})},
      {"sync_status", "NULL", fails},
      {"title", "X'35'", fails},
      {"title", "5", field_is(&Entry::title, std::optional<std::string>("5"))},
      {"title", "NULL", field_is(&Entry::title, std::optional<std::string>())},
      {"content", "CAST(X'80' AS TEXT)", fails},
      {"attachments", "NULL", field_is(&Entry::attachments, none)},
      {"attachments", "'not json'", field_is(&Entry::attachments, none)},
      {"attachments", "'[\"a\",1]'", field_is(&Entry::attachments, none)},
      {"attachments", "7", field_is(&Entry::attachments, none)},
      {"tags", "'[\"a\",\"b\"]'", field_is(&Entry::tags, std::vector<std::string>{"a", "b"})},
      {"tags", "X'00'", field_is(&Entry::tags, none)},
      {"is_pinned", "NULL", field_is(&Entry::is_pinned, false)},
      {"is_pinned", "5000000000", field_is(&Entry::is_pinned, false)},
      {"is_pinned", "'yes'", field_is(&Entry::is_pinned, false)},
      {"is_pinned", "-2", field_is(&Entry::is_pinned, true)},
      {"priority", "300", field_is(&Entry::priority, std::optional<std::uint8_t>(44))},
      {"priority", "-1", field_is(&Entry::priority, std::optional<std::uint8_t>(255))},
      {"priority", "NULL", field_is(&Entry::priority, std::optional<std::uint8_t>())},
      {"priority", "'high'", fails},
      {"priority", "'3'", field_is(&Entry::priority, std::optional<std::uint8_t>(3))},
      {"due_date", "'not a date'", field_is(&Entry::due_date, OptT())},
      {"due_date", "X'35'", fails},
      {"reminder_at", "'2024-05-01T08:00:00Z'", field_is(&Entry::reminder_at, OptT(time::Instant{1714550400, 0}))},
      {"subtasks", "'[oops'", field_is(&Entry::subtasks, std::optional<std::vector<Subtask>>())},
      {"subtasks", "'[]'", field_is(&Entry::subtasks, std::optional<std::vector<Subtask>>(std::vector<Subtask>{}))},
      {"subtasks", "'[[\"a\",true]]'",
       field_is(&Entry::subtasks, std::optional<std::vector<Subtask>>(std::vector<Subtask>{{"a", true}}))},
      {"subtasks", "X'35'", fails},
      {"is_completed", "5000000000", fails},
      {"is_completed", "'x'", fails},
      {"is_completed", "3", field_is(&Entry::is_completed, OptB(true))},
      {"archived_at", "X'35'", field_is(&Entry::archived_at, OptT())},
      {"deleted_at", "'bad'", field_is(&Entry::deleted_at, OptT())},
      {"duration_ms", "-5", field_is(&Entry::duration_ms, OptU32())},
      {"duration_ms", "5000000000", field_is(&Entry::duration_ms, OptU32())},
      {"word_count", "4294967295", field_is(&Entry::word_count, OptU32(4294967295u))},
      {"stt_latency_ms", "1.5", fails},
      {"note_order", "NULL", field_is(&Entry::note_order, std::int64_t{0})},
      {"note_order", "'x'", field_is(&Entry::note_order, std::int64_t{0})},
      {"note_order", "-7", field_is(&Entry::note_order, std::int64_t{-7})},
      {"improve_active", "5000000000", field_is(&Entry::improve_active, OptB(true))},
      {"auto_activated", "'x'", fails},
      {"fidelity_flag", "0", field_is(&Entry::fidelity_flag, OptB(false))},
      {"stt_words", "X'01'", fails},
  };
  // Fixed clock so the timestamp fallbacks compare equal to now.
  time::FixedClock clock(now);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    // Each case starts from a single full entry, so only the overwritten column differs from known
    // values.
    exec(conn, "DELETE FROM entries");
    insert(full_entry());
    // Writing with raw SQL bypasses insert_entry, letting a column hold types the store itself
    // does not write.
    exec(conn, std::string("UPDATE entries SET ") + c.column + " = " + c.value);
    // Preparing kEntrySelect directly hands the raw row to row_to_entry with the test's own clock.
    auto st = conn.prepare(std::string(kEntrySelect) + " FROM entries");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(st->step().value());
    c.check(row_to_entry(*st, clock));
  }
}

// The error gives the column's position in kEntrySelect and its name, then the expected and found
// storage types.
TEST_F(EntryStore, ConversionErrorNamesTheColumnAndFailsTheWholeList) {
  insert(minimal_entry("a"));
  insert(minimal_entry("b"));
  exec(conn, "UPDATE entries SET title = X'35' WHERE id = 'b'");
  auto e = get_entry(conn, "b");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "column 5 (title): expected text, found blob");
  auto st = conn.prepare(std::string(kEntrySelect) + " FROM entries ORDER BY id");
  ASSERT_TRUE(st.has_value());
  // One bad row fails the whole list with the same message get_entry gave for that row.
  auto list = read_entries(*st);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), e.error());
}

// With mark_pending true the update replaces the row from changed and sets sync_status to pending.
// It keeps raw_stt, fidelity_flag, stt_replies and stt_words from the stored row.
TEST_F(EntryStore, UpdateRewritesTheRowButNotTheTranscriptColumns) {
  Entry e = full_entry();
  insert(e);
  Entry changed = minimal_entry(e.id, "snippet");
  changed.raw_stt = "other";
  changed.fidelity_flag = true;
  changed.stt_replies = "x";
  changed.stt_words = std::nullopt;
  auto r = update_entry(conn, changed, true);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  Entry expect = changed;
  expect.sync_status = "pending";
  expect.raw_stt = e.raw_stt;
  expect.fidelity_flag = e.fidelity_flag;
  expect.stt_replies = e.stt_replies;
  expect.stt_words = e.stt_words;
  EXPECT_EQ(get(e.id), expect);

  // mark_pending only marks notes, tasks and snippets.
  struct Case {
    const char* type;
    bool mark;
    const char* written;
  };
  for (auto c : {Case{"history", true, "synced"}, Case{"note", true, "pending"}, Case{"task", true, "pending"},
                 Case{"snippet", false, "synced"}, Case{"Note", true, "synced"}}) {
    SCOPED_TRACE(c.type);
    Entry x = minimal_entry(e.id, c.type);
    ASSERT_TRUE(update_entry(conn, x, c.mark).value());
    EXPECT_EQ(scalar(conn, "SELECT sync_status FROM entries"), c.written);
  }

  // An unknown id is not an error: update_entry returns false and adds no row, leaving the count
  // at one.
  auto missing = update_entry(conn, minimal_entry("nope"), true);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(*missing);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries"), "1");
}

TEST_F(EntryStore, SetPipelineTimingTouchesOnlyThatColumn) {
  Entry e = minimal_entry("h");
  insert(e);
  ASSERT_TRUE(set_pipeline_timing(conn, "h", R"({"v":2})").has_value());
  // An unknown id is still a success.
  ASSERT_TRUE(set_pipeline_timing(conn, "nope", "x").has_value());
  e.pipeline_timing = R"({"v":2})";
  EXPECT_EQ(get("h"), e);
}

TEST_F(EntryStore, DeleteRecordsPendingDeletesForSyncedKindsOnly) {
  time::FixedClock clock(time::Instant{1714550400, 0});
  for (const char* id : {"note", "history", "snippet"}) {
    insert(minimal_entry(id, id));
    ASSERT_TRUE(upsert_entry_embedding(conn, id).has_value());
  }
  // Only the note leaves a row in sync_pending_deletes, stamped with the clock's time. History
  // does not, even with the flag set, and deleting an unknown id returns false.
  EXPECT_TRUE(delete_entry(conn, "note", true, clock).value());
  EXPECT_TRUE(delete_entry(conn, "history", true, clock).value());
  EXPECT_TRUE(delete_entry(conn, "snippet", false, clock).value());
  EXPECT_FALSE(delete_entry(conn, "missing", true, clock).value());
  EXPECT_EQ(column(conn, "SELECT id || ' ' || updated_at FROM sync_pending_deletes"),
            std::vector<std::string>{"note 2024-05-01T08:00:00+00:00"});
  // Each delete also drops the entry's row in vec_entries.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM entries"), "0");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM vec_entries"), "0");
}

TEST_F(EntryStore, EmptyTrashDeletesTrashedNotesOnly) {
  time::FixedClock clock(time::Instant{1714550400, 0});
  // With no rows there is nothing to empty, and the count is 0.
  EXPECT_EQ(empty_trash(conn, clock).value(), 0u);
  for (const char* id : {"n1", "n2", "n3"}) {
    Entry e = minimal_entry(id, "note");
    e.deleted_at = time::Instant{1700000000, 0};
    insert(e);
  }
  Entry task = minimal_entry("t", "task");
  task.deleted_at = time::Instant{1700000000, 0};
  insert(task);
  insert(minimal_entry("live", "note"));
  // Only the three trashed notes are removed; the trashed task and the live note stay. Each
  // removed note gets a pending delete.
  EXPECT_EQ(empty_trash(conn, clock).value(), 3u);
  EXPECT_EQ(column(conn, "SELECT id FROM sync_pending_deletes ORDER BY id"),
            (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(column(conn, "SELECT id FROM entries ORDER BY id"), (std::vector<std::string>{"live", "t"}));
}

TEST_F(EntryStore, EmbeddingIndexKeepsOneZeroVectorPerEntry) {
  for (int i = 0; i < 2; ++i) {
    // Upserting the same id twice must leave one row, not two.
    auto st = upsert_entry_embedding(conn, "a");
    ASSERT_TRUE(st.has_value()) << st.error();
  }
  ASSERT_TRUE(upsert_entry_embedding(conn, "b").has_value());
  ASSERT_TRUE(upsert_entry_embedding(conn, "c").has_value());
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM vec_entries WHERE entry_id = 'a'"), "1");
  // zeroblob(1536) is 384 four-byte floats, so the stored embedding is a 384-wide zero vector.
  EXPECT_EQ(scalar(conn, "SELECT vec_length(embedding) || ' ' || (vec_to_json(embedding) = vec_to_json(vec_f32(zeroblob(1536)))) "
                         "FROM vec_entries WHERE entry_id = 'a'"),
            "384 1");

  // An empty query vector returns every indexed id within the limit. The test sorts the ids before
  // comparing, so only membership is checked.
  auto all = search_similar_entry_ids(conn, {}, 10);
  ASSERT_TRUE(all.has_value()) << all.error();
  std::sort(all->begin(), all->end());
  EXPECT_EQ(*all, (std::vector<std::string>{"a", "b", "c"}));
  // With a full-width query the limit caps the result at 2 of the 3 zero vectors.
  auto two = search_similar_entry_ids(conn, std::vector<float>(384, 0.5f), 2);
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(two->size(), 2u);

  // Declared outside the block so the result outlives the leak-check disabler, which covers only
  // the failing call.
  Result<std::vector<std::string>> wrong;
  {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler sqlite_vec_leaks_on_this_error;  // 48 bytes in vec0Filter_knn (sqlite-vec 0.1.6)
#endif
    wrong = search_similar_entry_ids(conn, {1.0f, 2.0f, 3.0f}, 10);
  }
  ASSERT_FALSE(wrong.has_value());
  // A 3-wide query against 384-wide vectors is rejected by sqlite-vec with a dimension mismatch
  // error.
  EXPECT_NE(wrong.error().find("Dimension mismatch"), std::string::npos) << wrong.error();
}

TEST_F(EntryStore, NearestSearchOrdersByDistance) {
  // Vectors other than the zero vector only come from outside the store.
  auto st = conn.prepare("INSERT INTO vec_entries (entry_id, embedding) VALUES (?1, vec_f32(?2))");
  ASSERT_TRUE(st.has_value());
  // Builds the JSON text of a 384-wide vector whose only nonzero component is the first.
  auto vec = [](float first) {
    std::string s = "[" + std::to_string(first);
    for (int i = 1; i < 384; ++i) s += ",0";
    return s + "]";
  };
  for (auto [id, v] : {std::pair{"far", 9.0f}, std::pair{"near", 1.0f}, std::pair{"mid", 4.0f}}) {
    ASSERT_TRUE(st->bind(1, id).bind(2, vec(v)).run().has_value());
    // Resetting lets the one prepared statement be bound again for the next row.
    st->reset();
  }
  std::vector<float> q(384, 0.0f);
  q[0] = 1.5f;
  // With the query at 1.5 on the first axis the distances are 0.5, 2.5 and 7.5, giving near, mid,
  // far. A limit of 1 keeps only the nearest.
  EXPECT_EQ(search_similar_entry_ids(conn, q, 3).value(), (std::vector<std::string>{"near", "mid", "far"}));
  EXPECT_EQ(search_similar_entry_ids(conn, q, 1).value(), (std::vector<std::string>{"near"}));
}

}  // namespace
}  // namespace dikto::history
