// The live level, cancellation, the state watchdog and the notch dismissal.

#include <gtest/gtest.h>

#include <bit>
#include <future>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include "core/async/block_on.hpp"
#include "config/effective.hpp"
#include "session/media_pause.hpp"
#include "session_fixture.hpp"

namespace dikto::session {
namespace {

using testing::AudioState;
using testing::SessionFixture;
namespace ov = state::overlay_state;

// The level task's inputs, each a shared value the test changes.
struct LevelRig {
  // Each input starts as its own shared value: starting true, not recording, zero samples and
  // peak, no stream error, and the selection reported as ready.
  LevelRig() {
    in.starting = std::make_shared<std::atomic<bool>>(true);
    in.is_recording = std::make_shared<std::atomic<bool>>(false);
    in.sample_count = std::make_shared<std::atomic<std::uint64_t>>(0);
    in.peak_level = std::make_shared<std::atomic<std::uint32_t>>(0);
    in.stream_error = std::make_shared<std::atomic<bool>>(false);
    in.first_audio_at = std::make_shared<async::AsyncMutex<std::optional<SteadyInstant>>>();
    // The capture is built on the sim devices member, which is constructed before this body runs.
    in.audio_capture = std::make_shared<async::AsyncMutex<audio::capture::AudioCapture>>(devices);
    in.sensitive = std::make_shared<std::atomic<bool>>(false);
    in.captured_selection = std::make_shared<async::AsyncMutex<std::optional<std::string>>>();
    in.selection_ready = std::make_shared<std::atomic<bool>>(true);
  }
  // Runs one meter pass synchronously at the current virtual time.
  std::optional<state::OverlayState> pass(LevelMeter& meter) { return async::block_on(meter.pass(clock)); }
  // Returns the state only when the pass produced a Recording overlay, and empty otherwise.
  std::optional<ov::Recording> recording(LevelMeter& meter) {
    auto shown = pass(meter);
    if (!shown || !std::holds_alternative<ov::Recording>(*shown)) return std::nullopt;
    return std::get<ov::Recording>(*shown);
  }
  // The peak is stored as the float's bit pattern in a 32-bit atomic.
  void peak(float value) { in.peak_level->store(std::bit_cast<std::uint32_t>(value)); }
  void select(std::optional<std::string> text) { *in.captured_selection->lock_blocking() = std::move(text); }

  std::shared_ptr<platform::sim::SimAudioDevices> devices = std::make_shared<platform::sim::SimAudioDevices>();
  // A virtual clock that only moves when a test advances it.
  async::VirtualTime clock{1000};
  LevelInputs in;
};

TEST(LevelTask, ShowsStartingWithoutSamplesAndEndsWhenNothingRuns) {
  LevelRig rig;
  LevelMeter meter(rig.in);
  auto shown = rig.pass(meter);
  ASSERT_TRUE(shown);
  // While starting with no samples, the pass shows Starting.
  EXPECT_EQ(state::overlay_state_kind(*shown), "Starting");
  // After the start, still no samples: still Starting.
  rig.in.starting->store(false);
  rig.in.is_recording->store(true);
  EXPECT_EQ(state::overlay_state_kind(*rig.pass(meter)), "Starting");
  rig.in.is_recording->store(false);
  // With neither starting nor recording set, the pass returns nothing, which ends the level task.
  EXPECT_FALSE(rig.pass(meter));
}

TEST(LevelTask, SilenceIsReportedOnlyAfterTheGraceFromTheFirstSamples) {
  LevelRig rig;
  LevelMeter meter(rig.in);
  rig.in.sample_count->store(160);
  rig.peak(0.0F);
  // The first pass that sees samples records the time of first audio and is never silent.
  auto first = rig.recording(meter);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->capture_silent);
  EXPECT_TRUE(rig.in.first_audio_at->lock_blocking()->has_value());
  const SteadyInstant noted = **rig.in.first_audio_at->lock_blocking();
  // Silence needs a 1200 ms grace after the first audio: at +1199 ms it is not silent, at +1200 ms
  // it is.
  rig.clock.advance(1199);
  EXPECT_FALSE(rig.recording(meter)->capture_silent);
  rig.clock.advance(1);
  EXPECT_TRUE(rig.recording(meter)->capture_silent);
  EXPECT_EQ(**rig.in.first_audio_at->lock_blocking(), noted);  // noted once

  struct Row {
    float peak;
    bool stream_error;
    bool silent;
  };
  // 0.0001 counts as sound and 0.00009 as silence; a stream error makes even 0.5 silent, and NaN
  // or infinity counts as silent.
  for (const Row& row : std::vector<Row>{{0.0001F, false, false},
                                         {0.00009F, false, true},
                                         {0.5F, true, true},
                                         {std::numeric_limits<float>::quiet_NaN(), false, true},
                                         {std::numeric_limits<float>::infinity(), false, true}}) {
    rig.peak(row.peak);
    rig.in.stream_error->store(row.stream_error);
    EXPECT_EQ(rig.recording(meter)->capture_silent, row.silent) << row.peak;
  }
}

TEST(LevelTask, TheSelectionSourceFollowsTheCapture) {
  LevelRig rig;
  rig.in.sample_count->store(1);
  rig.in.preview_sources = {"app", "selection", "clipboard"};
  rig.in.preview_active = true;
  {
    LevelMeter meter(rig.in);
    // While the capture is not ready, "selection" is left out of the sources.
    rig.in.selection_ready->store(false);
    EXPECT_EQ(rig.recording(meter)->context_sources, (std::vector<std::string>{"app", "clipboard"}));
    rig.in.selection_ready->store(true);
    // Once ready with no text, the source shows as "selection_unavailable".
    EXPECT_EQ(rig.recording(meter)->context_sources,
              (std::vector<std::string>{"app", "selection_unavailable", "clipboard"}));
    // Text that is only spaces counts as no selection.
    rig.select("  ");
    EXPECT_EQ(rig.recording(meter)->context_sources,
              (std::vector<std::string>{"app", "selection_unavailable", "clipboard"}));
    rig.select("picked");
    const auto shown = rig.recording(meter);
    EXPECT_EQ(shown->context_sources, (std::vector<std::string>{"app", "selection", "clipboard"}));
    EXPECT_TRUE(shown->voice_edit_has_selection);  // "has selection", whatever the kind
    EXPECT_TRUE(shown->context_active);
  }
  {
    // "picked" is still in the shared rig, so the voice-edit meter starts with a selection.
    rig.in.voice_edit = true;
    rig.in.preview_sources = {};
    LevelMeter meter(rig.in);
    const auto shown = rig.recording(meter);
    // A voice edit reports the selection even with no preview sources.
    EXPECT_EQ(shown->context_sources, std::vector<std::string>{"selection"});
    EXPECT_TRUE(shown->voice_edit_has_selection);
    EXPECT_TRUE(shown->context_active);
    rig.select(std::nullopt);
    // Without a selection a voice edit has no sources and no active context.
    EXPECT_TRUE(rig.recording(meter)->context_sources.empty());
    EXPECT_FALSE(rig.recording(meter)->context_active);
  }
}

// Both an Ask command and a sensitive target keep context_active false, even with preview_active
// set.
TEST(LevelTask, AskAndSensitiveDictationsNeverReportContext) {
  LevelRig rig;
  rig.in.sample_count->store(1);
  rig.in.preview_active = true;
  rig.in.is_command = true;
  LevelMeter ask(rig.in);
  auto shown = rig.recording(ask);
  EXPECT_TRUE(shown->is_command);
  EXPECT_FALSE(shown->context_active);
  rig.in.is_command = false;
  rig.in.sensitive->store(true);
  LevelMeter sensitive(rig.in);
  shown = rig.recording(sensitive);
  EXPECT_TRUE(shown->sensitive_app);
  EXPECT_FALSE(shown->context_active);
}

TEST(Cancel, InIdleOrProcessingOnlyLogs) {
  for (AudioState from : {AudioState::Idle, AudioState::Processing}) {
    SessionFixture f;
    // In Idle or Processing a cancel only logs: the state, overlay, tray, media and stop_requested
    // flag are all left as they were.
    f.set_audio_state(from);
    f.state->stop_requested->store(true);
    f.cancel();
    EXPECT_TRUE(f.logs.contains("Cancelling dictation (short press or interrupted)"));
    EXPECT_EQ(f.audio_state(), from);
    EXPECT_TRUE(f.overlay->states().empty());
    EXPECT_TRUE(f.tray.empty());
    EXPECT_TRUE(f.state->stop_requested->load());
    EXPECT_TRUE(f.media->calls().empty());
  }
}

TEST(Cancel, WhileStartingForgetsTheSessionAndResumesMedia) {
  SessionFixture f;
  f.set_audio_state(AudioState::Starting);
  f.state->stop_requested->store(true);
  // A queued pause gives the cancel a pause to undo.
  queue_media_pause(*f.state, true, false);
  // The stored copy shares the aborted flag, so the cancel's abort is visible through this handle.
  state::SelectionCaptureHandle running;
  *f.state->context_capture_task->lock_blocking() = running;
  f.state->context_capture_done->store(false);
  *f.state->captured_selection->lock_blocking() = "text";
  *f.state->clipboard_snapshot->lock_blocking() = "clip";
  // A cancel in Starting aborts the capture, drops the selection and clipboard, and returns to
  // Idle.
  f.cancel();
  EXPECT_EQ(f.audio_state(), AudioState::Idle);
  EXPECT_FALSE(f.state->stop_requested->load());
  EXPECT_TRUE(running.aborted->load());
  EXPECT_FALSE(f.state->context_capture_task->lock_blocking()->has_value());
  EXPECT_TRUE(f.state->context_capture_done->load());
  EXPECT_FALSE(f.state->captured_selection->lock_blocking()->has_value());
  EXPECT_FALSE(f.state->clipboard_snapshot->lock_blocking()->has_value());
  // Only the ShortPress overlay is shown, and it is reset after 1500 ms.
  EXPECT_EQ(f.overlay_kinds(), std::vector<std::string>{"ShortPress"});
  EXPECT_TRUE(testing::eventually([&] { return f.overlay_called("reset"); }));
  EXPECT_TRUE(f.waits->paused_for(1500));
  EXPECT_EQ(f.tray, std::vector<AudioState>{AudioState::Idle});
  EXPECT_TRUE(f.media_resumed());
  EXPECT_FALSE(f.state->media_pause_guard->value.has_value());
}

TEST(Cancel, WhileRecordingStopsTheMicrophoneAndDropsTheSamples) {
  SessionFixture f;
  f.start();
  ASSERT_EQ(f.audio_state(), AudioState::Recording);
  EXPECT_EQ(f.devices->streams_open(), 1U);
  // Cancelling a recording closes the stream and drops the samples: no job and no saved recording.
  f.cancel();
  EXPECT_EQ(f.audio_state(), AudioState::Idle);
  EXPECT_FALSE(f.state->is_recording->load());
  EXPECT_EQ(f.devices->streams_open(), 0U);
  EXPECT_TRUE(f.processing->jobs().empty());
  EXPECT_FALSE(f.state->last_recording->lock_blocking()->has_value());
  EXPECT_TRUE(f.media_resumed());
  // The start after it begins from a clean session.
  f.start();
  EXPECT_EQ(f.audio_state(), AudioState::Recording);
}

TEST(Watchdog, ForcesIdleTenToTwelveSecondsAfterTheStateStuck) {
  // The watchdog sees the same checks in both runs, so forced_at must suit stuck_at 1 and 1999
  // alike; forcing at 12000 gives 11999 and 10001, both within 10 to 12 seconds.
  for (std::uint64_t stuck_at : {1ULL, 1999ULL}) {
    SessionFixture f;
    StateWatchdog watchdog;
    std::optional<std::uint64_t> forced_at;
    for (std::uint64_t now = 2000; now <= 30'000 && !forced_at; now += StateWatchdog::kPeriodMs) {
      if (now == 2000) f.set_audio_state(AudioState::Starting);  // stuck since stuck_at, before this look
      // run returns true on the check that forces Idle.
      if (f.run(watchdog.check(*f.state, *f.services, now))) forced_at = now;
    }
    ASSERT_TRUE(forced_at);
    EXPECT_GE(*forced_at - stuck_at, 10'000U);
    EXPECT_LE(*forced_at - stuck_at, 12'000U);
    EXPECT_EQ(f.audio_state(), AudioState::Idle);
    EXPECT_TRUE(f.overlay_called("reset"));
    EXPECT_EQ(f.tray, std::vector<AudioState>{AudioState::Idle});
    EXPECT_TRUE(f.logs.contains(
        "audio-state watchdog: stuck in Starting for >10s with is_recording=false; forcing Idle"));
  }
}

TEST(Watchdog, NeverForcesARunningRecordingAndStartsOverWhenTheStateMoves) {
  SessionFixture f;
  StateWatchdog watchdog;
  f.set_audio_state(AudioState::Recording);
  f.state->is_recording->store(true);
  // A Recording state with is_recording true is never forced, however long it lasts.
  for (std::uint64_t now = 2000; now <= 60'000; now += 2000) EXPECT_FALSE(f.run(watchdog.check(*f.state, *f.services, now)));
  EXPECT_EQ(f.audio_state(), AudioState::Recording);

  f.state->is_recording->store(false);
  std::uint64_t now = 62'000;
  // Once the flag drops, five checks 2 s apart still stay within the limit.
  for (int i = 0; i < 5; ++i, now += 2000) EXPECT_FALSE(f.run(watchdog.check(*f.state, *f.services, now)));
  // A state change resets the watchdog's count.
  f.set_audio_state(AudioState::Processing);  // the count starts over
  EXPECT_FALSE(f.run(watchdog.check(*f.state, *f.services, now)));
  f.set_audio_state(AudioState::Recording);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(f.run(watchdog.check(*f.state, *f.services, now += 2000)));
  // Recording with is_recording false is forced on the sixth check after the change.
  EXPECT_TRUE(f.run(watchdog.check(*f.state, *f.services, now += 2000)));
}

TEST(Watchdog, LooksAgainUnderTheLockBeforeForcing) {
  SessionFixture f;
  StateWatchdog watchdog;
  f.set_audio_state(AudioState::Starting);
  // The first check only notes the state; it cannot force anything yet.
  EXPECT_FALSE(f.run(watchdog.check(*f.state, *f.services, 2000)));  // the mark
  std::future<bool> late;
  {
    // The look reads the flag, then waits for the state while the start gets
    // its microphone running.
    auto held = f.state->audio_state->lock_blocking();
    // At 20000 this check would force, but it blocks on the held state lock.
    late = f.app->runtime().spawn_future(watchdog.check(*f.state, *f.services, 20'000));
    // Gives the spawned check time to reach the lock before the flag changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f.state->is_recording->store(true);
  }
  // After getting the lock, the check sees is_recording true and does not force Idle.
  EXPECT_FALSE(late.get());
  EXPECT_EQ(f.audio_state(), AudioState::Starting);
}

TEST(CommandNotch, EscapeEmptiesTheNotchAndTellsEveryWindow) {
  SessionFixture f;
  f.state->command_notch_open->store(true);
  // Dismissing the notch clears its flag and sends the dismissal event twice.
  f.run(dismiss_command_notch_task(f.state, f.services));
  EXPECT_FALSE(f.state->command_notch_open->load());
  const auto events = f.pages->events_named("command-notch-dismissed");
  ASSERT_EQ(events.size(), 2U);
  // The first event has no label and a "null" payload; the second goes to the overlay window.
  EXPECT_EQ(events[0].label, std::nullopt);
  EXPECT_EQ(events[1].label, "overlay");
  EXPECT_EQ(events[0].payload, "null");
  EXPECT_TRUE(f.overlay_called("reset"));
}

}  // namespace
}  // namespace dikto::session

namespace dikto::session {
namespace {

TEST(DefaultServices, TheActiveModesNoticeBlocksTheStartAndMarksReachTheLatencyTrace) {
  SessionFixture f;
  // The default services are built from the real session state, not from the fixture's stubs.
  auto defaults = default_session_services(*f.state);
  ASSERT_NE(defaults->desktop, nullptr);
  // A fresh configuration has no API key and no local model installed.
  const config::AppConfig settings = f.state->config->lock_blocking()->config;
  const auto notice = defaults->needs_fix_for_active_mode(settings);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->mode_id, config::resolve_active_mode(settings).id);

  // The fixture's hooks are replaced by the defaults, so the notice and the latency marks come
  // from the default code.
  f.services->needs_fix_for_active_mode = defaults->needs_fix_for_active_mode;
  f.services->latency_mark = defaults->latency_mark;
  ::setenv("DIKTO_LATENCY_DEBUG", "1", 1);
  f.start();
  ::unsetenv("DIKTO_LATENCY_DEBUG");
  // The notice blocks the start, leaving the state Idle.
  EXPECT_EQ(f.audio_state(), AudioState::Idle);
  EXPECT_TRUE(f.overlay_called("needs fix " + notice->code + " " + notice->mode_id));
  // The trace is written into the fixture's directory; each mark sits on its own line after a tab.
  std::ifstream trace(f.dir.path() / "latency-trace.log");
  const std::string lines{std::istreambuf_iterator<char>(trace), std::istreambuf_iterator<char>()};
  // Both marks are in the trace even though the start was blocked, so the foreground capture runs
  // before the notice check.
  EXPECT_NE(lines.find("\tbefore_fg_capture\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\tafter_fg_capture\n"), std::string::npos);
}

}  // namespace
}  // namespace dikto::session
