// A voice command after routing: its entry by outcome, its text pasted into
// the target (or left on the clipboard), its failure in the review notch,
// the Ask command's clipboard link and the old capture phrases.

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "hotkey/engine.hpp"
#include "platform/sim/sim_notifier.hpp"
#include "processing/routes_fixture.hpp"

namespace dikto::processing {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace ov = state::overlay_state;

// The fixture adds a simulated notifier to the routing fixture. The escape-cancel arming is
// cleared at construction and at destruction, so it cannot carry from one test into the next.
class CommandRouteTest : public RoutesTest {
 protected:
  CommandRouteTest() {
    app.app->manage(std::shared_ptr<platform::Notifier>(notifier));
    hotkey::set_escape_cancel_armed(false);
  }
  ~CommandRouteTest() override { hotkey::set_escape_cancel_armed(false); }

  // The bodies of all notifications shown so far, oldest first.
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& n : notifier->shown()) out.push_back(n.body);
    return out;
  }

  std::shared_ptr<platform::SimNotifier> notifier = std::make_shared<platform::SimNotifier>();
};

TEST_F(CommandRouteTest, EachOutcomeIsSavedAsWhatItWas) {
  const vc::LlmCallInfo model{"openai", "gpt-4o-mini", 320};
  struct Row {
    const char* name;
    std::string spoken;
    vc::VoiceCommandOutcome outcome;
    bool selection = false;
    std::string session_mode;
    std::string content;
    std::string mode_id;
    std::string editor_text;
    std::vector<std::string> notices;
  };
  // Done finishes in the executor and saves the phrase as capture. It inserts nothing and shows no
  // notice. Each Insert row pastes its text. "Text replaced" appears only when both the replace
  // flag and a selection are present.
  const std::vector<Row> rows = {
      {"finished by the executor", "copy this hello", vc::outcome::Done{"Copied", std::nullopt}, false, "capture",
       "copy this hello", "builtin-copy-clipboard", "", {}},
      {"a text to insert", "translate to french good morning", vc::outcome::Insert{"Bonjour", "", false, model},
       false, "command", "Bonjour", "builtin-translate-selection", "Bonjour", {"Command complete"}},
      {"a rewrite of the selection", "make this shorter", vc::outcome::Insert{"Short.", "", true, model}, true,
       "voice_edit", "Short.", "builtin-make-shorter", "Short.", {"Text replaced"}},
      {"the edit command without a replacement", "rewrite this please", vc::outcome::Insert{"New.", "", false, model},
       true, "voice_edit", "New.", "builtin-edit-selection", "New.", {"Command complete"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The editor is cleared and the notice count noted, so only this row's notices are compared.
    desktop->set_text(editor, "");
    const std::size_t before = notifier->shown().size();
    command_outcome = row.outcome;
    state::ProcessingJob j = spoken(row.spoken);
    j.settings.notifications.show_completion = true;
    if (row.selection) j.selection_text = "a long sentence";
    run(std::move(j));
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.back().command.id, row.mode_id);
    EXPECT_EQ(newest("session_mode"), row.session_mode);
    EXPECT_EQ(newest("content"), row.content);
    EXPECT_EQ(newest("raw_stt"), row.spoken);
    EXPECT_EQ(newest("active_mode_id"), row.mode_id);
    EXPECT_EQ(desktop->text(editor), row.editor_text);
    const auto shown = bodies();
    EXPECT_EQ(std::vector<std::string>(shown.begin() + static_cast<std::ptrdiff_t>(before), shown.end()),
              row.notices);
    // The words this run delivered: none when the executor finished itself.
    ASSERT_TRUE(overlay->last<ov::Success>());
    // word_count is empty for Done, which delivered nothing. Otherwise it is the word count of the
    // saved content.
    EXPECT_EQ(overlay->last<ov::Success>()->word_count,
              row.editor_text.empty() ? std::nullopt : std::optional<std::uint64_t>(dikto::text::count_words(row.content)));
  }
  // The timing record keeps the provider and model of the last Insert's LLM call.
  EXPECT_NE(newest("pipeline_timing").value_or("").find(R"("llm":{"provider":"openai","model":"gpt-4o-mini"})"),
            std::string::npos);
  // All four rows count in the daily stats and are saved. Only the three inserted texts are sent
  // as dictation results.
  EXPECT_EQ(count("SELECT transcriptions_count FROM daily_stats"), 4);
  EXPECT_EQ(events_named("transcription-saved").size(), 4U);
  EXPECT_EQ(events_named("dictation-result"), (std::vector<std::string>{R"("Bonjour")", R"("Short.")", R"("New.")"}));
}

TEST_F(CommandRouteTest, AFailingCommandClosesItsReviewNotchFirst) {
  command_outcome = vc::outcome::Failed{"The assistant is unavailable."};
  run(spoken("Hey Dikto, what time is it"));
  // A failure closes the review notch and disarms escape-cancel before the error shows. Nothing is
  // saved.
  EXPECT_EQ(events_named("command-notch-dismissed").size(), 2U) << "to every window and through the overlay";
  EXPECT_FALSE(s->command_notch_open->load());
  EXPECT_FALSE(hotkey::engine().escape_cancel_armed());
  ASSERT_TRUE(overlay->last<ov::Error>());
  EXPECT_EQ(overlay->last<ov::Error>()->message, "The assistant is unavailable.");
  EXPECT_TRUE(logs.has("ERROR Voice command failed: The assistant is unavailable.", kLevelAndMessage));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
  // The notch opened ("Reading surroundings…") before it was dismissed.
  const auto progress = events_named("command-notch-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_NE(progress.front().find("Reading surroundings\u2026"), std::string::npos);

  // Without the review window nothing is dismissed.
  run(spoken("translate to french good morning"));
  // The second phrase opens no review notch, so the dismissal count stays at 2.
  EXPECT_EQ(events_named("command-notch-dismissed").size(), 2U);
}

TEST_F(CommandRouteTest, CancellingDuringTheCommandSavesNothing) {
  // The cancel fires during the voice command. Nothing is saved or pasted, and the overlay ends in
  // its reset state.
  cancel_in_command = true;
  command_outcome = vc::outcome::Insert{"Bonjour", "", false, std::nullopt};
  run(spoken("translate to french good morning"));
  EXPECT_TRUE(logs.has("INFO Transcription cancelled by user (during voice command)", kLevelAndMessage));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM daily_stats"), 0);
  EXPECT_EQ(desktop->text(editor), "");
  EXPECT_EQ(overlay->outcome().back(), "reset");
}

TEST_F(CommandRouteTest, AnUnreachableTargetKeepsTheResultOnTheClipboard) {
  // "café" is 4 characters and 5 bytes.
  command_outcome = vc::outcome::Insert{"café", "", false, std::nullopt};
  state::ProcessingJob j = spoken("translate to french coffee");
  // With no target window the text cannot be delivered. It stays on the clipboard and in
  // pending_injection. The fallback count is 5, the byte length of "café".
  j.target_window.reset();
  run(std::move(j));
  ASSERT_TRUE(overlay->last<ov::ClipboardFallback>());
  EXPECT_EQ(overlay->last<ov::ClipboardFallback>()->char_count, 5U);
  EXPECT_EQ(desktop->text(editor), "");
  EXPECT_EQ(desktop->clipboard_ptr()->text().value_or(""), "café");
  EXPECT_EQ(s->pending_injection->lock_blocking()->value().text, "café");
  EXPECT_FALSE(overlay->last<ov::Success>());

  // A second one replaces it.
  command_outcome = vc::outcome::Insert{"thé", "", false, std::nullopt};
  j = spoken("translate to french tea");
  j.target_window.reset();
  run(std::move(j));
  // A second undelivered text replaces the pending one.
  EXPECT_EQ(s->pending_injection->lock_blocking()->value().text, "thé");

  // Delivered, the last text's length counts characters.
  command_outcome = vc::outcome::Insert{"café", "", false, std::nullopt};
  state::ProcessingJob pasted = spoken("translate to french coffee");
  pasted.settings.formatting.injection_method = config::InjectionMethod::Keystrokes;
  // Even with keystrokes chosen, a command's text is pasted with a single V key. The delivered
  // length counts characters: 4 for "café".
  run(std::move(pasted));
  EXPECT_EQ(desktop->text(editor), "café");
  EXPECT_EQ(keys('V'), 1U) << "pasted, whatever the delivery method";
  EXPECT_EQ(s->last_text_len->load(), 4U);
  EXPECT_EQ(*s->last_delivered_text->lock_blocking(), "café");

  // A sensitive target is never given the clipboard.
  local_model = "sensevoice";
  j = spoken("translate to french coffee");
  j.target_window.reset();
  // A sensitive app with no target gets an error instead of the clipboard fallback.
  j.sensitive_app = true;
  run(std::move(j));
  ASSERT_TRUE(overlay->last<ov::Error>());
  EXPECT_EQ(overlay->last<ov::Error>()->message, "Direct injection blocked for this app \u2014 text saved in Dikto only");
}

TEST_F(CommandRouteTest, TheAskClipboardLinkArmsTheNextDictationAndSavesNothing) {
  desktop->clipboard_ptr()->set_text("https://example.com/a");
  state::ProcessingJob j = spoken("Hey Dikto, add my clipboard to what I say next");
  j.clipboard_text = "https://example.com/a";
  // The Ask clipboard phrase runs no command. It stores the phrase and the clipboard text for the
  // next dictation, reports success with no word count, and saves nothing.
  run(std::move(j));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(*s->pending_clipboard_insert->lock_blocking(),
            (state::PendingClipboardInsert{"add my clipboard to what I say next", "https://example.com/a"}));
  ASSERT_TRUE(overlay->last<ov::Status>());
  EXPECT_EQ(overlay->last<ov::Status>()->message, "Say the message \u2014 the clipboard will be added as a link.");
  ASSERT_TRUE(overlay->last<ov::Success>());
  EXPECT_EQ(overlay->last<ov::Success>()->word_count, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
  EXPECT_TRUE(events_named("transcription-saved").empty());

  // Cleared so that the second phrase starts with the notch closed.
  s->command_notch_open->store(false);
  desktop->clipboard_ptr()->set_text("https://example.com/b");
  j = spoken("Hey Dikto, put the clipboard in my message");
  j.clipboard_text = "https://example.com/b";
  run(std::move(j));
  // The second link replaces the first pending clipboard text.
  EXPECT_EQ(s->pending_clipboard_insert->lock_blocking()->value().clipboard_text, "https://example.com/b");
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
}

TEST_F(CommandRouteTest, AnOldCapturePhraseIsSavedAsSpokenThenCarriedOut) {
  state::ProcessingJob j = spoken("new note buy milk");
  // With no commands configured, the capture phrase is saved as spoken, in capture mode and
  // without a mode id. It then becomes a note entry.
  j.settings.commands.clear();
  run(std::move(j));
  EXPECT_EQ(newest("session_mode"), "capture");
  EXPECT_EQ(newest("content"), "new note buy milk");
  EXPECT_EQ(newest("active_mode_id"), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE entry_type = 'note'"), 1);
  ASSERT_TRUE(overlay->last<ov::Success>());
  EXPECT_EQ(overlay->last<ov::Success>()->word_count, std::nullopt);
  EXPECT_EQ(events_named("transcription-saved").size(), 1U);
}

}  // namespace
}  // namespace dikto::processing
