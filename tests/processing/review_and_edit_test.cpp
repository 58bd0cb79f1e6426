// The Ask review as a conversation (opened by a command's answer, refined by
// the next utterances) and the voice edit of the selected text.

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "hotkey/engine.hpp"
#include "modes/prompt/polish_prompt.hpp"
#include "processing/command_review.hpp"
#include "processing/routes_fixture.hpp"

namespace dikto::processing {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace ov = state::overlay_state;

// Drives whole dictation jobs through the routes fixture to check what happens after a command's
// answer and during a voice edit. ReviewTest opens an Ask answer through a scripted Review
// outcome. It then feeds follow-up utterances that the scripted model rewrites, and checks the
// stored turns, the pending injection, the ready events and the overlay. A failed follow-up must
// leave the review and the pending injection exactly as they were. VoiceEditTest marks jobs as
// voice edits over a fixed selection and checks the paste, the history row and the prompt sent. It
// also checks that a bad answer or a missing target types nothing.
class ReviewTest : public RoutesTest {
 protected:
  ReviewTest() { hotkey::set_escape_cancel_armed(false); }
  ~ReviewTest() override { hotkey::set_escape_cancel_armed(false); }

  // The Ask answer, opened from the command.
  void open_answer() {
    // The scripted executor returns this Review outcome, so the spoken Ask phrase ends in an open
    // review holding the answer instead of typed text.
    command_outcome = vc::outcome::Review{"builtin-ask-dikto", "Hey Dikto", "Write a haiku about autumn.",
                                          "Red leaves drift and fall", std::nullopt};
    state::ProcessingJob j = spoken("Hey Dikto, write a haiku about autumn.");
    // The selection becomes the review context, which the first test expects as
    // "Selection:\nmaple".
    j.selection_text = "maple";
    run(std::move(j));
  }
  // Copies the review out under its lock; value() throws on an empty slot, so call this only after
  // open_answer or after seeding the slot.
  state::CommandReview review() { return s->command_review->lock_blocking()->value(); }
};

TEST_F(ReviewTest, AnAnswerOpensAndEachFollowUpRefinesIt) {
  open_answer();
  EXPECT_EQ(review().turns.size(), 1U);
  EXPECT_EQ(review().context, "Selection:\nmaple");
  EXPECT_TRUE(s->command_notch_open->load());
  EXPECT_TRUE(hotkey::engine().escape_cancel_armed());
  EXPECT_EQ(s->pending_injection->lock_blocking()->value(),
            (state::PendingInjection{editor, "Red leaves drift and fall", "notepad.exe", "notepad"}));
  EXPECT_EQ(newest("session_mode"), "command");
  EXPECT_EQ(events_named(kCommandReviewReadyEvent).size(), 2U) << "through the overlay window and to every window";
  EXPECT_FALSE(overlay->last<ov::Success>());

  // One reply per follow-up; the first is padded with spaces and newlines, which the stored turn
  // must lose to read "Leaves fall".
  llm->script({says("\n  Leaves fall  \n"), says("Red leaves")});
  run(spoken("Make it shorter."));
  run(spoken("Even shorter."));
  const state::CommandReview r = review();
  ASSERT_EQ(r.turns.size(), 3U);
  EXPECT_EQ(r.turns[1], (state::ReviewTurn{"Make it shorter.", "Leaves fall"}));
  EXPECT_EQ(r.instruction, "Even shorter.");
  EXPECT_EQ(r.result_text, "Red leaves");
  // The first request is the first follow-up: it uses the refinement prompt and carries the
  // earlier answer in its user text.
  EXPECT_EQ(llm->requests()[0].system_prompt, modes::prompt::refinement_system_prompt());
  EXPECT_NE(llm->requests()[0].user_text.find("Red leaves drift and fall"), std::string::npos);
  EXPECT_EQ(newest("content"), "Red leaves");
  EXPECT_EQ(newest("raw_stt"), "Even shorter.");
  EXPECT_EQ(s->pending_injection->lock_blocking()->value().text, "Red leaves");
  // Six in all: two when the answer opens, then two for each of the two follow-ups.
  EXPECT_EQ(events_named(kCommandReviewReadyEvent).size(), 6U);
  EXPECT_NE(events_named(kCommandReviewReadyEvent).back().find(R"("instruction":"Even shorter.")"), std::string::npos);
}

TEST_F(ReviewTest, AFailedRefinementLeavesTheReviewAsItWas) {
  open_answer();
  const state::CommandReview before = review();
  const state::PendingInjection pending = s->pending_injection->lock_blocking()->value();
  struct Row {
    const char* name;
    LlmStep step;
    std::string error;
  };
  // Each row is one way the model can fail: an error reply is shown as received, while cut-off and
  // blank replies get fixed wording.
  const std::vector<Row> rows = {
      {"an error", fails("500 Internal Server Error: overloaded"), "500 Internal Server Error: overloaded"},
      {"cut off", cut("Leaves"), "The rewrite was cut off, so the answer was left unchanged."},
      {"empty", says("  \n"), "The AI returned no text \u2014 try a clearer instruction."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    llm->script({row.step});
    run(spoken("Make it shorter."));
    ASSERT_TRUE(overlay->last<ov::Error>());
    EXPECT_EQ(overlay->last<ov::Error>()->message, row.error);
    // Compared with the snapshot taken before the loop, so every row, not just the first, must
    // leave the review untouched.
    EXPECT_EQ(review(), before);
    EXPECT_TRUE(s->command_notch_open->load());
    EXPECT_EQ(s->pending_injection->lock_blocking()->value(), pending);
  }
  // Only the entry from opening the answer exists; none of the failed refinements adds a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 1);
}

TEST_F(ReviewTest, ARefinementWithoutATargetKeepsTheEarlierOne) {
  open_answer();
  llm->script({says("Leaves fall")});
  state::ProcessingJob j = spoken("Make it shorter.");
  // With the target dropped, the refined text keeps the editor and app of the opening answer.
  j.target_window.reset();
  j.target_app_name.reset();
  run(std::move(j));
  EXPECT_EQ(s->pending_injection->lock_blocking()->value(),
            (state::PendingInjection{editor, "Leaves fall", "notepad.exe", "notepad"}));
  EXPECT_NE(events_named(kCommandReviewReadyEvent).back().find(R"("target_app_label":"notepad")"), std::string::npos);
}

TEST_F(ReviewTest, AReviewWithoutTurnsIsSeededFromItsAnswer) {
  *s->command_review->lock_blocking() =
      state::CommandReview{"builtin-ask-dikto", "Ask", "First question", "First answer", {}, std::nullopt};
  // Opened by hand because routing only refines while the notch is open, and no answer ran here to
  // open it.
  s->command_notch_open->store(true);
  llm->script({says("Second answer")});
  run(spoken("Say it differently."));
  // The seeded question and answer become turn zero and the new utterance becomes turn one.
  ASSERT_EQ(review().turns.size(), 2U);
  EXPECT_EQ(review().turns[0], (state::ReviewTurn{"First question", "First answer"}));
  EXPECT_NE(llm->requests()[0].user_text.find("First question"), std::string::npos);
}

class VoiceEditTest : public RoutesTest {
 protected:
  // Voice-edit job over a fixed selection, typed by keystrokes, with the same OpenAI model on
  // every mode as well as the settings-wide one.
  state::ProcessingJob edit(std::string instruction) {
    state::ProcessingJob j = spoken(std::move(instruction));
    j.is_voice_edit = true;
    j.selection_text = "the meeting is tomorrow";
    j.settings.formatting.injection_method = config::InjectionMethod::Keystrokes;
    for (config::DictationMode& m : j.settings.modes) m.language_model = {"openai", "gpt-4o-mini"};
    return j;
  }
};

TEST_F(VoiceEditTest, TheRewriteIsPastedSavedAndCountedButNotRememberedForQuickEdits) {
  desktop->set_text(editor, "");
  // A prior dictation is seeded so the test can show that the edit leaves the stored length and
  // text as they were.
  s->last_text_len->store(5);
  *s->last_delivered_text->lock_blocking() = "Hello";
  // Zero delay, so the reply lands in the same millisecond; the timing must still record llm_ms as
  // 1.
  llm->script({says("\n\nthe meeting was yesterday\n", 0ms)});
  run(edit("Put it in the past tense."));
  EXPECT_EQ(desktop->text(editor), "the meeting was yesterday");
  EXPECT_EQ(llm->requests()[0].system_prompt, modes::prompt::voice_edit_system_prompt());
  EXPECT_EQ(llm->requests()[0].user_text,
            "Selected text:\n\"\"\"\nthe meeting is tomorrow\n\"\"\"\n\nInstruction: Put it in the past tense.");
  EXPECT_EQ(newest("session_mode"), "voice_edit");
  EXPECT_EQ(newest("active_mode_name"), "Edit Selected Text");
  EXPECT_EQ(newest("raw_stt"), "Put it in the past tense.");
  // Four words, counted from the rewrite "the meeting was yesterday".
  EXPECT_EQ(newest("word_count"), "4");
  EXPECT_NE(newest("pipeline_timing").value_or("").find(R"("llm_ms":1)"), std::string::npos)
      << "an answer within the same millisecond counts 1";
  EXPECT_EQ(events_named("dictation-result"), std::vector<std::string>{R"("the meeting was yesterday")"});
  ASSERT_TRUE(overlay->last<ov::Success>());
  EXPECT_EQ(overlay->last<ov::Success>()->word_count, 4U) << "the edited words, not the last dictation's";
  EXPECT_EQ(*s->last_delivered_text->lock_blocking(), "Hello");
  EXPECT_EQ(s->last_text_len->load(), 5U);
}

TEST_F(VoiceEditTest, ABadAnswerLeavesTheSelectionAndSavesNothing) {
  struct Row {
    const char* name;
    LlmStep step;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"cut off", cut("the meeting"), "The rewrite was cut off, so the selection was left unchanged."},
      {"blank", says(" "), "The AI returned no text \u2014 try a clearer instruction."},
      {"an error", fails("HTTP 401"), "Voice editing failed: HTTP 401"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    llm->script({row.step});
    run(edit("Put it in the past tense."));
    ASSERT_TRUE(overlay->last<ov::Error>());
    EXPECT_EQ(overlay->last<ov::Error>()->message, row.error);
  }
  // No row adds a history entry, and nothing reaches the editor.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
  EXPECT_EQ(desktop->text(editor), "");
}

TEST_F(VoiceEditTest, WithoutATargetTheRewriteWaitsOnTheClipboard) {
  llm->script({says("the meeting was yesterday")});
  state::ProcessingJob j = edit("Put it in the past tense.");
  // Only the window is dropped; the rewrite then waits as the pending injection while the overlay
  // shows the clipboard fallback.
  j.target_window.reset();
  run(std::move(j));
  EXPECT_EQ(desktop->text(editor), "");
  EXPECT_EQ(s->pending_injection->lock_blocking()->value().text, "the meeting was yesterday");
  EXPECT_TRUE(overlay->last<ov::ClipboardFallback>());
  EXPECT_EQ(newest("session_mode"), "voice_edit");
}

TEST_F(VoiceEditTest, ACommandPhraseRunsTheCommandInstead) {
  command_outcome = vc::outcome::Insert{"Meeting tomorrow.", "", true, std::nullopt};
  // "make this shorter" matches the make-shorter command when a selection exists, so that command
  // runs and no edit request is sent.
  run(edit("make this shorter"));
  ASSERT_EQ(ran.size(), 1U);
  EXPECT_EQ(ran[0].command.id, "builtin-make-shorter");
  EXPECT_TRUE(llm->requests().empty());
}

}  // namespace
}  // namespace dikto::processing
