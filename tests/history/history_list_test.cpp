/*
 * Tests the history list and search layer with a fixed clock for timestamp fallbacks. The fixture
 * seeds entries with insert_entry on conn, while get_history and search_history read them through
 * the store at testing::current_dir(). get_history pages history entries newest first,
 * search_history filters them by text, and history_list_json writes a list as JSON. The tests pin
 * the exact JSON text, paging bounds, the index behind the page query, column type errors, context
 * source parsing, and the case folding and row cap of search.
 */
#include <gtest/gtest.h>

#include "history/entry_store.hpp"
#include "history/history_list.hpp"
#include "history/history_store.hpp"
#include "sample_entries.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::exec;
using testing::minimal_entry;
using testing::open_ok;
using testing::TempConfigDir;

const time::Instant kNow{1717236000, 0};  // 2024-06-01T10:00:00Z

class HistoryList : public ::testing::Test {
 protected:
  TempConfigDir dir;
  db::Connection conn = open_ok();
  // Fixed at kNow, so stored timestamps that cannot be parsed read as kNow.
  time::FixedClock clock{kNow};

  // History entry "h<i>" created i seconds after kNow, with the given text.
  void seed(int i, const std::string& text = "", const std::string& type = "history") {
    Entry e = minimal_entry("h" + std::to_string(i), type);
    e.created_at = e.updated_at = {kNow.seconds + i, 0};
    if (!text.empty()) e.content = text;
    ASSERT_TRUE(insert_entry(conn, e).has_value());
  }

  std::vector<std::string> ids(const Result<std::vector<HistoryEntry>>& r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    std::vector<std::string> out;
    if (r) {
      for (const auto& e : *r) out.push_back(e.id);
    }
    return out;
  }
  // Pages and searches open the store by directory rather than using conn, and see the rows conn
  // has written.
  std::vector<std::string> page(std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    return ids(get_history(testing::current_dir(), limit, offset, clock));
  }
  std::vector<std::string> search(std::string_view q) { return ids(search_history(testing::current_dir(), q, clock)); }
};

// A from below to yields an empty list, as names(-1, 0) does.
std::vector<std::string> names(int from, int to) {  // "h<from>" down to "h<to>"
  std::vector<std::string> out;
  for (int i = from; i >= to; --i) out.push_back("h" + std::to_string(i));
  return out;
}

TEST_F(HistoryList, ListJsonEqualsTheGoldenText) {
  Entry full = testing::full_entry("full");
  full.entry_type = "history";
  full.pipeline_timing = R"({"v":1,"stt_ms":5})";
  full.context_sources = R"([{"id":"app","text":"x"},{"id":" ","text":"y"},{"id":"clipboard"}])";
  ASSERT_TRUE(insert_entry(conn, full).has_value());
  Entry bare = minimal_entry("bare");  // NULL mode, language, duration, target app, counters
  ASSERT_TRUE(insert_entry(conn, bare).has_value());
  Entry empty = minimal_entry("empty");
  empty.created_at = {1600000000, 0};
  empty.session_mode = "";
  empty.dictation_language = "";
  empty.context_sources = "[]";
  ASSERT_TRUE(insert_entry(conn, empty).has_value());
  // word_count -1 and stt_latency_ms 4294967296 do not fit 32 bits and are left out of the JSON,
  // while 4294967295 is kept. The unparseable created_at reads as kNow.
  exec(conn, "UPDATE entries SET word_count = -1, stt_latency_ms = 4294967296, duration_ms = 4294967295, "
             "created_at = 'yesterday' WHERE id = 'empty'");
  seed(0, "a note", "note");

  // empty comes first because the text 'yesterday' sorts after any digit-led timestamp under a
  // descending order. full follows, then the older bare, and the note is left out.
  auto list = get_history(testing::current_dir(), std::nullopt, std::nullopt, clock);
  ASSERT_TRUE(list.has_value()) << list.error();
  // A NULL mode and language read as dictation and auto, while empty strings stay empty. Absent
  // optional keys are omitted, except duration_ms and target_app, which are written as null.
  // context_sources keeps only ids that are not blank, and an empty list is omitted.
  // pipeline_timing is embedded as a JSON string.
  EXPECT_EQ(history_list_json(*list),
            "["
            R"({"id":"empty","text":"text of empty","created_at":"2024-06-01T10:00:00Z","mode":"","language":"",)"
            R"("duration_ms":4294967295,"target_app":null},)"
            R"({"id":"full","text":"body","created_at":"2024-06-01T10:00:00.123456789Z","mode":"dictation",)"
            R"("language":"en","duration_ms":4294967295,"target_app":"slack.exe","stt_mode":"cloud","word_count":0,)"
            R"("stt_latency_ms":12,"stt_provider":"groq","active_mode_id":"m1","active_mode_name":"Mail",)"
            R"("improve_active":true,"context_sources":["app","clipboard"],"auto_activated":false,)"
            R"("fidelity_flag":false,"pipeline_timing":"{\"v\":1,\"stt_ms\":5}"},)"
            R"({"id":"bare","text":"text of bare","created_at":"2023-11-14T22:13:20Z","mode":"dictation",)"
            R"("language":"auto","duration_ms":null,"target_app":null})"
            "]");
}

TEST_F(HistoryList, PagesAreNewestFirstAndHoldOnlyHistory) {
  for (int i = 0; i < 60; ++i) seed(i);
  seed(100, "", "note");
  seed(101, "", "task");
  seed(102, "", "snippet");

  // With no arguments the page holds 50 entries, h59 down to h10. The note, task and snippet are
  // newer but never listed.
  EXPECT_EQ(page(std::nullopt, std::nullopt), names(59, 10));
  // Offset 55 leaves only the five oldest, fewer than the limit of 10.
  EXPECT_EQ(page(10, 55), names(4, 0));
  EXPECT_EQ(page(0, std::nullopt), names(-1, 0));
  // A zero limit and an offset of the largest 32-bit value both give an empty page.
  EXPECT_EQ(page(5, 4294967295u), names(-1, 0));
}

TEST_F(HistoryList, ThePageQueryReadsTheNewestEntriesThroughAnIndex) {
  // Without the index every list and search sorts the whole table.
  auto plan = conn.prepare(
      "EXPLAIN QUERY PLAN SELECT id FROM entries WHERE entry_type = 'history' ORDER BY created_at DESC LIMIT 50");
  ASSERT_TRUE(plan.has_value()) << plan.error();
  auto row = plan->step();
  ASSERT_TRUE(row && *row);
  // Column 3 of an EXPLAIN QUERY PLAN row holds the plan detail text.
  std::string detail(plan->column_text(3));
  EXPECT_NE(detail.find("USING INDEX idx_entries_type_created"), std::string::npos) << detail;
}

TEST_F(HistoryList, AColumnOfTheWrongTypeFailsTheWholeList) {
  seed(0);
  seed(1);
  // Column numbers here count within the history query, so they differ from those of kEntrySelect.
  const std::pair<const char*, const char*> cases[] = {
      {"word_count = 'many'", "column 5 (word_count): expected integer, found text"},
      {"improve_active = 0.5", "column 13 (improve_active): expected integer, found real"},
      {"target_app = x'00'", "column 3 (target_app): expected text, found blob"},
      {"created_at = x'31'", "column 2 (created_at): expected text, found blob"},
  };
  for (const auto& [set, want] : cases) {
    SCOPED_TRACE(set);
    exec(conn, std::string("UPDATE entries SET ") + set + " WHERE id = 'h0'");
    auto r = get_history(testing::current_dir(), std::nullopt, std::nullopt, clock);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), want);
    // Replacing the broken row lets the next case start from two valid rows.
    exec(conn, "DELETE FROM entries WHERE id = 'h0'");
    seed(0);
  }
}

TEST_F(HistoryList, ContextSourceIdsFromEitherStoredForm) {
  using Ids = std::vector<std::string>;
  // Ids come from objects, bare strings or two-element arrays, and blank ids are dropped. Anything
  // that is not a whole JSON array yields no ids.
  const std::pair<std::optional<std::string>, Ids> cases[] = {
      {std::nullopt, {}},
      {"  ", {}},
      {R"( [{"id":"app","text":"x"},{"id":" ","text":"y"}] )", {"app"}},
      {R"(["app","selection"," "])", {"app", "selection"}},
      {R"([["field","t"]])", {"field"}},
      {"[]", {}},
      {"not json", {}},
      {R"(["app"] x)", {}},
      {R"([{"text":"no id"}])", {}},
  };
  for (const auto& [stored, want] : cases) {
    SCOPED_TRACE(stored.value_or("<null>"));
    EXPECT_EQ(context_source_ids(stored), want);
  }
  // parse_context_sources keeps ids and text untrimmed.
  auto records = parse_context_sources(R"([{"id":" app ","text":"  kept as is "}])");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (pipeline_timing::ContextSourceSnap{" app ", "  kept as is "}));
}

TEST_F(HistoryList, SearchFoldsLetterCaseButNotAccents) {
  seed(0, "Meeting notes for the ÉTÉ plan");
  seed(1, "Straße works");
  seed(2, "call ΟΔΥΣΣΕΥΣ");
  Entry with_app = minimal_entry("app-only");
  with_app.created_at = {kNow.seconds + 3, 0};
  with_app.content = "nothing here";
  with_app.target_app = "meeting.exe";
  with_app.session_mode = "meeting";
  ASSERT_TRUE(insert_entry(conn, with_app).has_value());
  // Bytes that are not UTF-8 are stored as U+FFFD: the list stays readable.
  seed(4, "my \xff secret");

  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // app-only is not found for "MEETING", so target_app and session_mode are not searched. Leading
  // and trailing spaces of the query are ignored, and an empty query lists everything newest
  // first.
  const Case cases[] = {
      {"MEETING", {"h0"}},
      {"  meeting  ", {"h0"}},
      {"été", {"h0"}},
      {"ete", {}},           // accents are not folded
      {"STRASSE", {}},       // nor is ß expanded: lower-casing only
      {"STRAßE", {"h1"}},
      {"οδυσσευς", {"h2"}},  // the final sigma lower-cases to ς
      {"οδυσσευσ", {}},
      {"ΟΔΥΣΣΕΥΣ", {"h2"}},
      {"", {"h4", "app-only", "h2", "h1", "h0"}},
      {"   ", {"h4", "app-only", "h2", "h1", "h0"}},
      {"SECRET", {"h4"}},
      {"my \xEF\xBF\xBD secret", {"h4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(search(c.query), c.want);
  }
}

TEST_F(HistoryList, SearchLooksAtTheNewestThousandOnly) {
  seed(0, "the needle");
  // The needle sits in the 1001st newest entry, past the cap, so it is not found. "HAY 1000" does
  // not match h100, whose text lacks the final zero, and an empty query returns exactly the cap.
  for (int i = 1; i <= 1000; ++i) seed(i, "hay " + std::to_string(i));
  EXPECT_EQ(search("needle"), std::vector<std::string>{});
  EXPECT_EQ(search("HAY 1000"), std::vector<std::string>{"h1000"});
  EXPECT_EQ(search("").size(), 1000u);
}

}  // namespace
}  // namespace dikto::history
