/*
 * Tests the history store: saving dictations, pruning by count and by age, building context-source
 * JSON, amending timing, looking up the newest entry, replacing a transcription and deleting all
 * history data. The HistoryStore fixture sets up a temporary config directory, a connection to its
 * database, a FixedClock frozen at kStoreNow and a log capture. Functions that take
 * testing::current_dir() reach the same database through the directory. The fixture's conn seeds
 * rows with insert_entry and upsert_entry_embedding and reads results back with raw SQL. Each save
 * takes its time from clock, so advancing the clock makes later saves newer.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/log.hpp"
#include "history/embedding.hpp"
#include "history/entry_store.hpp"
#include "history/history_store.hpp"
#include "sample_entries.hpp"
#include "support/log_capture.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::column;
using testing::exec;
using testing::minimal_entry;
using testing::open_ok;
using testing::scalar;
using testing::TempConfigDir;

// Seconds per day. Retention is given in days and ages in seconds, so 30 * kDay is the 30-day
// boundary.
constexpr std::int64_t kDay = 86400;
// Every test's clock starts at this instant, and saved entries take it as created_at and
// updated_at until the clock is advanced.
const time::Instant kStoreNow{1717236000, 0};  // 2024-06-01T10:00:00Z

class HistoryStore : public ::testing::Test {
 protected:
  // Declared before conn, so by member initialization order it is constructed before open_ok()
  // opens the database.
  TempConfigDir dir;
  // The fixture's own connection, used to seed rows and to read back what the store functions
  // wrote.
  db::Connection conn = open_ok();
  // A frozen clock; tests call advance_millis to make later saves strictly newer.
  time::FixedClock clock{kStoreNow};
  // The log records written during a test, as "LEVEL target: message".
  dikto::testing::LogCapture logged{log::Level::Info};
  std::vector<std::string> log_lines() const { return logged.texts(dikto::testing::kLevelTargetAndMessage); }

  // Baseline metadata that tests copy and alter. Its word_count of 3 matches the default text of
  // save().
  static HistoryMeta meta() {
    HistoryMeta m;
    m.stt_mode = "Cloud";
    m.stt_provider = "groq";
    m.dictation_language = "en";
    m.session_mode = "default";
    m.word_count = 3;
    m.stt_latency_ms = 420;
    return m;
  }

  // Saves through save_history_entry with a 1500 ms duration and the name-only resolver. A failed
  // save records a non-fatal failure and returns an empty id, so the test can go on. A retention
  // of 0 turns off age pruning, as the retention cases show.
  std::string save(const HistoryMeta& m = meta(), std::uint32_t retention = 0, std::string_view text = "hello there you") {
    auto id = save_history_entry(testing::current_dir(), m, 1500, text, retention, name_only_app_resolver(), clock);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
    return id ? *id : "";
  }

  // Writes an entry and its vector row directly, so that age and entry type can be set freely
  // without going through save. An ASSERT here returns only from this helper.
  void seed(const std::string& id, time::Instant created, const std::string& type = "history") {
    Entry e = minimal_entry(id, type);
    e.created_at = e.updated_at = created;
    ASSERT_TRUE(insert_entry(conn, e).has_value());
    ASSERT_TRUE(upsert_entry_embedding(conn, id).has_value());
  }

  // Counts entries that match a raw SQL predicate, history entries by default. scalar returns
  // text, so tests compare against strings such as "1000".
  std::string count(const std::string& where = "entry_type = 'history'") {
    return scalar(conn, "SELECT COUNT(*) FROM entries WHERE " + where);
  }
  // Counts vector rows whose entry no longer exists. Pruning must leave this at "0".
  std::string orphan_vectors() {
    return scalar(conn, "SELECT COUNT(*) FROM vec_entries WHERE entry_id NOT IN (SELECT id FROM entries)");
  }
};

// The content is stored exactly as given, surrounding spaces included, while the provider is
// trimmed. The app name is the target with its extension dropped. The process name in applications
// is stored in lower case.
TEST_F(HistoryStore, SaveStoresTheDictationWithItsMetadata) {
  HistoryMeta m = meta();
  m.stt_provider = "  groq \t";
  m.active_mode_id = "default";
  m.active_mode_name = "Plain";
  m.pipeline_timing = R"({"v":1,"stt_ms":5,"total_ms":5,"stt":{"provider":"groq"}})";
  m.improve_active = false;
  m.target_app = "Slack.exe";
  m.target_app_path = "/opt/slack/Slack.exe";
  std::string id = save(m, 0, "  Hello there, you  ");

  // 36 characters is the length of a hyphenated UUID string.
  EXPECT_EQ(id.size(), 36u);
  auto e = get_entry(conn, id);
  ASSERT_TRUE(e && *e);
  const Entry& got = **e;
  EXPECT_EQ(got.entry_type, "history");
  EXPECT_EQ(got.sync_status, "pending");
  EXPECT_EQ(got.created_at, kStoreNow);
  EXPECT_EQ(got.updated_at, kStoreNow);
  EXPECT_EQ(got.content, "  Hello there, you  ");
  EXPECT_EQ(got.stt_provider, "groq");
  EXPECT_EQ(got.target_app, "Slack.exe");
  EXPECT_EQ(got.target_app_name, "Slack");
  EXPECT_EQ(got.duration_ms, 1500u);
  EXPECT_EQ(got.word_count, 3u);
  EXPECT_EQ(got.stt_latency_ms, 420u);
  EXPECT_EQ(got.session_mode, "default");
  EXPECT_EQ(got.active_mode_name, "Plain");
  EXPECT_EQ(got.improve_active, false);
  // meta() never sets auto_activated, so it stays unset.
  EXPECT_EQ(got.auto_activated, std::nullopt);
  EXPECT_EQ(got.pipeline_timing, m.pipeline_timing);
  // A save also writes one embedding row for its entry.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM vec_entries WHERE entry_id = '" + id + "'"), "1");
  EXPECT_EQ(scalar(conn, "SELECT process_name FROM applications"), "slack.exe");
}

// A target or provider made only of whitespace never reaches the resolver and adds nothing to
// applications. target_app keeps its raw spaces, while target_app_name and stt_provider become
// NULL. A nullopt duration is stored as NULL.
TEST_F(HistoryStore, BlankTargetAndProviderAreKeptOutOfTheCache) {
  // Counts lookups, so the test can show the resolver is never consulted.
  struct CountingResolver final : AppResolver {
    int calls = 0;
    std::optional<AppInfo> resolve_app_info(std::string_view) override {
      ++calls;
      return std::nullopt;
    }
  } resolver;
  HistoryMeta m = meta();
  m.target_app = "  ";
  m.stt_provider = " \t ";
  auto id = save_history_entry(testing::current_dir(), m, std::nullopt, "x", 0, resolver, clock);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(resolver.calls, 0);
  // quote() prints NULL for a null value and wraps text in quotes, which keeps the two spaces
  // visible.
  EXPECT_EQ(scalar(conn, "SELECT quote(target_app) || ' ' || quote(target_app_name) || ' ' || quote(stt_provider) || "
                         "' ' || quote(duration_ms) FROM entries"),
            "'  ' NULL NULL NULL");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM applications"), "0");
}

// This checks the count cap. After 1001 saves only the newest 1000 history entries remain, and the
// first save is the one dropped. The older note is left alone, and the dropped entry's vector row
// goes with it.
TEST_F(HistoryStore, AThousandAndOneSavesKeepTheNewestThousandAndNoOrphanVectors) {
  seed("note", {0, 0}, "note");  // far older than any dictation, and not history
  std::string first;
  for (int i = 0; i < 1001; ++i) {
    // Each save is 1 ms after the last, so created_at orders them strictly and the first save is
    // the oldest.
    clock.advance_millis(1);
    std::string id = save();
    if (i == 0) first = id;
  }
  EXPECT_EQ(count(), "1000");
  EXPECT_EQ(count("id = '" + first + "'"), "0");
  EXPECT_EQ(count("entry_type = 'note'"), "1");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM vec_entries"), "1001");  // 1000 dictations + the note
  EXPECT_EQ(orphan_vectors(), "0");
}

// An entry is pruned only when its age exceeds retention days, so an age of exactly 30 days is
// kept and one second more is removed. A retention of 0 sets no limit, and a retention of
// 4294967295 days still keeps a 40000-day-old entry. The far older note stays in every case.
TEST_F(HistoryStore, RetentionRemovesWhatIsPastItsAgeAndKeepsTheRest) {
  struct Case {
    std::uint32_t retention;
    std::int64_t age_seconds;
    bool kept;
  };
  const Case cases[] = {
      {30, 30 * kDay + 1, false}, {30, 30 * kDay - 1, true}, {30, 30 * kDay, true},
      {30, 31 * kDay, false},     {30, 29 * kDay, true},     {0, 40000 * kDay, true},
      {1, kDay + 1, false},       {4294967295u, 40000 * kDay, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "retention " << c.retention << ", age " << c.age_seconds);
    // Both tables are emptied for each case so that seed can reuse the ids 'old' and 'note'.
    exec(conn, "DELETE FROM entries; DELETE FROM vec_entries");
    // For example, with retention 30 and age 30 * kDay + 1 = 2592001 seconds, the entry is one
    // second past the limit and is pruned.
    seed("old", {kStoreNow.seconds - c.age_seconds, 0});
    seed("note", {kStoreNow.seconds - 50000 * kDay, 0}, "note");
    auto st = prune_history_older_than(conn, c.retention, clock);
    ASSERT_TRUE(st.has_value()) << st.error();
    EXPECT_EQ(count("id = 'old'"), c.kept ? "1" : "0");
    EXPECT_EQ(count("id = 'note'"), "1");
    EXPECT_EQ(orphan_vectors(), "0");
  }

  // The save and the start-up prune apply it too.
  seed("month-old", {kStoreNow.seconds - 31 * kDay, 0});
  // Saving with retention 30 prunes the 31-day-old entry as part of the save.
  save(meta(), 30);
  EXPECT_EQ(count("id = 'month-old'"), "0");
  // Seeded again because the save removed it, so the start-up prune has something to remove.
  seed("month-old", {kStoreNow.seconds - 31 * kDay, 0});
  prune_history_at_startup(testing::current_dir(), 30, clock);
  EXPECT_EQ(count("id = 'month-old'"), "0");
}

// A save returns the id once the entry row is written, even if later work fails. That failure is
// logged as one warning carrying the database error. If the insert itself fails, the save returns
// the database error and writes no entry.
TEST_F(HistoryStore, ASaveWhoseEntryIsStoredSucceedsEvenWhenUpkeepFails) {
  // A vector table that refuses every row: the entry itself can still be stored.
  exec(conn, "DROP TABLE vec_entries; CREATE TABLE vec_entries (entry_id TEXT PRIMARY KEY, "
             "embedding BLOB CHECK (embedding IS NULL))");
  auto id =
      save_history_entry(testing::current_dir(), meta(), std::nullopt, "kept", 0, name_only_app_resolver(), clock);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(count("id = '" + *id + "'"), "1");
  // The capture is at Info level, so this also shows that the save logs nothing else at Info or
  // above.
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0],
            "WARN dikto_voice::history: History entry saved; upkeep after the save failed: CHECK constraint failed: "
            "embedding IS NULL");

  // A failing insert is a failed save, with nothing written.
  exec(conn, "CREATE TRIGGER no_history BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'full'); END");
  // The trigger aborts every insert into entries with the message 'full', and save_history_entry
  // returns that message as its error.
  auto failed =
      save_history_entry(testing::current_dir(), meta(), std::nullopt, "lost", 0, name_only_app_resolver(), clock);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "full");
  // Only the entry from the first save is there.
  EXPECT_EQ(count(), "1");
}

// context_sources_json returns nullopt when capture is off or no source is used. Otherwise it
// builds an array in a fixed order. With the fourth flag off, the array lists app, field,
// clipboard and system, and the clipboard, which has no text in ContextTexts, gets an empty text.
// The app text joins the label and the trimmed content with a blank line.
TEST_F(HistoryStore, ContextSourcesListTheUsedSourcesWithTheirTrimmedTexts) {
  ContextTexts c;
  c.app_label = "Slack - general";
  c.app_content = "  hello team \n";
  c.field_text = "draft";
  // Only spaces: trimmed to an empty text, not dropped.
  c.selection = "   ";
  c.system_info = "Monday";
  struct Case {
    const char* name;
    bool capture;
    ContextSourceFlags used;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"capture off", false, {true, true, true, true, true}, std::nullopt},
      {"nothing used", true, {}, std::nullopt},
      {"blank selection", true, {.selection = true}, R"([{"id":"selection","text":""}])"},
      {"app joins label and content", true, {.app = true},
       R"([{"id":"app","text":"Slack - general\n\nhello team"}])"},
      {"fixed order, clipboard absent", true, {true, true, true, false, true},
       R"([{"id":"app","text":"Slack - general\n\nhello team"},{"id":"field","text":"draft"},)"
       R"({"id":"clipboard","text":""},{"id":"system","text":"Monday"}])"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(context_sources_json(k.capture, c, k.used), k.want);
  }
  // A label of one space is dropped, which leaves the content alone without the blank-line
  // separator.
  c.app_label = " ";
  EXPECT_EQ(context_sources_json(true, c, {.app = true}), R"([{"id":"app","text":"hello team"}])");
}

// amend_pipeline_timing puts insert_ms before total_ms and adds it to the total: 150 + 30 = 180.
// Amending with 0 removes insert_ms and takes the total back to 150. Timing that is not JSON, a
// NULL timing and an unknown id are all left as they are, and each call still succeeds.
TEST_F(HistoryStore, AmendingTheTimingRecordsTheDeliveryTime) {
  HistoryMeta m = meta();
  m.pipeline_timing = R"({"v":1,"stt_ms":100,"llm_ms":50,"total_ms":150,"stt":{"provider":"groq"}})";
  std::string id = save(m);
  auto timing = [&] { return scalar(conn, "SELECT pipeline_timing FROM entries WHERE id = '" + id + "'"); };

  ASSERT_TRUE(amend_pipeline_timing(testing::current_dir(), id, 30).has_value());
  EXPECT_EQ(timing(), R"({"v":1,"stt_ms":100,"llm_ms":50,"insert_ms":30,"total_ms":180,"stt":{"provider":"groq"}})");
  ASSERT_TRUE(amend_pipeline_timing(testing::current_dir(), id, 0).has_value());
  EXPECT_EQ(timing(), R"({"v":1,"stt_ms":100,"llm_ms":50,"total_ms":150,"stt":{"provider":"groq"}})");

  // Nothing to amend: no change and no error.
  exec(conn, "UPDATE entries SET pipeline_timing = 'not json' WHERE id = '" + id + "'");
  EXPECT_TRUE(amend_pipeline_timing(testing::current_dir(), id, 30).has_value());
  EXPECT_EQ(timing(), "not json");
  // meta() sets no pipeline_timing, so this entry's column is NULL.
  std::string bare = save();
  EXPECT_TRUE(amend_pipeline_timing(testing::current_dir(), bare, 30).has_value());
  EXPECT_EQ(scalar(conn, "SELECT quote(pipeline_timing) FROM entries WHERE id = '" + bare + "'"), "NULL");
  EXPECT_TRUE(amend_pipeline_timing(testing::current_dir(), "no-such-id", 30).has_value());
}

// The newest-entry lookups consider history entries only, so the newer note is skipped. The
// returned text is trimmed. When it is longer than the limit, it is cut to that many characters
// and an ellipsis is added, counting UTF-8 characters rather than bytes.
TEST_F(HistoryStore, NewestEntryIdAndText) {
  EXPECT_EQ(get_latest_history_id(testing::current_dir()), std::nullopt);
  EXPECT_EQ(get_latest_history_text(testing::current_dir(), 100), std::nullopt);

  seed("older", {kStoreNow.seconds - 10, 0});
  exec(conn, "UPDATE entries SET content = 'older text' WHERE id = 'older'");
  seed("note", {kStoreNow.seconds + 10, 0}, "note");
  seed("newest", {kStoreNow.seconds, 0});
  std::string long_text;
  // 150 characters alternating a and é. That is 225 bytes, because é takes two bytes in UTF-8.
  for (int i = 0; i < 150; ++i) long_text += i % 2 ? "é" : "a";
  exec(conn, "UPDATE entries SET content = '  " + long_text + " ' WHERE id = 'newest'");

  EXPECT_EQ(get_latest_history_id(testing::current_dir()), "newest");
  // The cut after 100 characters falls at byte 150 here, and U+2026 is appended.
  EXPECT_EQ(get_latest_history_text(testing::current_dir(), 100),
            long_text.substr(0, 150) + "\u2026");  // 50 "a" + 50 "é"
  // Exactly at the limit, the text is only trimmed and gets no ellipsis.
  EXPECT_EQ(get_latest_history_text(testing::current_dir(), 150), long_text);
  exec(conn, "UPDATE entries SET content = '   ' WHERE id = 'newest'");
  // Text that trims to nothing gives nullopt.
  EXPECT_EQ(get_latest_history_text(testing::current_dir(), 100), std::nullopt);
}

// replace_history_transcription updates the content, the STT fields, word_count and the fidelity
// flag. It sets updated_at from the clock and marks the entry pending again, and a blank provider
// becomes NULL. It keeps created_at, target_app and duration_ms. For a non-history or unknown id
// it returns false without an error.
TEST_F(HistoryStore, ReplacingATranscriptionKeepsWhereAndWhenItWasSaid) {
  HistoryMeta m = meta();
  m.target_app = "code.exe";
  std::string id = save(m);
  seed("note", kStoreNow, "note");

  // Five seconds later, so updated_at ends up 5 s after created_at.
  clock.advance_millis(5000);
  HistoryMeta again = meta();
  again.stt_mode = "Local";
  again.stt_provider = " ";
  again.word_count = 2;
  again.fidelity_flag = true;
  auto changed = replace_history_transcription(testing::current_dir(), id, "new words", again, clock);
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(scalar(conn, "SELECT content || '|' || created_at || '|' || updated_at || '|' || stt_mode || '|' || "
                         "quote(stt_provider) || '|' || word_count || '|' || fidelity_flag || '|' || target_app || "
                         "'|' || duration_ms || '|' || sync_status FROM entries WHERE id = '" + id + "'"),
            "new words|2024-06-01T10:00:00+00:00|2024-06-01T10:00:05+00:00|Local|NULL|2|1|code.exe|1500|pending");

  for (const char* other : {"note", "unknown"}) {
    SCOPED_TRACE(other);
    auto r = replace_history_transcription(testing::current_dir(), other, "x", again, clock);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
  }
  // The note keeps the content it was seeded with.
  EXPECT_EQ(scalar(conn, "SELECT content FROM entries WHERE id = 'note'"), "text of note");
}

// delete_all_history_data removes data.db, history.db, .key, history.json and the recordings
// directory, and leaves config.json. A second call, with nothing left to delete, succeeds and logs
// an Info line. Reopening afterwards gives an empty database.
TEST_F(HistoryStore, DeletingAllHistoryDataRemovesTheFiles) {
  save();
  // Replacing conn with a default Connection releases the fixture's open database before its files
  // are removed.
  conn = db::Connection();
  for (const char* name : {"history.db", ".key", "history.json", "recordings/a.opus", "config.json"}) {
    // Creates the recordings subdirectory for the nested file. For the other names the parent is
    // dir itself.
    std::filesystem::create_directories((dir.path() / name).parent_path());
    std::ofstream(dir.path() / name) << "x";
  }
  ASSERT_TRUE(delete_all_history_data(testing::current_dir()).has_value());
  for (const char* name : {"data.db", "history.db", ".key", "history.json", "recordings"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "config.json"));
  // Nothing left to delete is still a success.
  ASSERT_TRUE(delete_all_history_data(testing::current_dir()).has_value());
  EXPECT_EQ(log_lines().back(), "INFO dikto_voice::history: Deleted all history data (unified, legacy, key, JSON)");
  // The database comes back empty.
  conn = open_ok();
  EXPECT_EQ(count(), "0");
}

}  // namespace
}  // namespace dikto::history
