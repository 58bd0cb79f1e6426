// What a transcript is routed to: the words alone (the Ask prefix, triggers,
// the spoken "press enter" ending, the undo phrase, old capture phrases), the
// review slot, the decision and the refusals of the routes.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "hotkey/engine.hpp"
#include "processing/routes_fixture.hpp"
#include "processing/routing.hpp"

namespace dikto::processing {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace ov = state::overlay_state;

// Checks how a transcript is routed, both through route_words alone and through whole jobs.
// RoutingTest builds configs with spoken() and runs route_transcript on the app runtime, blocking
// on its future, so a test can inspect the chosen route and the review slot. The whole-job tests
// cover the post-STT decision, a cancel just before routing, and the spoken Press Enter ending.
// They also cover the order in which refusals are reported. Each refusal must show its error
// without adding a history row or sending a model request.
class RoutingTest : public RoutesTest {
 protected:
  // The settings a spoken job carries, so route_words sees the same commands and switches as a
  // full run.
  config::AppConfig settings() { return spoken("x").settings; }

  Routing route(const state::ProcessingJob& j, std::string text) {
    // Blocks the test thread until route_transcript finishes on the app runtime.
    return s->app->runtime()
        .spawn_future(route_transcript(*s, j, std::move(text), "en", deps->decide_post_stt))
        .get();
  }
};

TEST_F(RoutingTest, TheWordsDecideTheUtteranceTheEndingAndTheCommand) {
  struct Row {
    const char* name;
    std::function<void(config::AppConfig&)> edit;
    std::string transcript;
    bool ask = false;
    bool selection = false;
    std::string utterance;
    std::string spoken;
    bool press_after = false;
    bool press_disabled = false;
    std::string command_id;  // "" none
    bool legacy_capture = false;
    bool undo = false;
  };
  // Without this edit Press Enter is off, which the "the ending off" row relies on.
  const auto ending_on = [](config::AppConfig& c) { command(c, "builtin-press-enter")->enabled = true; };
  // Copies the clipboard command as a template for an exact "send it" trigger; command() is called
  // again after push_back because the earlier pointer may be invalidated.
  const auto send_it = [](config::AppConfig& c) {
    config::VoiceCommandItem item = *command(c, "builtin-copy-clipboard");
    item.id = "cmd-send";
    item.triggers = {"send it"};
    item.trigger_match = config::TriggerMatchKind::exact;
    c.commands.push_back(item);
    command(c, "builtin-press-enter")->enabled = true;
  };
  // Trailing fields left out keep their defaults. With Ask on, a plain question gains the "hey
  // dikto, " prefix and matches Ask, but a phrase that already matches a command is left alone. An
  // exact trigger matches once the ending words are stripped, as in "send it press enter" giving
  // "send it".
  const std::vector<Row> rows = {
      {"ask prefixes a plain question", nullptr, "Write a haiku about autumn.", true, false,
       "hey dikto, Write a haiku about autumn.", "hey dikto, Write a haiku about autumn.", false, false,
       "builtin-ask-dikto"},
      {"ask leaves a command alone", nullptr, "search for cats", true, false, "search for cats", "search for cats",
       false, false, "builtin-web-search"},
      {"ask disabled", [](config::AppConfig& c) { command(c, "builtin-ask-dikto")->enabled = false; },
       "Write a haiku.", true, false, "Write a haiku.", "Write a haiku."},
      {"ask triggers blank", [](config::AppConfig& c) { command(c, "builtin-ask-dikto")->triggers = {" ", ""}; },
       "Write a haiku.", true, false, "Write a haiku.", "Write a haiku."},
      {"the ending alone", ending_on, "Press enter.", false, false, "Press enter.", "", true},
      {"one word is never the ending", ending_on, "Enter", false, false, "Enter", "Enter"},
      {"a command keeps its ending words", ending_on, "search for cats press enter", false, false,
       "search for cats press enter", "search for cats press enter", false, false, "builtin-web-search"},
      {"an exact trigger matches without the ending", send_it, "send it press enter", false, false,
       "send it press enter", "send it", true, false, "cmd-send"},
      {"the ending off", nullptr, "Hello there. Press enter.", false, false, "Hello there. Press enter.",
       "Hello there. Press enter.", false, true},
      {"old capture phrases without commands", [](config::AppConfig& c) { c.commands.clear(); },
       "new note buy milk", false, false, "new note buy milk", "new note buy milk", false, false, "", true},
      {"with commands a capture phrase is a command", nullptr, "new note buy milk", false, false,
       "new note buy milk", "new note buy milk", false, false, "builtin-save-note"},
      {"undo with quick edits", [](config::AppConfig& c) { command(c, "builtin-quick-edits")->enabled = true; },
       "Scratch that.", false, false, "Scratch that.", "Scratch that.", false, false, "", false, true},
      {"undo without quick edits", [](config::AppConfig& c) { command(c, "builtin-quick-edits")->enabled = false; },
       "Scratch that.", false, false, "Scratch that.", "Scratch that."},
      {"a selection command needs a selection", nullptr, "make this shorter", false, false, "make this shorter",
       "make this shorter"},
      {"with one it runs", nullptr, "make this shorter", false, true, "make this shorter", "make this shorter", false,
       false, "builtin-make-shorter"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config::AppConfig c = settings();
    if (row.edit) row.edit(c);
    const std::optional<std::string> selection =
        row.selection ? std::optional<std::string>("the meeting is tomorrow") : std::nullopt;
    // Word routing alone: no job, runtime or model is involved.
    const RouteWords w = route_words(c, row.transcript, selection, row.ask);
    EXPECT_EQ(w.utterance, row.utterance);
    EXPECT_EQ(w.spoken_text, row.spoken);
    EXPECT_EQ(w.press_enter_after, row.press_after);
    EXPECT_EQ(w.press_enter_disabled, row.press_disabled);
    // An empty id stands for no match.
    EXPECT_EQ(w.command_match ? w.command_match->command.id : "", row.command_id);
    EXPECT_EQ(w.legacy_capture, row.legacy_capture);
    EXPECT_EQ(w.undo_phrase, row.undo);
  }
}

TEST_F(RoutingTest, TheReviewSlotSurvivesOnlyWhileItsNotchIsOpen) {
  // A one-turn review, restored before every row because a row that clears the slot would
  // otherwise affect the next row.
  const state::CommandReview open_review{"builtin-ask-dikto", "Ask", "q", "a", {{"q", "a"}}, std::nullopt};
  struct Row {
    const char* name;
    bool voice_edit;
    bool notch_open;
    std::string text;
    bool slot_kept;
    Route route;
  };
  // Only a voice edit without a command, or a refinement while the notch is open, keeps the slot;
  // a command or a closed notch clears it. While the notch is open, even the undo phrase refines.
  const std::vector<Row> rows = {
      {"voice edit", true, false, "Make it formal.", true, Route::VoiceEdit},
      {"voice edit with a command", true, true, "make this shorter", false, Route::VoiceCommand},
      {"notch closed", false, false, "Make it shorter.", false, Route::Dictation},
      {"notch open, no command", false, true, "Make it shorter.", true, Route::Refinement},
      {"notch open, the undo phrase refines too", false, true, "Scratch that.", true, Route::Refinement},
      {"notch open, a command", false, true, "search for cats", false, Route::VoiceCommand},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    *s->command_review->lock_blocking() = open_review;
    s->command_notch_open->store(row.notch_open);
    state::ProcessingJob j = spoken(row.text);
    j.is_voice_edit = row.voice_edit;
    j.selection_text = "the meeting is tomorrow";
    const Routing r = route(j, row.text);
    EXPECT_EQ(r.route, row.route);
    EXPECT_EQ(s->command_review->lock_blocking()->has_value(), row.slot_kept);
    // Only the Refinement route carries the review out.
    EXPECT_EQ(r.review.has_value(), row.route == Route::Refinement);
  }
}

TEST_F(RoutingTest, TheDecisionRunsOnlyForPlainWordsAndItsCancelEndsTheTask) {
  int asked = 0;
  // Counts calls and answers with a completed outcome; only a plain "Hello there." should ever
  // reach it.
  deps->decide_post_stt = [&](config::AppConfig, typesafe::PostSttInput input,
                              CancellationToken) -> boost::asio::awaitable<typesafe::PostSttOutcome> {
    ++asked;
    EXPECT_EQ(input.transcript, "Hello there.");
    co_return typesafe::PostSttOutcome::completed(true);
  };
  // The decision is asked only when the job has both Sense and pass-through switched on.
  const auto sense_on = [](state::ProcessingJob j) {
    j.settings.decision_features.sense_enabled = true;
    j.settings.decision_features.passthrough = true;
    return j;
  };

  // Pass-through: delivered as spoken, no model asked.
  state::ProcessingJob j = sense_on(spoken("Hello there."));
  // Polishing is on in every mode, so the absence of model requests comes from the pass-through,
  // not from the fixture's defaults.
  for (config::DictationMode& m : j.settings.modes) m.improve_enabled = true;
  run(std::move(j));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(llm->requests().empty());
  EXPECT_EQ(desktop->text(editor), "Hello there.");
  EXPECT_NE(newest("pipeline_timing").value_or("").find(R"("polish":"passthrough")"), std::string::npos);

  // A command, or the switches off: not asked.
  run(sense_on(spoken("search for cats")));
  state::ProcessingJob off = spoken("Hello there.");
  run(std::move(off));
  // Still one: neither the command nor the job without the switches asked the decision.
  EXPECT_EQ(asked, 1);

  // Cancelled while asked.
  const auto entries = count("SELECT COUNT(*) FROM entries");
  deps->decide_post_stt = [&](config::AppConfig, typesafe::PostSttInput,
                              CancellationToken) -> boost::asio::awaitable<typesafe::PostSttOutcome> {
    // Fires the shared token and reports a cancel, as a user cancel during the decision would.
    cancel.cancel();
    co_return typesafe::PostSttOutcome::cancelled();
  };
  run(sense_on(spoken("Hello there.")));
  EXPECT_TRUE(logs.has("INFO Transcription cancelled by user (during Sense)", kLevelAndMessage));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), entries);
  EXPECT_EQ(overlay->outcome().back(), "reset");
  EXPECT_EQ(audio_state(), state::AudioState::Idle);
}

TEST_F(RoutingTest, ACancelJustBeforeTheRouteIsTakenEndsTheTask) {
  std::future<void> task;
  {
    // The task waits for the review slot while the user cancels.
    auto slot = s->command_review->lock_blocking();
    *s->audio_state->lock_blocking() = state::AudioState::Processing;
    // Spawned while this scope holds the review slot lock, so the task blocks once routing needs
    // the slot.
    task = s->app->runtime().spawn_future(process_dictation(s, deps, spoken("Hello there.")));
    // Waits until the 2 s transcription has passed on the fixture clock, then a little longer, so
    // the task is waiting on the slot when the cancel fires.
    ASSERT_TRUE(eventually([&] { return clock->seconds() >= 2.0; }));
    std::this_thread::sleep_for(200ms);
    cancel.cancel();
  }
  // The lock was released at the end of the block, so the task takes the slot, sees the cancel and
  // ends.
  task.get();
  EXPECT_TRUE(logs.has("INFO Transcription cancelled by user (before command/polish)", kLevelAndMessage));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
  EXPECT_EQ(desktop->text(editor), "");
  EXPECT_EQ(overlay->outcome().back(), "reset");
}

TEST_F(RoutingTest, ThePressEnterEndingTypesReturnOrSaysItIsOff) {
  state::ProcessingJob alone = spoken("Press enter.");
  command(alone.settings, "builtin-press-enter")->enabled = true;
  run(std::move(alone));
  // The ending alone types only a Return: one newline in the editor and one key-down.
  EXPECT_EQ(desktop->text(editor), "\n");
  EXPECT_EQ(keys(kReturnKey), 1U);
  EXPECT_TRUE(overlay->last<ov::Success>());

  desktop->set_text(editor, "");
  // Press Enter is off here, so the ending words stay as typed text and a status explains why.
  run(spoken("Hello there. Press enter."));
  EXPECT_EQ(desktop->text(editor), "Hello there. Press enter.");
  ASSERT_TRUE(overlay->last<ov::Status>());
  EXPECT_EQ(overlay->last<ov::Status>()->message, "Press Enter is off \u2014 enable in Commands");
}

TEST_F(RoutingTest, TheRefusalsOfARouteComeInTheirOrder) {
  local_model = "sensevoice";  // a sensitive target may still be heard
  const state::CommandReview open_review{"builtin-ask-dikto", "Ask", "q", "a", {{"q", "a"}}, std::nullopt};
  struct Row {
    const char* name;
    bool voice_edit;
    bool sensitive;
    bool selection;
    bool credentials;
    std::string error;
  };
  const std::string no_model_edit = "Voice editing requires an AI provider. Configure one in Settings \u2192 AI providers.";
  // Each row passes every check before the one it expects, so the message proves the order:
  // sensitive app, then selection, then model for edits, and sensitive app, then model for
  // refinements.
  const std::vector<Row> rows = {
      {"edit: sensitive first", true, true, false, false, "Voice editing is disabled for sensitive apps."},
      {"edit: then the selection", true, false, false, false,
       "Couldn't read highlighted text in this app \u2014 try a standard text field or editor."},
      {"edit: then the model", true, false, true, false, no_model_edit},
      {"refine: sensitive first", false, true, false, false, "Voice commands are disabled for sensitive apps."},
      {"refine: then the model", false, false, false, false,
       "Voice commands require an AI provider. Configure one in Settings \u2192 AI providers."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    *s->command_review->lock_blocking() = open_review;
    // The notch is open only for the refinement rows, so those jobs route to Refinement instead of
    // dictation.
    s->command_notch_open->store(!row.voice_edit);
    state::ProcessingJob j = spoken("Make it formal.");
    j.is_voice_edit = row.voice_edit;
    j.sensitive_app = row.sensitive;
    if (row.selection) j.selection_text = "the meeting is tomorrow";
    // Clears every credential source (model, provider keys and device token) so the model check
    // fails.
    if (!row.credentials) {
      j.settings.language_model = {};
      j.settings.provider_keys.clear();
      j.settings.device_token.reset();
    }
    run(std::move(j));
    ASSERT_TRUE(overlay->last<ov::Error>());
    EXPECT_EQ(overlay->last<ov::Error>()->message, row.error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
    // A refusal comes before any request to the model.
    EXPECT_TRUE(llm->requests().empty());
  }
}

}  // namespace
}  // namespace dikto::processing
