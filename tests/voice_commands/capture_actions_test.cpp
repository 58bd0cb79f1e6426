/*
 * Tests the capture actions against the executor fixture's fakes. Notes are created from speech
 * and then read back out of data.db with Python's sqlite3, including their vector-index rows.
 * Search, link and copy actions go through the fake opener, notifier, overlay and clipboard.
 * Transcripts are parsed into an action before it runs, and a cancelled token stops an action
 * before it has any effect. Every action is spawned on the app's runtime and awaited, so each
 * check runs after the action has finished.
 */
#include "voice_commands/capture_actions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/async/cancellation.hpp"
#include "core/encoding.hpp"
#include "core/text.hpp"
#include "history/database.hpp"
#include "processing/cancellable.hpp"
#include "support/log_capture.hpp"
#include "voice_commands/executor_fixture.hpp"

namespace dikto::voice_commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// The notes of data.db as Python's sqlite3 reads them, oldest first, with
// the ids of the vector index.
constexpr const char* kReadNotes = R"(
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.row_factory = sqlite3.Row
notes = [dict(r) for r in db.execute("SELECT * FROM entries ORDER BY rowid")]
vectors = [r[0] for r in db.execute("SELECT id FROM vec_entries_rowids")]
print(json.dumps({"notes": notes, "vectors": vectors}))
)";

// Adds two helpers to the shared executor fixture: one reads the database back, and one runs a
// single action to completion.
class CaptureActions : public testing::ExecutorFixture {
 protected:
  // Returns a null Json when the Python helper gives no output, so a later size check fails
  // instead of the parse throwing.
  Json stored() {
    auto text = testing::python(kReadNotes, {(app.dir.path() / "data.db").string()});
    return text ? Json::parse(*text) : Json();
  }
  Status run_action(CaptureAction action) {
    // Waiting on the spawned future blocks until the action has finished on the app's runtime,
    // including its overlay and opener effects.
    return app.app->runtime().spawn_future(run_capture_action(*app.app, settings, std::move(action))).get();
  }
};

TEST_F(CaptureActions, NotesTakeTheirTitleFromTheFirstLine) {
  // The database is read through python3, so without it there is nothing to check.
  if (dikto::testing::python3().empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string fifty(50, 'n');
  struct Case {
    std::string text;
    std::optional<std::string> tag;
    Json title;
    std::string content;
    Json tags;
    std::string message;
  };
  // The title is the first line. The rest, stripped of leading blank lines and outer spaces, is
  // the content, as in "milk \n eggs". Tags are trimmed, and a blank tag gives an empty list. A
  // CRLF ending is dropped. A leading newline leaves the title null but the message uses the raw
  // text. A 51-character title shows as 47 characters plus "...", while a 50-character title is
  // shown whole.
  const Case cases[] = {
      {"Shopping\n\n milk \n eggs", " groceries ", "Shopping", "milk \n eggs", {"groceries"}, "Note created: Shopping"},
      {"One line", "   ", "One line", "", Json::array(), "Note created: One line"},
      {"Title\r\nbody\r\n", {}, "Title", "body", Json::array(), "Note created: Title"},
      {"\nno title", {}, nullptr, "no title", Json::array(), "Note created: \nno title"},
      {fifty + "x", {}, fifty + "x", "", Json::array(), "Note created: " + fifty.substr(0, 47) + "..."},
      {fifty, {}, fifty, "", Json::array(), "Note created: " + fifty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto created = create_note_from_speech(*app.app, c.text, c.tag, clock);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, c.message);
    EXPECT_EQ(overlay->statuses().back(), c.message);
  }
  const Json db = stored();
  // Notes are read in rowid order, so row i belongs to case i, and every note has one vector row.
  ASSERT_EQ(db["notes"].size(), std::size(cases));
  EXPECT_EQ(db["vectors"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json& note = db["notes"][i];
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(note["title"], cases[i].title);
    EXPECT_EQ(note["content"], cases[i].content);
    EXPECT_EQ(Json::parse(note["tags"].get<std::string>()), cases[i].tags);
    const std::string id = note["id"];
    EXPECT_EQ(id.size(), 36U);
    // Index 14 of the canonical 8-4-4-4-12 form is the version digit, so the id must be a
    // lowercase version-4 UUID.
    EXPECT_TRUE(encoding::is_uuid(id) && id[14] == '4') << id;
    EXPECT_EQ(id, text::to_ascii_lower(id));
    EXPECT_EQ(note["entry_type"], "note");
    EXPECT_EQ(note["sync_status"], "pending");
    EXPECT_EQ(note["session_mode"], "capture");
    EXPECT_EQ(note["is_pinned"], 0);
    // The fixture's fixed clock sets created_at, and updated_at starts equal to it.
    EXPECT_EQ(note["created_at"], "2026-03-04T05:06:07+00:00");
    EXPECT_EQ(note["updated_at"], note["created_at"]);
    EXPECT_EQ(note["target_app"], nullptr);
    EXPECT_EQ(note["word_count"], nullptr);
    EXPECT_NE(std::find(db["vectors"].begin(), db["vectors"].end(), id), db["vectors"].end()) << id;
  }
  const auto created_events = app.pages->events_named(kEntryCreatedEvent);
  ASSERT_EQ(created_events.size(), std::size(cases));
  // The entry-created event carries no data, so its payload serializes to null.
  EXPECT_EQ(created_events[0].payload, "null");
}

// Without the vector table, the note row is still written, and the action reports success after
// one warning.
TEST_F(CaptureActions, ANoteWithoutItsVectorRowStillCounts) {
  {
    // The block closes this connection before the note is created.
    auto conn = history::open_db(app.dir.path());
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->exec("DROP TABLE vec_entries"));
  }
  dikto::testing::LogCapture logs(log::Level::Warn);
  auto created = create_note_from_speech(*app.app, "kept", std::nullopt, clock);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, "Note created: kept");
  ASSERT_EQ(logs.lines().size(), 1U);
  EXPECT_THAT(logs.messages()[0], HasSubstr("Note saved without its embedding row"));
  auto conn = history::open_db(app.dir.path());
  ASSERT_TRUE(conn);
  auto count = conn->prepare("SELECT COUNT(*) FROM entries");
  ASSERT_TRUE(count && count->step().value_or(false));
  EXPECT_EQ(count->column_int64(0), 1);
}

TEST_F(CaptureActions, EachActionConfirmsOrFails) {
  // Google is the configured engine, so a configured_engine search opens a Google search address.
  settings.voice_capture_search_engine = config::VoiceCaptureSearchEngine::google;
  struct Case {
    CaptureAction action;
    std::string status_or_error;
    bool succeeds;
  };
  const std::string long_query(51, 'q');
  // Failures are an empty note, an empty search, a spoken "dot" address and an empty copy. A
  // 51-character query is shortened in the status but opened in full. A whitespace-only copy
  // succeeds and is copied as it stands.
  const Case cases[] = {
      {{CaptureKind::note, ""}, "Note content is empty.", false},
      {{CaptureKind::search, "cats", SearchTarget::configured_engine}, "Search opened: cats", true},
      {{CaptureKind::search, long_query, SearchTarget::youtube}, "Search opened: " + long_query.substr(0, 47) + "...",
       true},
      {{CaptureKind::search, ""}, "Say a search phrase followed by what you want to look up.", false},
      {{CaptureKind::link, "example dot com"}, "Say a website like example.com.", false},
      {{CaptureKind::link, "example.com"}, "Link opened: https://example.com/", true},
      {{CaptureKind::copy, ""}, "Say \"copy this\" followed by the text.", false},
      {{CaptureKind::copy, "  "}, "Copied:   ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_or_error);
    const Status outcome = run_action(c.action);
    EXPECT_EQ(outcome.has_value(), c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(overlay->statuses().back(), c.status_or_error);
    } else {
      EXPECT_EQ(outcome.error(), c.status_or_error);
    }
  }
  EXPECT_THAT(opener->opened(), ElementsAre("https://www.google.com/search?q=cats",
                                            "https://www.youtube.com/results?search_query=" + long_query,
                                            "https://example.com/"));
  // Exactly one notification is shown across all eight cases.
  EXPECT_EQ(notifier->shown().size(), 1U);
  EXPECT_EQ(overlay->statuses().size(), 4U);  // failures leave the pill to the caller
}

TEST_F(CaptureActions, CommandsAreParsedBeforeTheyRun) {
  // Runs the whole path from transcript to action on the runtime and returns the Status.
  auto command = [&](std::string transcript) {
    return app.app->runtime().spawn_future(run_capture_command(*app.app, settings, std::move(transcript))).get();
  };
  EXPECT_EQ(command("  ").error(), "No speech detected.");
  EXPECT_EQ(command("hello world").error(), "Say \"new note\" or \"online search\" followed by your content.");
  EXPECT_EQ(command("New note.").error(), "Note content is empty.");
  // The "copy this" phrase is removed, and what follows, "hello there", lands on the clipboard.
  ASSERT_TRUE(command("copy this hello there"));
  EXPECT_EQ(app.desktop->clipboard().text().value_or(""), "hello there");
}

TEST_F(CaptureActions, ACancelledDictationRunsNoAction) {
  // The token is cancelled before the action is spawned, so run_cancellable returns no value and
  // nothing is opened or shown.
  CancellationToken token;
  token.cancel();
  auto outcome = app.app->runtime()
                     .spawn_future(processing::run_cancellable(
                         token, run_capture_action(*app.app, settings, {CaptureKind::link, "example.com"})))
                     .get();
  EXPECT_FALSE(outcome.has_value());
  EXPECT_THAT(opener->opened(), IsEmpty());
  EXPECT_THAT(overlay->statuses(), IsEmpty());
}

}  // namespace
}  // namespace dikto::voice_commands
