// Start and stop of a dictation end to end over the sim desktop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "session_fixture.hpp"

namespace dikto::session {
namespace {

using namespace std::chrono_literals;
using testing::AudioState;
using testing::SessionFixture;
namespace ov = state::overlay_state;

// Checks that every entry of wanted appears in all in the same order, with anything allowed in
// between. Each search starts just past the previous match, so {"A","X","B"} matches {"A","B"} but
// not {"B","A"}. Because of that, a repeated wanted entry needs a second occurrence, and an empty
// wanted list is always true.
bool contains_in_order(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
  auto at = all.begin();
  for (const auto& w : wanted) {
    at = std::find(at, all.end(), w);
    if (at == all.end()) return false;
    ++at;
  }
  return true;
}

// Scripts the fake desktop so that window 10 is in the foreground and window 11 is the app window,
// both with the same image. The tests below expect the job to target 11, not 10, with that image's
// name and path.
void dictate_into_notepad(SessionFixture& f) {
  f.desktop->edit([](testing::FakeDesktop::Script& s) {
    s.external = state::ExternalApp{"notepad.exe", "Notes"};
    s.foreground = 10;
    s.app_window = 11;
    s.images[10] = {"notepad.exe", "C:\\Windows\\notepad.exe"};
    s.images[11] = {"notepad.exe", "C:\\Windows\\notepad.exe"};
  });
}

TEST(DictationFlow, AHoldPressAndReleaseRecordAndHandOneJobToProcessing) {
  SessionFixture f;
  dictate_into_notepad(f);
  *f.state->press_started_at->lock_blocking() = std::chrono::steady_clock::now() - 300ms;

  // The press start was back-dated 300 ms before this call, so the mic_open_ms checked later has a
  // known lower bound.
  f.start();
  EXPECT_EQ(f.audio_state(), AudioState::Recording);
  EXPECT_TRUE(f.state->is_recording->load());
  // Polled rather than checked once, since the Recording overlay and the target name can land
  // after start returns.
  ASSERT_TRUE(testing::eventually([&] { return f.last_overlay<ov::Recording>().has_value(); }));
  ASSERT_TRUE(testing::eventually([&] { return f.state->target_app_name->lock_blocking()->has_value(); }));
  EXPECT_TRUE(f.logs.contains("Audio recording started"));

  // Stopping a live recording moves the state to Processing and hands the captured audio on as a
  // job.
  f.stop();
  EXPECT_EQ(f.audio_state(), AudioState::Processing);
  EXPECT_FALSE(f.state->is_recording->load());
  // Checked in order rather than as an exact list, so other overlay kinds may come between these
  // three.
  EXPECT_TRUE(contains_in_order(f.overlay_kinds(), {"Starting", "Recording", "Processing"}));
  const auto processing = f.last_overlay<ov::Processing>();
  ASSERT_TRUE(processing);
  EXPECT_EQ(processing->expected_secs, 120U);
  EXPECT_EQ(processing->attempt, 1U);

  // One stop yields exactly one job, and its fields carry the target and audio captured during
  // this session.
  const auto jobs = f.processing->jobs();
  ASSERT_EQ(jobs.size(), 1U);
  const state::ProcessingJob& job = jobs[0];
  EXPECT_FALSE(job.samples.empty());
  EXPECT_EQ(job.sample_rate, 16000U);
  EXPECT_FALSE(job.capture_silent);
  ASSERT_TRUE(job.mic_open_ms);
  // mic_open_ms counts from the back-dated press start, so it is at least the 300 ms set before
  // start.
  EXPECT_GE(*job.mic_open_ms, 300U);
  // The target is the app window 11 from dictate_into_notepad, not the foreground window 10.
  EXPECT_EQ(job.target_window, 11U);
  EXPECT_EQ(job.target_app_name, "notepad.exe");
  EXPECT_EQ(job.target_app_path, "C:\\Windows\\notepad.exe");
  EXPECT_TRUE(job.live_recording);
  EXPECT_FALSE(job.is_voice_edit);
  EXPECT_EQ(job.vocabulary_prompt, "Dikto");
  EXPECT_FALSE(job.languages.empty());
  // The run's token is the one installed for cancellation, and it is live.
  EXPECT_TRUE(job.cancel.same_as(*f.state->processing_cancel->read_blocking()));
  EXPECT_FALSE(job.cancel.is_cancelled());

  // Exactly one start sound and one end sound, in that order.
  EXPECT_EQ(f.sounds.played(), (std::vector<std::string>{"dictation-started", "dictation-ended"}));
  // Media is paused once for the session and resumed after the stop.
  EXPECT_EQ(f.media_pauses(), 1);
  EXPECT_TRUE(f.media_resumed());
  // The flag is set for an audible capture; the silent-recording test below expects it unset.
  EXPECT_TRUE(state::CAN_RETRANSCRIBE.load());
  // The recording is kept for a later pass, while the per-session target and start time below are
  // cleared.
  EXPECT_TRUE(f.state->last_recording->lock_blocking()->has_value());
  EXPECT_FALSE(f.state->target_window->lock_blocking()->has_value());
  EXPECT_FALSE(f.state->target_app_name->lock_blocking()->has_value());
  EXPECT_FALSE(f.state->dictation_started_at->lock_blocking()->has_value());
  // The exact tray sequence, with Processing reported twice.
  EXPECT_EQ(f.tray, (std::vector<AudioState>{AudioState::Starting, AudioState::Recording, AudioState::Processing,
                                             AudioState::Processing}));
  // Instrumentation marks of the start path in their required order; unlisted marks may fall
  // between them.
  EXPECT_TRUE(contains_in_order(f.marks, {"before_fg_capture", "after_fg_capture", "start_dictation_entered",
                                          "before_clipboard", "after_clipboard", "T2_before_resize", "T2_after_resize",
                                          "T4_before_emit", "after_emit_listening", "T3_before_play_sound",
                                          "T3_after_play_sound", "after_play_sound", "before_update_overlay_position",
                                          "after_update_overlay_position", "T_media_pause_queued",
                                          "before_start_recording", "after_start_recording"}));
  EXPECT_TRUE(f.overlay_called("resize 1"));
  // The stop log carries the same sample count that went into the job.
  EXPECT_TRUE(f.logs.contains("Audio recording stopped, " + std::to_string(job.samples.size()) +
                              " samples at 16000Hz, processing..."));

  // A second stop finds Processing and changes nothing.
  f.state->is_recording->store(true);
  // is_recording is raised only around this call, so the refusal tested here comes from the
  // Processing state.
  f.stop();
  f.state->is_recording->store(false);
  EXPECT_TRUE(f.logs.contains("Cannot stop dictation, current state: Processing"));
  // The refused stop adds no second job.
  EXPECT_EQ(f.processing->jobs().size(), 1U);
}

TEST(DictationFlow, AReleaseDuringStartingStopsAsSoonAsRecordingBegins) {
  SessionFixture f;
  dictate_into_notepad(f);
  // Closing the gate holds the start while it looks up the target, leaving the state in Starting.
  f.desktop->target_gate.close();
  // Run as a future so this thread can release the hold while the start is blocked.
  auto starting = f.app->runtime().spawn_future(start_dictation(f.state, f.services));
  // Waits until the start is actually parked at the gate before the release is sent.
  ASSERT_TRUE(f.desktop->target_gate.wait_for_waiter());
  EXPECT_EQ(f.audio_state(), AudioState::Starting);
  // A stop during Starting only records stop_requested and logs; the start finishes on its own.
  f.stop();
  EXPECT_TRUE(f.state->stop_requested->load());
  EXPECT_TRUE(f.logs.contains("Hold release during dictation startup; will stop when recording begins"));
  f.desktop->target_gate.open();
  // Once the gate opens, the start reaches recording, sees the pending stop, stops at once and
  // clears the flag.
  starting.get();
  EXPECT_EQ(f.audio_state(), AudioState::Processing);
  EXPECT_FALSE(f.state->stop_requested->load());
  EXPECT_EQ(f.processing->jobs().size(), 1U);
  EXPECT_TRUE(f.media_resumed());
}

TEST(DictationFlow, AMicrophoneThatFailsToStartShowsTheErrorAndResumesMedia) {
  // One blank and one padded error text: the blank one falls back to a fixed message, the padded
  // one is shown trimmed.
  for (const std::string& error : {std::string("  "), std::string(" Device busy ")}) {
    auto device = testing::mic("Busy");
    device.play_error = error;
    SessionFixture f(testing::kDefaultConfig, device);
    f.start();
    EXPECT_EQ(f.audio_state(), AudioState::Idle);
    EXPECT_FALSE(f.state->is_recording->load());
    EXPECT_FALSE(f.state->target_is_sensitive->load());
    const auto shown = f.last_overlay<ov::Error>();
    ASSERT_TRUE(shown);
    // Blank text gives "Could not open the microphone"; " Device busy " is shown as "Device busy".
    EXPECT_EQ(shown->message, error == "  " ? "Could not open the microphone" : "Device busy");
    EXPECT_FALSE(shown->can_retranscribe);
    // The log keeps the raw, untrimmed error text.
    EXPECT_TRUE(f.logs.contains("Microphone capture did not start: " + error));
    // The overlay is reset only after a 4000 ms pause recorded by the fake waits.
    EXPECT_TRUE(testing::eventually([&] { return f.overlay_called("reset"); }));
    EXPECT_TRUE(f.waits->paused_for(4000));
    // Media was already paused before the microphone failed, so the error path must still resume
    // it.
    EXPECT_EQ(f.media_pauses(), 1);
    EXPECT_TRUE(f.media_resumed());
    EXPECT_TRUE(f.processing->jobs().empty());
  }
}

TEST(DictationFlow, AMicrophoneThatFailsToStopShowsRecordingFailedResumesMediaAndClearsTheSession) {
  SessionFixture f;
  dictate_into_notepad(f);
  f.start();
  ASSERT_EQ(f.audio_state(), AudioState::Recording);
  // With sample rate 0 the stop fails after the microphone was running.
  f.state->audio_capture->lock_blocking()->input_config->sample_rate = 0;  // the resampler cannot be set up
  f.stop();
  // A failed stop returns straight to Idle with no job, instead of going to Processing.
  EXPECT_EQ(f.audio_state(), AudioState::Idle);
  const auto shown = f.last_overlay<ov::Error>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->message, "Recording failed");
  EXPECT_TRUE(testing::eventually([&] { return f.overlay_called("reset"); }));
  EXPECT_TRUE(f.waits->paused_for(4000));
  EXPECT_TRUE(f.processing->jobs().empty());
  EXPECT_TRUE(f.media_resumed());
  // The media pause guard is released along with the target and start time.
  EXPECT_FALSE(f.state->media_pause_guard->value.has_value());
  EXPECT_FALSE(f.state->target_window->lock_blocking()->has_value());
  EXPECT_FALSE(f.state->dictation_started_at->lock_blocking()->has_value());
}

TEST(DictationFlow, ABlockedStartShowsTheNoticeAndTouchesNothing) {
  // Dictation is disabled while media pausing is on, so a pause would show up if the block came
  // too late.
  SessionFixture f(testing::kDefaultConfig, testing::mic("Mic"), [](config::AppConfig& c) {
    c.dictation_enabled = false;
    c.pause_media_during_dictation = true;
  });
  f.start();
  EXPECT_EQ(f.audio_state(), AudioState::Idle);
  const std::string mode_id = f.state->config->lock_blocking()->config.active_mode_id;
  // The notice names the reason and the active mode id taken from the config.
  EXPECT_TRUE(f.overlay_called("needs fix dictation_off " + mode_id));
  // No media pause and no stream: the block comes before both.
  EXPECT_EQ(f.media_pauses(), 0);
  EXPECT_EQ(f.devices->streams_built(), 0U);

  // An Ask requested for a start that is refused is dropped.
  f.state->ask_requested->store(true);
  // A start in Processing is refused, and the pending Ask request is dropped with it.
  f.set_audio_state(AudioState::Processing);
  f.start();
  EXPECT_FALSE(f.state->ask_requested->load());
  EXPECT_FALSE(f.state->ask_active->load());
  EXPECT_TRUE(f.logs.contains("Cannot start dictation, current state: Processing"));
}

// Voice edit with a selection that was not captured: each kind has its own message, and the start
// ends before the microphone or media is touched.
TEST(DictationFlow, AFailedVoiceEditCaptureEndsTheStartWithoutTheMicrophone) {
  struct Row {
    delivery::SelectionKind kind;
    std::string message;
  };
  const std::vector<Row> rows = {
      {delivery::SelectionKind::Empty,
       "No text selected \xE2\x80\x94 highlight text in the target app, then hold the voice editing hotkey."},
      {delivery::SelectionKind::Unavailable,
       "Couldn't read highlighted text in this app \xE2\x80\x94 try a standard text field or editor."},
      {delivery::SelectionKind::Elevated,
       "Can't read selection in administrator windows \xE2\x80\x94 run Dikto as admin or edit in a normal window."},
  };
  // A fresh fixture per row, so nothing from one kind carries into the next.
  for (const Row& row : rows) {
    SessionFixture f;
    dictate_into_notepad(f);
    // The selection is scripted with the row's kind and empty text.
    f.desktop->edit([&](testing::FakeDesktop::Script& s) { s.selection = {row.kind, {}}; });
    *f.state->dictation_kind->lock_blocking() = 1;
    f.start();
    EXPECT_EQ(f.audio_state(), AudioState::Idle);
    const auto shown = f.last_overlay<ov::Error>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, row.message);
    EXPECT_TRUE(testing::eventually([&] { return f.overlay_called("reset"); }));
    // Voice-edit errors are shown for 2000 ms, shorter than the 4000 ms used for microphone
    // failures above.
    EXPECT_TRUE(f.waits->paused_for(2000));
    EXPECT_EQ(f.devices->streams_built(), 0U);
    EXPECT_EQ(f.media_pauses(), 0);
    EXPECT_FALSE(f.state->is_recording->load());
  }
}

TEST(DictationFlow, AVoiceEditRecordsWithTheSelectionButNeverInASensitiveApp) {
  {
    SessionFixture f;
    dictate_into_notepad(f);
    // A captured selection of "old" lets the voice edit go on to record.
    f.desktop->edit([](testing::FakeDesktop::Script& s) { s.selection = {delivery::SelectionKind::Captured, "old"}; });
    *f.state->dictation_kind->lock_blocking() = 1;
    f.start();
    EXPECT_EQ(f.audio_state(), AudioState::Recording);
    EXPECT_EQ(*f.state->captured_selection->lock_blocking(), "old");
    EXPECT_EQ(f.desktop->clipboard_reads(), 0);  // a voice edit never reads the clipboard
    f.stop();
    const auto jobs = f.processing->jobs();
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_TRUE(jobs[0].is_voice_edit);
    EXPECT_EQ(jobs[0].selection_text, "old");
    // A voice edit reports only the selection as its context.
    EXPECT_EQ(jobs[0].context_sources, std::vector<std::string>{"selection"});
  }
  {
    SessionFixture f;
    f.local_model_ready = true;
    // Per the expected message, this external app is treated as sensitive for voice editing.
    f.desktop->edit([](testing::FakeDesktop::Script& s) { s.external = state::ExternalApp{"keepass.exe", "Vault"}; });
    *f.state->dictation_kind->lock_blocking() = 1;
    f.start();
    EXPECT_EQ(f.audio_state(), AudioState::Idle);
    EXPECT_EQ(f.last_overlay<ov::Error>()->message, "Voice editing is disabled for sensitive apps.");
    // The sensitivity check comes before the selection is read or a stream is built.
    EXPECT_EQ(f.desktop->selection_reads(), 0);
    EXPECT_EQ(f.devices->streams_built(), 0U);
  }
}

TEST(DictationFlow, TheClipboardIsKeptOnlyWhenNeededAndNotBlank) {
  SessionFixture f;
  f.desktop->edit([](testing::FakeDesktop::Script& s) { s.clipboard = "  copied  "; });
  // With no commands configured, nothing needs the clipboard, so it is never read.
  f.edit_settings([](config::AppConfig& c) { c.commands.clear(); });
  f.start();
  EXPECT_EQ(f.desktop->clipboard_reads(), 0);
  EXPECT_FALSE(f.state->clipboard_snapshot->lock_blocking()->has_value());
  // Each cancel returns the session to Idle so the next start is accepted.
  f.cancel();

  f.edit_settings([](config::AppConfig& c) {
    config::VoiceCommandItem command;
    command.action = config::NoteAction{};
    command.context.include_clipboard = true;
    c.commands = {command};
  });
  f.start();
  // The snapshot is stored trimmed: "  copied  " becomes "copied".
  EXPECT_EQ(*f.state->clipboard_snapshot->lock_blocking(), "copied");
  f.cancel();

  // A clipboard holding only spaces and a tab is treated as empty, and no snapshot is kept.
  f.desktop->edit([](testing::FakeDesktop::Script& s) { s.clipboard = " \t "; });
  f.start();
  EXPECT_FALSE(f.state->clipboard_snapshot->lock_blocking()->has_value());
  f.cancel();
}

TEST(DictationFlow, TheContextSelectionIsCapturedInTheBackgroundAndWaitedFor600MsAtStop) {
  SessionFixture f;
  dictate_into_notepad(f);
  f.edit_settings([](config::AppConfig& c) {
    config::VoiceCommandItem command;
    command.action = config::NoteAction{};
    // A command that wants the selection makes the start capture it in the background.
    command.context.include_selection = true;
    c.commands = {command};
  });
  f.desktop->edit([](testing::FakeDesktop::Script& s) { s.selection = {delivery::SelectionKind::Captured, "late"}; });
  // Closing the gate keeps the selection capture stuck for as long as the test chooses.
  f.desktop->selection_gate.close();
  f.start();
  ASSERT_EQ(f.audio_state(), AudioState::Recording);
  // Recording has begun while the capture is still outstanding, so the capture does not block the
  // start.
  EXPECT_FALSE(f.state->context_capture_done->load());
  ASSERT_TRUE(f.desktop->selection_gate.wait_for_waiter());
  f.stop();
  // The stop waits 600 ms for the capture and then goes on without it.
  EXPECT_TRUE(f.waits->paused_for(600));
  EXPECT_TRUE(f.logs.contains("Selection capture still running at stop; proceeding without it"));
  // After the timeout the capture counts as done, even though it never finished.
  EXPECT_TRUE(f.state->context_capture_done->load());
  ASSERT_EQ(f.processing->jobs().size(), 1U);
  EXPECT_EQ(f.processing->jobs()[0].selection_text, std::nullopt);
  // The late capture writes nothing into the session any more.
  f.desktop->selection_gate.open();
  // Gives the released capture time to finish; its result must not reach captured_selection.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(f.state->captured_selection->lock_blocking()->has_value());

  // A capture that finishes in time is part of the record.
  f.set_audio_state(AudioState::Idle);
  // Cleared so the log check below covers only the second run.
  f.logs.clear();
  f.start();
  // Waiting for the capture before stopping means the stop finds it done and does not wait.
  ASSERT_TRUE(testing::eventually([&] { return f.state->context_capture_done->load(); }));
  f.stop();
  EXPECT_FALSE(f.logs.contains("Selection capture still running at stop; proceeding without it"));
  ASSERT_EQ(f.processing->jobs().size(), 2U);
  EXPECT_EQ(f.processing->jobs()[1].selection_text, "late");
}

TEST(DictationFlow, AnOwnOrShellForegroundTargetsTheLastOutsideApplication) {
  // Asserts that the test binary's own name counts as an own process, so both loop values exercise
  // the fallback.
  const std::string own = config::privacy::is_own_process("test_session") ? "test_session" : "";
  ASSERT_FALSE(own.empty());
  for (const std::string& exe : {own, std::string("searchhost.exe")}) {
    SessionFixture f;
    f.desktop->edit([&](testing::FakeDesktop::Script& s) {
      s.foreground = 5;
      s.images[5] = {exe, "/opt/" + exe};
      // A cached outside app: window 42, word.exe and its path, which the start should use instead
      // of the foreground.
      s.cached = state::ExternalForegroundCache{42, {"word.exe", "Doc"}, "C:\\Office\\word.exe", 0};
    });
    f.start();
    EXPECT_EQ(*f.state->target_window->lock_blocking(), 42U);
    EXPECT_EQ(*f.state->target_app_name->lock_blocking(), "word.exe");
    // The label is taken from the cached executable path.
    EXPECT_EQ(*f.state->target_app_label->lock_blocking(), "C:\\Office\\word.exe");
    EXPECT_EQ(f.desktop->logged_targets(), std::vector<platform::WindowHandle>{42});
    const std::string warning =
        "[injection-focus] dictation_start: foreground is shell UI (\"" + exe + "\"); using external cache";
    // Only the shell case logs the warning; the own-process case falls back silently.
    EXPECT_EQ(f.logs.contains(warning), exe == "searchhost.exe");
    f.cancel();
  }
}

TEST(DictationFlow, ASilentRecordingIsStillHandedOnButCannotBeTranscribedAgain) {
  // 8000 zero samples give a capture with no sound at all.
  SessionFixture f(testing::kDefaultConfig, testing::mic("Quiet", std::vector<float>(8000, 0.0F)));
  f.start();
  f.stop();
  const auto jobs = f.processing->jobs();
  ASSERT_EQ(jobs.size(), 1U);
  // The silent capture is still sent on as a job, marked silent.
  EXPECT_TRUE(jobs[0].capture_silent);
  EXPECT_FALSE(state::CAN_RETRANSCRIBE.load());
}

TEST(DictationFlow, TheMediaResumeWaitsForTheEndSoundAndSkipsAStaleEpoch) {
  {
    SessionFixture f;
    // Holding the sound keeps the end sound playing, so the media resume stays queued behind it.
    f.sounds.hold();
    f.start();
    f.stop();
    // Waits for the first media call, the pause, before the next pause is requested.
    ASSERT_TRUE(f.media->wait_for_calls(1));
    // A newer pause came before the sound ended: the resume is stale.
    ASSERT_TRUE(media_control::request_pause(*f.state->media_worker, true, false));
    f.sounds.finish_held();
    EXPECT_TRUE(testing::eventually(
        [&] { return f.logs.contains("Media control: skipping stale resume for epoch 1 (current 2)"); }));
  }
  {
    SessionFixture f(testing::kDefaultConfig, testing::mic("Mic"), [](config::AppConfig& c) {
      // With sound off there is nothing to wait for, so the resume goes ahead even though sounds
      // are held.
      c.pause_media_during_dictation = true;
      c.notifications.sound_enabled = false;
    });
    f.sounds.hold();
    f.start();
    f.stop();
    EXPECT_TRUE(f.sounds.played().empty());
    EXPECT_TRUE(f.media_resumed());
  }
  {
    SessionFixture f;
    // Every sound fails; both failures are logged and the media resume still happens.
    f.sounds.fail_with("no device");
    f.start();
    f.stop();
    EXPECT_TRUE(f.logs.contains("Failed to play dictation end sound: no device"));
    EXPECT_TRUE(f.logs.contains("Failed to play dictation start sound: no device"));
    EXPECT_TRUE(f.media_resumed());
  }
}

}  // namespace
}  // namespace dikto::session
