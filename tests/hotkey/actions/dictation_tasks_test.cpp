/*
 * Tests the dictation coroutines (hold and voice-edit press, release and cancel, toggle and Ask)
 * against the FakeSession, RecordingOverlay and MarkLog that ActionsTest installs. run() drives
 * each task to its end, so a test can set the shared AppState fields beforehand (press_started_at,
 * dictation_kind, audio_state, is_recording, the settings) and then read what the task left
 * behind, along with the session calls, latency marks, overlay lines and logs. The Twin table lets
 * one test body check hold and voice edit together, because they differ only in the kind they
 * start with and the names they use in marks and logs.
 */
#include "hotkey/actions/dictation_tasks.hpp"

#include <gtest/gtest.h>

#include "hotkey/actions/fakes.hpp"

namespace dikto::hotkey::actions::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One row per held-chord action: its three tasks and what each should leave in the session, marks
// and log.
struct Twin {
  std::string name;
  boost::asio::awaitable<void> (*press)(TaskContext, std::shared_ptr<PressInstantCell>);
  boost::asio::awaitable<void> (*release)(TaskContext);
  boost::asio::awaitable<void> (*cancel)(TaskContext);
  // The dictation_kind value the press stores and the session's start reads back: 0 for hold, 1
  // for voice edit.
  std::uint8_t kind;
  std::vector<std::string> press_marks;
  std::string release_name;  // of the log lines
  std::string trace_name;    // of the marks
  std::string no_instant_warning;
};

// Two rows, matching in shape, so the same expectations prove both actions.
const Twin kTwins[] = {
    {"hold", hold_press_task, hold_release_task, hold_cancel_task, 0,
     {"T1", "hold_spawn_started", "hold_config_acquired"}, "Hold release", "hold_release",
     "Hold release: no press_start_time (release raced or missed) \u2192 treating as long press"},
    {"voice edit", voice_edit_press_task, voice_edit_release_task, voice_edit_cancel_task, 1,
     {"T1", "voice_edit_spawn_started", "voice_edit_config_acquired"}, "Voice-edit release", "voice_edit_release",
     "Voice-edit release: no press_start_time \u2192 treating as long press"},
};

using DictationTasks = ActionsTest;

// Builds the press-instant cell that a hotkey callback hands to its press task.
std::shared_ptr<PressInstantCell> cell_with(Instant instant) {
  auto cell = std::make_shared<PressInstantCell>();
  cell->instant = instant;
  return cell;
}

// The press moves the instant from the cell into press_started_at, stores its kind, and only then
// starts the session, so the start sees both.
TEST_F(DictationTasks, PressTakesTheCallbackInstantAndStartsWithItsKind) {
  for (const Twin& twin : kTwins) {
    SCOPED_TRACE(twin.name);
    set_audio_state(state::AudioState::Idle);
    state().is_recording->store(false);
    *state().dictation_kind->lock_blocking() = 7;
    marks->clear();
    auto cell = std::make_shared<PressInstantCell>();
    cell->instant = at_ms(kStartMs - 40);  // the callback's instant, earlier than the task
    run(twin.press(context(), cell));
    // The press takes the instant out of the cell, leaving it empty, so no later task can reuse
    // it.
    EXPECT_EQ(cell->instant, std::nullopt);
    EXPECT_EQ(press_started_at(), at_ms(kStartMs - 40));
    EXPECT_EQ(marks->marks(), twin.press_marks);
    const SessionCall start = session->calls().back();
    EXPECT_EQ(start.op, "start");
    EXPECT_EQ(start.kind, twin.kind);
    EXPECT_EQ(start.press, at_ms(kStartMs - 40));
    // An empty cell (a second task of two quick presses) keeps the stored instant.
    run(twin.press(context(), cell));
    EXPECT_EQ(press_started_at(), at_ms(kStartMs - 40));
  }
}

// A release cancels exactly when the time held is less than min_hold_ms: 299 < 300 cancels, 300 =
// 300 stops because the comparison is strict, and a minimum of 0 never cancels, not even after 0
// ms.
TEST_F(DictationTasks, ReleaseCancelsShortPressesAndStopsLongOnes) {
  struct Row {
    std::uint64_t min_hold_ms;
    std::uint64_t held_ms;
    bool cancels;
  };
  const Row rows[] = {{300, 299, true}, {300, 300, false}, {300, 1500, false}, {0, 0, false}, {0, 5, false}};
  for (const Twin& twin : kTwins) {
    for (const Row& row : rows) {
      SCOPED_TRACE(twin.name + " held " + std::to_string(row.held_ms) + " min " + std::to_string(row.min_hold_ms));
      set([&](config::AppConfig& c) { c.min_hold_ms = row.min_hold_ms; });
      const std::size_t before = session->calls().size();
      logs.clear();
      marks->clear();
      *state().press_started_at->lock_blocking() = at_ms(clock->now_ms());
      clock->advance(row.held_ms);
      run(twin.release(context()));
      // A release always clears the stored instant, on the short path as well as the long one.
      EXPECT_EQ(press_started_at(), std::nullopt);
      ASSERT_EQ(session->calls().size(), before + 1);
      EXPECT_EQ(session->calls().back().op, row.cancels ? "cancel" : "stop");
      // For example the mark for 299 ms against 300 is "hold_release_short_elapsed_299_min_300".
      const std::string numbers = std::to_string(row.held_ms) + "_min_" + std::to_string(row.min_hold_ms);
      EXPECT_THAT(marks->marks(), ElementsAre(twin.trace_name + (row.cancels ? "_short_elapsed_" : "_long_elapsed_") +
                                              numbers));
      const std::string info = twin.release_name + ": elapsed " + std::to_string(row.held_ms) + " ms < min_hold_ms " +
                               std::to_string(row.min_hold_ms) + " \u2192 short press (cancel)";
      // The info line is written only on the cancel path.
      EXPECT_EQ(logs.contains(info), row.cancels);
    }
  }
}

// The minimum is read when the release runs, not at press time: 500 ms held is long against 300
// but short against 800, and the test expects a cancel.
TEST_F(DictationTasks, ReleaseReadsTheMinimumHoldWhenItRuns) {
  set([](config::AppConfig& c) { c.min_hold_ms = 300; });
  run(hold_press_task(context(), cell_with(at_ms(kStartMs))));
  clock->advance(500);
  set([](config::AppConfig& c) { c.min_hold_ms = 800; });
  run(hold_release_task(context()));
  EXPECT_THAT(session->ops(), ElementsAre("start", "cancel"));
  // The cancel ends the recording the press started, so the flag is false again.
  EXPECT_FALSE(state().is_recording->load());
}

// A release with no stored instant counts as long and stops; the warning goes to the registrations
// target even though these are the task functions.
TEST_F(DictationTasks, ReleaseWithoutInstantIsALongPress) {
  for (const Twin& twin : kTwins) {
    SCOPED_TRACE(twin.name);
    logs.clear();
    marks->clear();
    *state().press_started_at->lock_blocking() = std::nullopt;
    run(twin.release(context()));
    EXPECT_EQ(session->calls().back().op, "stop");
    EXPECT_THAT(marks->marks(), ElementsAre(twin.trace_name + "_no_start_time"));
    bool warned = false;
    for (const auto& line : logs.lines()) {
      warned |= line.level == log::Level::Warn && line.message == twin.no_instant_warning &&
                line.target == "dikto_voice::registrations";
    }
    EXPECT_TRUE(warned);
  }
}

// With dictation off, no task here starts or stops the session; only the cancel tasks reach it.
TEST_F(DictationTasks, DictationOff) {
  set([](config::AppConfig& c) {
    c.dictation_enabled = false;
    c.active_mode_id = "email";
  });
  *state().dictation_kind->lock_blocking() = 1;
  for (const Twin& twin : kTwins) {
    // The press still moves its instant into press_started_at, then shows the notice.
    auto cell = cell_with(at_ms(kStartMs + 7));
    run(twin.press(context(), cell));
    EXPECT_EQ(press_started_at(), at_ms(kStartMs + 7));
    // The release changes nothing, and leaves the instant for the next press.
    run(twin.release(context()));
    EXPECT_EQ(press_started_at(), at_ms(kStartMs + 7));
    // Cancel always reaches the session (which acts only on a running start).
    run(twin.cancel(context()));
  }
  run(toggle_task(context()));
  run(ask_task(context()));
  // The two cancels are the twins' cancel tasks; the press, release, toggle and Ask tasks add
  // none.
  EXPECT_THAT(session->ops(), ElementsAre("cancel", "cancel"));
  // The kind stays 1, so a press with dictation off does not write its kind.
  EXPECT_EQ(*state().dictation_kind->lock_blocking(), 1);
  const std::string notice = "needs fix dictation_off|Dictation is off|email";
  // One notice for each press and one for the toggle, naming the active mode; Ask only writes a
  // log line.
  EXPECT_THAT(overlay->calls(), ElementsAre(notice, notice, notice));  // none for Ask
  EXPECT_TRUE(logs.contains("Ask Dikto ignored: dictation is off"));
}

// Toggle chooses by the audio state: Idle starts, Starting or Recording stops, and Processing does
// nothing except log. From Starting the fake's stop does not act, since is_recording is false, but
// it is still called.
TEST_F(DictationTasks, ToggleByState) {
  struct Row {
    state::AudioState state;
    bool recording;
    std::vector<std::string> ops;
  };
  const Row rows[] = {
      {state::AudioState::Idle, false, {"start"}},
      {state::AudioState::Starting, false, {"stop"}},
      {state::AudioState::Recording, true, {"stop"}},
      {state::AudioState::Processing, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(state::audio_state_name(row.state)));
    // A new session for each row, so ops() holds only that row's calls.
    auto fresh = std::make_shared<FakeSession>(state());
    state().dictation.install(fresh);
    set_audio_state(row.state);
    state().is_recording->store(row.recording);
    *state().dictation_kind->lock_blocking() = 1;
    logs.clear();
    marks->clear();
    // Moving the clock on gives each row a new now, so the date check below cannot pass on a value
    // left by an earlier row.
    clock->advance(10);
    run(toggle_task(context()));
    EXPECT_EQ(fresh->ops(), row.ops);
    EXPECT_THAT(marks->marks(), ElementsAre("T1", "toggle_spawn_started", "toggle_config_acquired"));
    // The press is dated by the task itself, and is never a voice edit.
    EXPECT_EQ(press_started_at(), at_ms(clock->now_ms()));
    // Toggle writes kind 0 even when dictation_kind was 1 before.
    EXPECT_EQ(*state().dictation_kind->lock_blocking(), 0);
    EXPECT_EQ(logs.contains("Dictation already processing, ignoring..."), row.state == state::AudioState::Processing);
  }
}

// Ask starts only from Idle, stops an active recording, and is ignored while Dikto is Processing
// or Starting.
TEST_F(DictationTasks, Ask) {
  struct Row {
    std::string name;
    state::AudioState state;
    bool recording;
    std::vector<std::string> ops;
    bool ask;
    std::string log;
  };
  const Row rows[] = {
      {"idle", state::AudioState::Idle, false, {"start"}, true, ""},
      {"recording", state::AudioState::Recording, true, {"stop"}, false, ""},
      {"busy", state::AudioState::Processing, false, {}, false, "Ask Dikto ignored: Dikto is busy"},
      {"starting", state::AudioState::Starting, false, {}, false, "Ask Dikto ignored: Dikto is busy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fresh = std::make_shared<FakeSession>(state());
    state().dictation.install(fresh);
    set_audio_state(row.state);
    state().is_recording->store(row.recording);
    *state().press_started_at->lock_blocking() = at_ms(1);
    logs.clear();
    marks->clear();
    run(ask_task(context()));
    EXPECT_EQ(fresh->ops(), row.ops);
    if (!row.ops.empty() && row.ops[0] == "start") {
      // The fake's start takes ask_requested and clears it, so true here means the task set the
      // flag before calling start.
      EXPECT_TRUE(fresh->calls()[0].ask);
    }
    // The flag is clear afterwards in every row: the start consumed it, and the other paths never
    // leave it set.
    EXPECT_FALSE(state().ask_requested->load());
    if (!row.log.empty()) {
      EXPECT_TRUE(logs.contains(row.log));
    }
    // No marks, and the press instant is left alone.
    EXPECT_THAT(marks->marks(), IsEmpty());
    EXPECT_EQ(press_started_at(), at_ms(1));
  }
  EXPECT_THAT(overlay->calls(), IsEmpty());
}

// A voice edit followed by a hold must not carry kind 1 over, and the hold's start has to act
// because the voice-edit release stopped the recording.
TEST_F(DictationTasks, VoiceEditThenHoldIsAPlainDictation) {
  run(voice_edit_press_task(context(), std::make_shared<PressInstantCell>()));
  run(voice_edit_release_task(context()));
  run(hold_press_task(context(), std::make_shared<PressInstantCell>()));
  const auto calls = session->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, 1);
  EXPECT_EQ(calls[1].op, "stop");
  EXPECT_EQ(calls[2].op, "start");
  EXPECT_TRUE(calls[2].acted);
  EXPECT_EQ(calls[2].kind, 0);
}

TEST_F(DictationTasks, WithoutASessionNothingHappens) {
  // With no session installed the tasks return without calling one or touching the recording flag;
  // the fixture's session is no longer installed, so it must stay without calls.
  state().dictation.install(nullptr);
  run(hold_press_task(context(), std::make_shared<PressInstantCell>()));
  run(toggle_task(context()));
  run(hold_release_task(context()));
  EXPECT_FALSE(state().is_recording->load());
  EXPECT_THAT(session->calls(), IsEmpty());
}

}  // namespace
}  // namespace dikto::hotkey::actions::testing
