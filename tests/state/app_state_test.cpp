// Building the application state over a configuration folder: its initial
// values, its failures, and two states in one process kept apart.

#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "config/codec/app_config_codec.hpp"
#include "history/database.hpp"
#include "state/test_app.hpp"

namespace dikto::state {
namespace {

using testing::TempDir;
using testing::TestApp;

// Reads the whole file as raw bytes, so the tests can search the settings text as it was saved.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each VAD preset is saved into config.json. The capture that is built must carry that preset's
// silence length and threshold, while the minimum speech length, the tail and the maximum speech
// length stay the same for every preset.
TEST(AppState, SpeechDetectionOfTheCaptureFollowsThePreset) {
  struct Case {
    config::VADPreset preset;
    double min_silence_secs;
    float threshold;
  };
  using enum config::VADPreset;
  // For example, the Balanced row expects 1.5 s of silence and a threshold of 0.02 on the
  // capture's vad_params.
  for (const Case& c : {Case{Fast, 0.8, 0.03f}, Case{Balanced, 1.5, 0.02f}, Case{Accurate, 2.5, 0.01f}}) {
    // Without the trace, all three rows report failures at the same lines; the trace labels each
    // one with the preset's integer value.
    SCOPED_TRACE(static_cast<int>(c.preset));
    config::AppConfig settings;
    settings.stt_config.vad_preset = c.preset;
    std::string text;
    config::serialize_app_config_pretty(settings, text);
    TestApp t(text);
    ASSERT_TRUE(t.state);
    // The guard is declared after `t`, so it is destroyed before the state whose lock it holds.
    const auto capture = t.state->audio_capture->lock_blocking();
    EXPECT_EQ(capture->vad_params.min_silence_secs, c.min_silence_secs);
    EXPECT_EQ(capture->vad_params.min_speech_secs, 0.25);
    EXPECT_EQ(capture->vad_params.tail_secs, 0.3);
    EXPECT_EQ(capture->vad_params.threshold, c.threshold);
    EXPECT_EQ(audio::capture::kMaxSpeechSecs, 30.0);
  }
}

// TestApp is given no text, so no config.json exists beforehand. Building the state must write the
// defaults there and leave all the runtime parts empty.
TEST(AppState, FreshStateHoldsTheLoadedSettingsAndNothingElse) {
  TestApp t;  // no config.json: the defaults, written to the folder
  ASSERT_TRUE(t.state);
  const AppState& s = *t.state;
  EXPECT_EQ(s.config->lock_blocking()->path, t.dir.path() / "config.json");
  EXPECT_TRUE(std::filesystem::exists(t.dir.path() / "config.json"));
  EXPECT_EQ(s.config_dir, t.dir.path());
  EXPECT_FALSE(s.close_notice_shown->load());
  EXPECT_EQ(s.app, platform::AppHandle(*t.app));
  EXPECT_EQ(s.notification_app, platform::AppHandle(*t.app));
  EXPECT_EQ(s.overlay.get(), nullptr);
  const auto capture = s.audio_capture->lock_blocking();
  EXPECT_FALSE(capture->capturing->load());
  EXPECT_EQ(capture->stream, nullptr);
  EXPECT_EQ(capture->device, nullptr);
  // Building the state must not open an audio device: the simulated devices count every stream
  // built, and the count must stay at zero.
  EXPECT_EQ(t.devices->streams_built(), 0u);  // no device is opened
  // app_state finds the pointer that TestApp registered with manage, so it must be the same shared
  // object.
  EXPECT_EQ(app_state(*t.app), t.state);
}

// The overlay starts hidden and unplaced, with the placement and onboarding
// settings copied from the loaded file.
TEST(AppState, OverlayMembersStartFromTheSettings) {
  // The values differ from the defaults, so the check below can tell copied settings from
  // untouched ones: offsets -12 and 30 with TopRight must become OverlayPlacement{-12, 30,
  // TopRight}.
  config::AppConfig settings;
  settings.onboarding_complete = true;
  settings.overlay_position = config::OverlayPosition::TopRight;
  settings.overlay_offset_x = -12;
  settings.overlay_offset_y = 30;
  std::string text;
  config::serialize_app_config_pretty(settings, text);
  TestApp t(text);
  ASSERT_TRUE(t.state);
  const AppState& s = *t.state;
  EXPECT_TRUE(s.onboarding_complete->load());
  EXPECT_EQ(s.overlay_placement->value, (OverlayPlacement{-12, 30, config::OverlayPosition::TopRight}));
  EXPECT_FALSE(s.last_anchor->value);
  EXPECT_FALSE(s.last_monitor->value);
  EXPECT_FALSE(s.last_overlay_state->value);
  EXPECT_EQ(s.pill_rect->value, PillRect{});
  EXPECT_EQ(s.overlay_size->load(), 0);
  EXPECT_FALSE(s.overlay_position_stale->load());
  EXPECT_FALSE(s.overlay_frontend_ready->load());
  EXPECT_FALSE(s.last_heartbeat_at->value);
  EXPECT_FALSE(s.pill_presence_at->value);
  EXPECT_EQ(s.recovery_generation->load(), 0u);
  EXPECT_EQ(s.recovery_reloads->load(), 0u);
  EXPECT_FALSE(s.recovery_last_at->value);
  // The reload window opens when the state is built.
  EXPECT_LE(s.recovery_window_start->value, s.overlay_waits->now_ms());
  // Together with the previous check, this requires that the window start at or before now and
  // less than 60 000 ms ago.
  EXPECT_GT(s.recovery_window_start->value + 60'000, s.overlay_waits->now_ms());
  EXPECT_EQ(s.peek_generation->load(), 0u);
  EXPECT_FALSE(s.peek_active->load());
  EXPECT_FALSE(s.overlay_menu_open->load());
  EXPECT_EQ(s.overlay_probe.get(), nullptr);

  // A second state in the same test, built from the defaults, shows the default onboarding flag
  // and placement.
  TestApp fresh;  // the defaults: onboarding still to do
  EXPECT_FALSE(fresh.state->onboarding_complete->load());
  EXPECT_EQ(fresh.state->overlay_placement->value, OverlayPlacement{});
}

// A folder named config.json cannot be read as a file. create must return an error that names the
// file, and must leave no state registered on the host.
TEST(AppState, UnreadableSettingsFailConstruction) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "config.json");
  auto pages = std::make_shared<platform::SimEventSink>();
  auto app = testing::build_app(pages);
  // The designated initializer leaves every option not named here at its default.
  auto state = AppState::create(*app, {.config_dir = dir.path(),
                                       .audio_devices = std::make_shared<platform::sim::SimAudioDevices>(),
                                       .logger = testing::test_logger()});
  ASSERT_FALSE(state.has_value());
  EXPECT_NE(state.error().find("config.json"), std::string::npos) << state.error();
  // try_state reports the missing state as null, whereas app_state aborts (see the death test at
  // the end).
  EXPECT_EQ(app->try_state<AppState>(), nullptr);
}

// The settings are made unreadable so that create fails. The history must still be in the database
// afterwards, which shows that the move runs before the settings are read.
TEST(AppState, OlderHistoryMovesIntoTheDatabaseBeforeTheSettingsAreRead) {
  TempDir dir;
  std::ofstream(dir.path() / "history.json") << R"({"entries":[{"text":"hi"}]})";
  std::filesystem::create_directory(dir.path() / "config.json");  // the settings then fail
  auto app = testing::build_app(std::make_shared<platform::SimEventSink>());
  auto state = AppState::create(*app, {.config_dir = dir.path(),
                                       .audio_devices = std::make_shared<platform::sim::SimAudioDevices>(),
                                       .logger = testing::test_logger()});
  ASSERT_FALSE(state.has_value());

  auto db = history::open_db(dir.path());
  ASSERT_TRUE(db.has_value()) << db.error();
  auto content = db->prepare("SELECT content FROM entries WHERE entry_type = 'history'");
  ASSERT_TRUE(content.has_value());
  // Exactly one row: the first step must yield it and the second must report the end.
  // value_or(false) and value_or(true) make a step error fail both checks.
  ASSERT_TRUE(content->step().value_or(false));
  EXPECT_EQ(content->column_text(0), "hi");
  EXPECT_FALSE(content->step().value_or(true));
  // After the move, none of these names remain in the folder.
  for (const char* gone : {"history.json", "history.db", ".key"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.path() / gone)) << gone;
  }
}

// Snippets held in the settings become database entries of type snippet. They are removed from
// both the loaded settings and the rewritten file. Ordering by title makes the rows come back as
// brb, then sig.
TEST(AppState, SettingsSnippetsMoveIntoTheDatabaseOnce) {
  config::AppConfig settings;
  settings.snippets = {{"brb", "be right back"}, {"sig", "Regards"}};
  std::string text;
  config::serialize_app_config_pretty(settings, text);
  TestApp t(text);
  ASSERT_TRUE(t.state);
  EXPECT_TRUE(t.state->config->lock_blocking()->config.snippets.empty());
  EXPECT_EQ(read_file(t.dir.path() / "config.json").find("brb"), std::string::npos);
  auto db = history::open_db(t.dir.path());
  ASSERT_TRUE(db.has_value()) << db.error();
  auto titles = db->prepare("SELECT title FROM entries WHERE entry_type = 'snippet' ORDER BY title");
  ASSERT_TRUE(titles.has_value());
  for (const char* title : {"brb", "sig"}) {
    ASSERT_TRUE(titles->step().value_or(false));
    EXPECT_EQ(titles->column_text(0), title);
  }
  EXPECT_FALSE(titles->step().value_or(true));
}

TEST(AppState, TwoStatesInOneProcessKeepTheirSettingsAndDatabaseApart) {
  TestApp a;
  TestApp b;
  ASSERT_TRUE(a.state && b.state);

  {
    auto store = a.state->config->lock_blocking();
    config::AppConfig next = config::clone_app_config(store->config);
    next.dictation_enabled = false;
    ASSERT_TRUE(config::save_config(*store, std::move(next), a.state->prerelease).has_value());
  }
  EXPECT_FALSE(a.state->config->lock_blocking()->config.dictation_enabled);
  EXPECT_TRUE(b.state->config->lock_blocking()->config.dictation_enabled);
  // Only the first folder's file was saved with dictation off, so the two files must differ.
  EXPECT_NE(read_file(a.dir.path() / "config.json"), read_file(b.dir.path() / "config.json"));

  auto in_a = history::open_db(a.state->config_dir);
  ASSERT_TRUE(in_a.has_value()) << in_a.error();
  // The table is created in the first folder's database. The second database's sqlite_master must
  // not list it, which shows that each config_dir opens a separate database.
  ASSERT_TRUE(in_a->exec("CREATE TABLE only_in_a (x)").has_value());
  auto in_b = history::open_db(b.state->config_dir);
  ASSERT_TRUE(in_b.has_value()) << in_b.error();
  auto probe = in_b->prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'only_in_a'");
  ASSERT_TRUE(probe.has_value());
  ASSERT_TRUE(probe->step().value_or(false));
  EXPECT_EQ(probe->column_int64(0), 0);

  EXPECT_EQ(app_state(*a.app), a.state);
  EXPECT_EQ(app_state(*b.app), b.state);
}

// The host never had manage called on it. The abort message must name the fully qualified type it
// looked up.
TEST(AppStateDeathTest, LookupBeforeRegistrationNamesTheType) {
  // The threadsafe style re-runs the test binary for the child, rather than forking in the middle
  // of the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto pages = std::make_shared<platform::SimEventSink>();
  auto app = testing::build_app(pages);
  EXPECT_DEATH((void)app_state(*app), "state not managed for field `dikto::state::AppState`");
}

}  // namespace
}  // namespace dikto::state
