// The dictation commands, the microphone hot-plug watcher, the vocabulary
// prompt over a real data.db, and a randomized run of everything at once.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "history/database.hpp"
#include "history/entry_store.hpp"
#include "session/dictation_actions.hpp"
#include "session_fixture.hpp"

namespace dikto::session {
namespace {

using testing::AudioState;
using testing::SessionFixture;
namespace ov = state::overlay_state;

// Three toggles in a row: idle to Recording, Recording to Processing, and a third that only logs;
// the single queued job shows no second run was started.
TEST(DictationCommands, ToggleStartsStopsAndIgnoresProcessing) {
  SessionFixture f;
  f.run(ui_toggle_dictation(f.state, f.services));
  EXPECT_EQ(f.audio_state(), AudioState::Recording);
  f.run(ui_toggle_dictation(f.state, f.services));
  EXPECT_EQ(f.audio_state(), AudioState::Processing);
  f.run(ui_toggle_dictation(f.state, f.services));
  EXPECT_TRUE(f.logs.contains("Dictation already processing, ignoring..."));
  EXPECT_EQ(f.processing->jobs().size(), 1U);
}

// Cancel acts by state, checked here in turn: idle, processing, starting.
TEST(DictationCommands, CancelTranscriptionCancelsTheRunOrTheDictation) {
  SessionFixture f;
  // Idle: the last run's token is cancelled, and nothing is shown.
  const CancellationToken idle_token = *f.state->processing_cancel->read_blocking();
  f.run(cancel_transcription(f.state, f.services));
  EXPECT_TRUE(idle_token.is_cancelled());
  EXPECT_TRUE(f.overlay->states().empty());
  EXPECT_TRUE(f.logs.contains("User requested transcription cancellation"));

  // Processing: the running job's token is reached, and Cancelling shows.
  f.start();
  f.stop();
  ASSERT_EQ(f.processing->jobs().size(), 1U);
  const CancellationToken run = f.processing->jobs()[0].cancel;
  EXPECT_FALSE(run.is_cancelled());
  // Cancel reaches only the job's token: the command itself leaves the audio state at Processing
  // and shows the Cancelling overlay.
  f.run(cancel_transcription(f.state, f.services));
  EXPECT_TRUE(run.is_cancelled());
  EXPECT_EQ(f.overlay_kinds().back(), "Cancelling");
  EXPECT_EQ(f.audio_state(), AudioState::Processing);

  // Starting: a short press.
  f.set_audio_state(AudioState::Starting);
  f.run(cancel_transcription(f.state, f.services));
  EXPECT_EQ(f.audio_state(), AudioState::Idle);
  EXPECT_EQ(f.overlay_kinds().back(), "ShortPress");
}

TEST(DictationCommands, RetranscribeRefusesWhileBusyOrWithoutARecording) {
  SessionFixture f;
  // is_recording is checked before the audio state, so it gets its own message.
  f.state->is_recording->store(true);
  EXPECT_EQ(f.run(retranscribe_last(f.state, f.services)), Status(fail("Already recording")));
  f.state->is_recording->store(false);
  for (AudioState busy : {AudioState::Starting, AudioState::Recording, AudioState::Processing}) {
    f.set_audio_state(busy);
    EXPECT_EQ(f.run(retranscribe_last(f.state, f.services)), Status(fail("Already processing")));
  }
  f.set_audio_state(AudioState::Idle);
  EXPECT_EQ(f.run(retranscribe_last(f.state, f.services)), Status(fail("No recording to transcribe again")));
  // A silent last recording falls back to history, which has none.
  state::RecordedDictation silent;
  silent.capture_silent = true;
  silent.samples = std::make_shared<const std::vector<float>>(100, 0.0F);
  *f.state->last_recording->lock_blocking() = silent;
  EXPECT_EQ(f.run(retranscribe_last(f.state, f.services)), Status(fail("No recording to transcribe again")));
  EXPECT_TRUE(f.processing->jobs().empty());
}

TEST(DictationCommands, RetranscribeSendsTheLastRecordingAgainAndFallsBackToHistoryOnce) {
  SessionFixture f;
  int history_reads = 0;
  // Stands in for reading the last recording back from history and counts the reads.
  f.services->load_last_recording = [&](const std::filesystem::path&) {
    ++history_reads;
    state::RecordedDictation rebuilt;
    rebuilt.samples = std::make_shared<const std::vector<float>>(1600, 0.1F);
    rebuilt.retranscribe_entry_id = "entry-1";
    rebuilt.from_history = true;
    return std::optional<state::RecordedDictation>(rebuilt);
  };
  // Two rounds from Idle: the first reads history, the second reuses what the first stored, so
  // history is read only once.
  for (int round = 0; round < 2; ++round) {
    f.set_audio_state(AudioState::Idle);
    ASSERT_EQ(f.run(retranscribe_last(f.state, f.services)), Status(ok()));
    EXPECT_EQ(f.audio_state(), AudioState::Processing);
  }
  EXPECT_EQ(history_reads, 1);
  // A successful retranscribe leaves the global CAN_RETRANSCRIBE flag set.
  EXPECT_TRUE(state::CAN_RETRANSCRIBE.load());
  const auto jobs = f.processing->jobs();
  ASSERT_EQ(jobs.size(), 2U);
  for (const auto& job : jobs) {
    EXPECT_EQ(job.retranscribe_entry_id, "entry-1");
    // A recording rebuilt from history goes out as not live and keeps its history entry id.
    EXPECT_FALSE(job.live_recording);
    EXPECT_EQ(job.samples.size(), 1600U);
  }
  // Each run has its own token, installed before the state became Processing.
  EXPECT_FALSE(jobs[0].cancel.same_as(jobs[1].cancel));
  // The newest job's token is the one in processing_cancel, so cancel_transcription reaches the
  // run actually in progress.
  EXPECT_TRUE(jobs[1].cancel.same_as(*f.state->processing_cancel->read_blocking()));

  // A live dictation's record is sent again as a live recording.
  f.set_audio_state(AudioState::Idle);
  f.start();
  // The microphone's first samples are in before the stop (else the recording
  // is silent and cannot be sent again).
  ASSERT_TRUE(testing::eventually([&] { return f.last_overlay<ov::Recording>().has_value(); }));
  f.stop();
  f.set_audio_state(AudioState::Idle);
  // The live recording replaced the history one as the last recording; it is sent as live and
  // without an entry id.
  ASSERT_EQ(f.run(retranscribe_last(f.state, f.services)), Status(ok()));
  EXPECT_TRUE(f.processing->jobs().back().live_recording);
  EXPECT_EQ(f.processing->jobs().back().retranscribe_entry_id, std::nullopt);
}

// --- hot-plug ---

struct HotplugRig : SessionFixture {
  // Starts with the built-in microphone, adds a USB one, and saves audio_device to config.json, so
  // memory and disk both begin from the given setting.
  explicit HotplugRig(std::string setting) : SessionFixture(testing::kDefaultConfig, testing::mic("Built-in"), {}) {
    devices->add_device(testing::mic("USB"));
    auto store = state->config->lock_blocking();
    config::AppConfig next = store->config;
    next.audio_device = setting;
    EXPECT_TRUE(config::save_config(*store, std::move(next), false).has_value());
  }
  // Selects the capture's input device; the last hot-plug table case shows that with nothing
  // selected the check changes nothing.
  void choose(const std::string& device) {
    auto capture = state->audio_capture->lock_blocking();
    ASSERT_TRUE(audio::capture::select_input_device(*capture, device).has_value());
  }
  // Reads config.json as written on disk, to tell whether a fallback was saved.
  std::string saved_config() const {
    std::ifstream in(dir.path() / "config.json");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST(MicHotplug, AVanishedNumberedMicrophoneFallsBackToTheDefaultAndSavesIt) {
  HotplugRig f("device_1");
  f.choose("device_1");
  std::vector<std::string> traced;
  f.services->probe_trace = [&](std::string_view e, std::string_view d) { traced.push_back(std::string(e) + "/" + std::string(d)); };
  // While device 1 is present the check reports nothing; once it is removed, the check switches to
  // "default", saves it, shows a non-retranscribable error overlay and traces one fallback event.
  EXPECT_FALSE(mic_hotplug_check(*f.state, *f.services));  // still there
  f.devices->remove_device(1);
  EXPECT_TRUE(mic_hotplug_check(*f.state, *f.services));
  EXPECT_EQ(f.state->config->lock_blocking()->config.audio_device, "default");
  EXPECT_NE(f.saved_config().find("\"audio_device\": \"default\""), std::string::npos) << f.saved_config();
  const auto shown = f.last_overlay<ov::Error>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->message, "Microphone disconnected. Switched to system default.");
  EXPECT_FALSE(shown->can_retranscribe);
  EXPECT_EQ(traced, std::vector<std::string>{"mic_hotplug_error/fallback"});
  // The setting is now "default", so later checks find nothing to change.
  EXPECT_FALSE(mic_hotplug_check(*f.state, *f.services));  // "default" from now on
}

TEST(MicHotplug, TheProgramsServicesWriteTheFallbackToTheOverlayProbeTrace) {
  // The trace's switch and file are decided once per process: a child
  // process with the trace on under its own home folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child, HOME points at a temporary folder so the trace lands in
  // .dikto/overlay-probe/trace.jsonl there. The folder is removed by hand because std::exit skips
  // destructors of local objects such as home. Exit code 0 means the switch happened and the last
  // trace line is the fallback event.
  EXPECT_EXIT(
      {
        state::testing::TempDir home;
        ::setenv("DIKTO_OVERLAY_TRACE", "1", 1);
        ::setenv("HOME", home.path().c_str(), 1);
        HotplugRig f("device_1");
        f.services->probe_trace = default_session_services(*f.state)->probe_trace;
        f.choose("device_1");
        f.devices->remove_device(1);
        const bool switched = mic_hotplug_check(*f.state, *f.services);
        std::ifstream in(home.path() / ".dikto" / "overlay-probe" / "trace.jsonl");
        const std::string trace(std::istreambuf_iterator<char>(in), {});
        const bool written = trace.ends_with(R"(,"event":"mic_hotplug_error","detail":"fallback"})"
                                             "\n");
        std::filesystem::remove_all(home.path());
        std::exit(switched && written ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MicHotplug, OtherSettingsAndAnUnchosenMicrophoneChangeNothing) {
  // With "default" chosen and device 1 gone, none of these settings (another number, "default",
  // empty, "null", a device name) changes the saved file or shows an overlay.
  for (const std::string setting : {"device_0", "default", "", "null", "USB"}) {
    HotplugRig f(setting);
    f.choose("default");
    f.devices->remove_device(1);
    const std::string before = f.saved_config();
    EXPECT_FALSE(mic_hotplug_check(*f.state, *f.services)) << setting;
    EXPECT_EQ(f.saved_config(), before);
    EXPECT_TRUE(f.overlay->states().empty());
  }
  // A numbered setting whose device vanished without ever being selected also gives no fallback.
  HotplugRig f("device_1");  // nothing chosen yet
  f.devices->remove_device(1);
  EXPECT_FALSE(mic_hotplug_check(*f.state, *f.services));
}

TEST(MicHotplug, TheWatcherThreadLooksUntilItIsStopped) {
  HotplugRig f("device_1");
  f.choose("device_1");
  f.devices->remove_device(1);
  {
    // Polls every 5 ms; leaving the block destroys the jthread, which requests stop and joins, so
    // the config read below sees the watcher's last write.
    std::jthread watcher = start_mic_hotplug_watcher(f.state, f.services, std::chrono::milliseconds(5));
    EXPECT_TRUE(testing::eventually([&] { return f.last_overlay<ov::Error>().has_value(); }));
  }
  EXPECT_EQ(f.state->config->lock_blocking()->config.audio_device, "default");
}

// --- the vocabulary prompt over data.db ---

TEST(VocabularyFromDatabase, TheNewest500SnippetsReachTheSnapshotAndTheTermsThePrompt) {
  state::testing::TempDir dir;
  {
    // A real data.db gets 600 snippet entries in one transaction, each higher number with a later
    // created_at; the last one has no title.
    auto conn = history::open_db(dir.path());
    ASSERT_TRUE(conn.has_value()) << conn.error();
    ASSERT_TRUE(conn->exec("BEGIN").has_value());
    for (int i = 0; i < 600; ++i) {
      history::Entry e;
      e.id = "s" + std::to_string(i);
      e.entry_type = "snippet";
      e.created_at = e.updated_at = {1'700'000'000 + i, 0};
      e.sync_status = "synced";
      if (i != 599) e.title = "t" + std::to_string(i);
      e.content = "expansion " + std::to_string(i);
      ASSERT_TRUE(history::insert_entry(*conn, e).has_value());
    }
    ASSERT_TRUE(conn->exec("COMMIT").has_value());
    // Three dictionary terms, one padded with blanks and in lower case.
    ASSERT_TRUE(conn->exec("INSERT INTO dictionary (id, term, created_at) VALUES ('1', 'Zeta', '2024-01-02'), "
                           "('2', 'Alpha', '2024-01-01'), ('3', ' dikto ', '2024-01-03')")
                    .has_value());
  }
  config::AppConfig snapshot = config::default_app_config();
  snapshot.formatting.custom_rules = {{"brb", "be right back", true, false}};
  const auto prompt = build_vocabulary_prompt(dir.path(), snapshot);
  // The padded "dikto" adds no second entry beside the app name, and the enabled non-regex rule's
  // replacement comes last.
  EXPECT_EQ(prompt, "Dikto, Alpha, Zeta, be right back");
  // Only the newest 500 snippets reach the snapshot, newest first: entry 599 with its empty title
  // leads and entry 100 closes, so entries 0 to 99 are left out.
  ASSERT_EQ(snapshot.snippets.size(), 500U);
  EXPECT_EQ(snapshot.snippets.front(), (config::Snippet{"", "expansion 599"}));
  EXPECT_EQ(snapshot.snippets.back(), (config::Snippet{"t100", "expansion 100"}));
}

TEST(VocabularyFromDatabase, WithoutADatabaseThePromptIsTheNameAndTheRules) {
  state::testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  config::AppConfig snapshot = config::default_app_config();
  snapshot.snippets = {{"sig", "Best regards"}};
  snapshot.formatting.custom_rules = {{"brb", "be right back", true, false}, {"x+", "regex", true, true}};
  // A path under a plain file gives no database: the prompt keeps the name and the plain rule's
  // replacement, leaves out the rule whose last flag is set, and the snapshot's snippets are not
  // replaced.
  EXPECT_EQ(build_vocabulary_prompt(dir.path() / "file" / "below", snapshot), "Dikto, be right back");
  EXPECT_EQ(snapshot.snippets, (std::vector<config::Snippet>{{"sig", "Best regards"}}));
  snapshot.formatting.custom_rules.clear();
  // With no rules either, the prompt is just the name.
  EXPECT_EQ(build_vocabulary_prompt(dir.path() / "file" / "below", snapshot), "Dikto");
}

// --- everything at once ---

TEST(DictationInterleaving, RandomStartsStopsCancelsTogglesAndWatchdogLooksEndIdleOrProcessing) {
  // Six fixed seeds make each random run repeatable.
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SessionFixture f;
    // Processing ends by itself now and then, so that later starts run too.
    std::weak_ptr<state::AppState> weak = f.state;
    std::mt19937 rng(seed);
    auto jobs = std::make_shared<std::atomic<int>>(0);
    f.processing->finish = [weak, jobs] {
      // Every other job (the 1st, 3rd, and so on) sets the audio state back to Idle from a spawned
      // coroutine, so some runs end and others stay in Processing.
      if (auto s = weak.lock(); s && jobs->fetch_add(1) % 2 == 0) {
        auto end = [](std::shared_ptr<state::AppState> st) -> boost::asio::awaitable<void> {
          auto audio = co_await st->audio_state->lock();
          *audio = AudioState::Idle;
        };
        s->app->runtime().spawn(end(s));
      }
    };
    StateWatchdog watchdog;
    std::uint64_t now = 0;
    for (int round = 0; round < 6; ++round) {
      std::vector<std::future<void>> running;
      bool look_after = false;
      for (int i = 0; i < 3; ++i) {
        // Four values pick a command; the fifth asks for a watchdog look after the round's
        // commands finish.
        switch (rng() % 5) {
          case 0: running.push_back(f.app->runtime().spawn_future(start_dictation(f.state, f.services))); break;
          case 1: running.push_back(f.app->runtime().spawn_future(stop_dictation(f.state, f.services))); break;
          case 2: running.push_back(f.app->runtime().spawn_future(cancel_dictation(f.state, f.services))); break;
          case 3: running.push_back(f.app->runtime().spawn_future(ui_toggle_dictation(f.state, f.services))); break;
          default: look_after = true;
        }
      }
      // All of the round's commands finish before the watchdog looks, so it sees a settled state.
      for (auto& r : running) r.get();
      // The watchdog's time advances by 6000 for each look.
      if (look_after) (void)f.run(watchdog.check(*f.state, *f.services, now += 6000));
    }
    // Whatever is left running is stopped.
    f.stop();
    f.cancel();
    const AudioState end = f.audio_state();
    EXPECT_TRUE(end == AudioState::Idle || end == AudioState::Processing) << state::audio_state_name(end);
    EXPECT_FALSE(f.state->is_recording->load());
    // Cleared so that no later job spawns another Idle write while the media checks run.
    f.processing->finish = nullptr;
    // Whatever order the commands ran in, paused media must end up resumed and the pause guard
    // empty.
    EXPECT_TRUE(f.media_resumed()) << "seed " << seed;
    EXPECT_FALSE(f.state->media_pause_guard->value.has_value());
  }
}

}  // namespace
}  // namespace dikto::session
