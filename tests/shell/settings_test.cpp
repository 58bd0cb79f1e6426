// Saving, reading and resetting the settings over a temporary folder and sim
// audio devices, and the onboarding skip.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/runtime.hpp"
#include "hotkey/engine.hpp"
#include "hotkey/engine_tools.hpp"
#include "support/log_capture.hpp"
#include "shell/settings.hpp"
#include "state/app_state.hpp"
#include "state/quiet_overlay.hpp"
#include "state/recording_tray.hpp"
#include "state/test_app.hpp"

namespace dikto::shell {
namespace {

using config::AppConfig;
using dikto::testing::LogCapture;

// Every overlay call by name; the show can be made to fail.
class CallLog {
 public:
  // The lock lets overlay calls made on runtime threads and reads from the test thread share the
  // vector; entries keep arrival order.
  void add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Returns a copy taken under the lock, so comparisons are not disturbed by calls recorded
  // afterwards.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // mutable so the const calls() can still lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Each overridden hook records a short name and returns ok, so tests compare exact call sequences
// such as {"resize", "position", "reset"}; only the show can fail.
class FakeOverlay final : public state::testing::QuietOverlay {
 public:
  Status update_overlay_position(bool) override { return note("position"); }
  // "show" is recorded before the failure check, so a failed show still counts in the log.
  Status show_overlay_inner(bool) override {
    note("show");
    if (show_error) return fail(*show_error);
    return dikto::ok();
  }
  void set_overlay_state(state::OverlayState) override { note("state"); }
  void reset_overlay_state() override { note("reset"); }
  Status resize_overlay(state::OverlaySize) override { return note("resize"); }
  // The state kind is part of the name, so tests see which remembered state's visibility was
  // applied.
  void apply_idle_visibility(const state::OverlayState& s) override {
    note("visibility " + std::string(state::overlay_state_kind(s)));
  }

  // When set, every later show fails with this message; left empty, shows succeed.
  std::optional<std::string> show_error;
  CallLog log;

 private:
  // Returns ok so the Status-returning hooks can return its result directly.
  Status note(std::string call) {
    log.add(std::move(call));
    return dikto::ok();
  }
};

using hotkey::testing::registered_hotkeys;

// The fake overlay and recording tray are installed into the app state, and two sim microphones
// are added. As the tests show, "default" then selects Mic A and "device_1" selects Mic B.
struct SettingsTest : ::testing::Test {
  SettingsTest() {
    t.state->overlay.install(overlay);
    t.state->tray.install(tray);
    t.devices->add_device({.name = "Mic A"});
    t.devices->add_device({.name = "Mic B"});
    t.devices->set_default(0);
  }
  // The saves hand hotkeys holding this application to the process-wide engine.
  ~SettingsTest() override { hotkey::engine().reset(nullptr, nullptr, false); }

  // Runs save_settings on the app's runtime and blocks the test thread until its Status is ready.
  Status save(AppConfig incoming, std::string platform = "linux") {
    return t.app->runtime().spawn_future(save_settings(*t.state, std::move(incoming), {.platform = platform})).get();
  }
  // The same blocking bridge for any awaitable the settings code returns.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return t.app->runtime().spawn_future(std::move(task)).get();
  }
  // A clone taken under the config lock, so the lock is released before the test compares or saves
  // again.
  AppConfig stored() const { return config::clone_app_config(t.state->config->lock_blocking()->config); }
  // The whole file as raw bytes; comparing before and after proves a failed or refused save left
  // it byte-identical.
  std::string config_file() const {
    std::ifstream in(t.dir.path() / "config.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // "none" when no capture device is chosen, "?" for a chosen device without a name.
  std::string selected_device() const {
    auto capture = t.state->audio_capture->lock_blocking();
    if (!capture->device) return "none";
    return capture->device->name().value_or("?");
  }
  // A folder where the temporary twin goes makes every save fail.
  void block_saves() { std::filesystem::create_directory(t.dir.path() / "config.json.tmp"); }

  state::testing::TestApp t;
  std::shared_ptr<FakeOverlay> overlay = std::make_shared<FakeOverlay>();
  std::shared_ptr<state::testing::RecordingTray> tray = std::make_shared<state::testing::RecordingTray>();
};

// A hold hotkey equal to the toggle hotkey is refused before any side effect. The log, the file
// bytes, the microphone, the overlay, the pages and the engine's registrations all stay as they
// were.
TEST_F(SettingsTest, RefusedRecordChangesAndLogsNothing) {
  // A registration placed in the process-wide engine beforehand; it must still be the only one
  // after the refused save.
  hotkey::HotkeyRegistration kept;
  kept.id = "kept";
  hotkey::engine().set_registrations({kept});
  const std::string before = config_file();
  AppConfig incoming = stored();
  incoming.hotkey = "Ctrl+Alt+X";
  incoming.toggle_dictation_hotkey = "Ctrl+Alt+X";
  // The device change rides along so that "none" afterwards shows the refusal came before the
  // microphone was selected.
  incoming.audio_device = "device_1";
  LogCapture logs;
  const Status saved = save(incoming);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Toggle dictation hotkey cannot be the same as the hold to dictate hotkey.");
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(config_file(), before);
  EXPECT_EQ(selected_device(), "none");
  EXPECT_TRUE(overlay->log.calls().empty());
  EXPECT_TRUE(t.pages->events_named("settings_updated").empty());
  EXPECT_EQ(registered_hotkeys(), std::vector<std::string>{"kept"});
}

// The device id is logged as given, with its spaces, then selected and stored trimmed. A later
// selection that fails makes the whole save fail with that message, leaving both the file and the
// stored record untouched.
TEST_F(SettingsTest, MicrophoneIsSelectedBeforeStoringAndAFailedSelectionStoresNothing) {
  AppConfig incoming = stored();
  incoming.audio_device = " device_1 ";
  {
    LogCapture logs;
    ASSERT_TRUE(save(incoming).has_value());
    EXPECT_TRUE(logs.contains("Audio device: \" device_1 \""));
    EXPECT_TRUE(logs.contains("Audio device set to: device_1"));
  }
  EXPECT_EQ(selected_device(), "Mic B");
  EXPECT_EQ(stored().audio_device, "device_1");

  const std::string before = config_file();
  // From here the sim device list fails, so selecting any device id fails.
  t.devices->fail_listing("the device list is gone");
  incoming.audio_device = "device_0";
  LogCapture logs;
  const Status saved = save(incoming);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to set audio device: the device list is gone");
  EXPECT_TRUE(logs.contains("Failed to set audio device: the device list is gone"));
  EXPECT_EQ(config_file(), before);
  EXPECT_EQ(stored().audio_device, "device_1");
}

// "null", "", " " and an absent value all clear the device: nothing is selected, nothing is logged
// as set, and the stored field ends up empty.
TEST_F(SettingsTest, NullEmptyAndAbsentDevicesAreTheSameSetting) {
  for (const std::optional<std::string>& device :
       {std::optional<std::string>("null"), std::optional<std::string>(""), std::optional<std::string>(" "),
        std::optional<std::string>()}) {
    AppConfig incoming = stored();
    incoming.audio_device = device;
    LogCapture logs;
    ASSERT_TRUE(save(incoming).has_value());
    for (const auto& line : logs.messages()) EXPECT_FALSE(line.starts_with("Audio device set to: ")) << line;
    EXPECT_EQ(selected_device(), "none");
    EXPECT_FALSE(stored().audio_device.has_value());
  }
  // "default" is a choice of its own.
  AppConfig incoming = stored();
  // "default" picks the system default, which the fixture made Mic A.
  incoming.audio_device = "default";
  LogCapture logs;
  ASSERT_TRUE(save(incoming).has_value());
  EXPECT_TRUE(logs.contains("Audio device set to: default"));
  EXPECT_EQ(selected_device(), "Mic A");
}

// block_saves makes the temporary write fail after the microphone was already switched. The
// record, file and pages stay unchanged, and the microphone is set back from the stored record: no
// stored device gives the default Mic A, not Mic B.
TEST_F(SettingsTest, FailedWriteChangesNothingAndPutsTheMicrophoneBack) {
  const AppConfig before = stored();
  const std::string file = config_file();
  block_saves();
  AppConfig incoming = stored();
  incoming.audio_device = "device_1";
  // A second changed field shows that no part of the record was stored.
  incoming.user_email = "new@example.org";
  LogCapture logs;
  const Status saved = save(incoming);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("Failed to write temp config: ")) << saved.error();
  EXPECT_TRUE(logs.contains("=== SAVE_SETTINGS FAILED: " + saved.error() + " ==="));
  EXPECT_EQ(config_file(), file);
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(t.pages->events_named("settings_updated").empty());
  EXPECT_EQ(selected_device(), "Mic A");  // the stored choice: the system default
}

// Out-of-range fields are normalised before storing and announcing: a delay of 250 becomes 100, a
// pill scale of 3 becomes 1.5, a window width of 5 is dropped. The padded provider " groq " still
// finds its key, which is logged only by presence and length (8) but sent in full in the event.
TEST_F(SettingsTest, AnnouncesTheRecordAsStoredAndReportsTheKeyWithoutIt) {
  AppConfig incoming = stored();
  incoming.formatting.keystroke_delay_ms = 250;
  incoming.pill_scale = 3;
  incoming.stt_config.provider = " groq ";
  incoming.stt_config.api_keys["groq"] = "gsk-1234";
  incoming.window_width = 5;
  LogCapture logs;
  ASSERT_TRUE(save(incoming).has_value());
  EXPECT_TRUE(logs.contains("Selected provider API key present: true"));
  EXPECT_TRUE(logs.contains("Selected provider API key length: 8"));
  EXPECT_TRUE(logs.contains("=== SAVE_SETTINGS SUCCESS ==="));
  // The key text itself must appear in no log line.
  for (const auto& line : logs.messages()) EXPECT_EQ(line.find("gsk-1234"), std::string::npos) << line;

  const auto events = t.pages->events_named("settings_updated");
  ASSERT_EQ(events.size(), 1u);
  const auto payload = nlohmann::json::parse(events[0].payload);
  EXPECT_EQ(payload["formatting"]["keystroke_delay_ms"], 100);
  EXPECT_EQ(payload["pill_scale"], 1.5);
  EXPECT_EQ(payload["provider_keys"]["groq"], "gsk-1234");
  EXPECT_EQ(payload["sync_config_dirty"], true);
  const AppConfig now = stored();
  EXPECT_EQ(now.formatting.keystroke_delay_ms, 100u);
  EXPECT_FALSE(now.window_width.has_value());
  // One tray refresh after the save; the first word is "true" here and "false" once dictation is
  // disabled, and the state is Idle.
  EXPECT_EQ(tray->calls("true", "false"), std::vector<std::string>{"true Idle"});
  // An idle save gives the idle look: resize, position, then reset of the overlay state.
  EXPECT_EQ(overlay->log.calls(), (std::vector<std::string>{"resize", "position", "reset"}));
}

// Disabling dictation during a recording aborts it. The flags are cleared, the audio state returns
// to Idle, the media pause is released and the held hotkey is let go, and the tray is refreshed
// twice. The new hotkeys are registered at once, not deferred.
TEST_F(SettingsTest, SwitchingDictationOffWhileRecordingAbortsTheDictation) {
  // A stuck dictation registration and a media pause that the abort lets go.
  auto stuck = hotkey::testing::install_held_dictation_hotkey();
  // emplace(nullptr) makes the guard present, so its later absence proves the abort emptied it.
  t.state->media_pause_guard->value.emplace(nullptr);
  t.state->is_recording->store(true);
  t.state->stop_requested->store(true);
  *t.state->audio_state->lock_blocking() = state::AudioState::Recording;
  // The remembered overlay state that the visibility call echoes back as "visibility Recording".
  t.state->last_overlay_state->value = state::OverlayState(state::overlay_state::Recording{});

  AppConfig incoming = stored();
  incoming.dictation_enabled = false;
  LogCapture logs;
  ASSERT_TRUE(save(incoming).has_value());
  EXPECT_TRUE(logs.contains("Dictation disabled while recording, aborting dictation..."));
  EXPECT_FALSE(t.state->is_recording->load());
  EXPECT_FALSE(t.state->stop_requested->load());
  EXPECT_EQ(*t.state->audio_state->lock_blocking(), state::AudioState::Idle);
  EXPECT_FALSE(t.state->media_pause_guard->value.has_value());
  EXPECT_FALSE(stuck->load());
  // The announcement's refresh saw the recording; the abort's refresh is Idle.
  EXPECT_EQ(tray->calls("true", "false"), (std::vector<std::string>{"false Recording", "false Idle"}));
  // No idle look while recording: the remembered state's visibility only.
  EXPECT_EQ(overlay->log.calls(), (std::vector<std::string>{"resize", "position", "visibility Recording"}));
  // The recording is over: the saved hotkeys are installed at once.
  EXPECT_FALSE(hotkey::engine().has_deferred_registrations());
  // The stored defaults with dictation off register hold and mode-cycle only.
  EXPECT_EQ(registered_hotkeys(), (std::vector<std::string>{"hold", "mode-cycle"}));
}

// A whitespace-only mode-cycle hotkey registers nothing, so the first save yields hold and toggle.
// While recording, the next set is held back until apply_deferred_registrations, and then
// recording mode Toggle leaves only the toggle hotkey.
TEST_F(SettingsTest, SavedHotkeysReplaceTheRegisteredOnesOrWaitForTheRecordingToEnd) {
  AppConfig incoming = stored();
  incoming.hotkey = "Ctrl+Shift+F9";
  incoming.toggle_dictation_hotkey = "Ctrl+Shift+F10";
  // Blank after trimming, so treated as no mode-cycle hotkey.
  incoming.mode_cycle_hotkey = " ";
  incoming.recording_mode = std::nullopt;
  LogCapture logs;
  const Status saved = save(incoming);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(registered_hotkeys(), (std::vector<std::string>{"hold", "toggle"}));
  EXPECT_TRUE(logs.contains("Toggle dictation hotkey registered: Ctrl+Shift+F10"));

  // While a dictation records, the new set waits for its end.
  t.state->is_recording->store(true);
  incoming.recording_mode = config::RecordingMode::Toggle;
  ASSERT_TRUE(save(incoming).has_value());
  EXPECT_EQ(registered_hotkeys(), (std::vector<std::string>{"hold", "toggle"}));
  ASSERT_TRUE(hotkey::engine().has_deferred_registrations());
  // Stands for the end of the recording, when the held-back set replaces the registered one.
  hotkey::engine().apply_deferred_registrations();
  EXPECT_EQ(registered_hotkeys(), std::vector<std::string>{"toggle"});
}

// With no recording running, the abort path is skipped; only the tray and the idle overlay look
// follow the stored flag.
TEST_F(SettingsTest, SwitchingDictationOffWhileIdleAbortsNothing) {
  AppConfig incoming = stored();
  incoming.dictation_enabled = false;
  LogCapture logs;
  ASSERT_TRUE(save(incoming).has_value());
  EXPECT_FALSE(logs.contains("Dictation disabled while recording, aborting dictation..."));
  EXPECT_EQ(tray->calls("true", "false"), std::vector<std::string>{"false Idle"});
  EXPECT_EQ(overlay->log.calls(), (std::vector<std::string>{"resize", "position", "reset"}));
  EXPECT_FALSE(stored().dictation_enabled);
}

// get_settings reports a stored "null" device as null or absent but leaves "null" in the store. It
// trims the provider to look up the key, and omits beta_build on a normal build.
TEST_F(SettingsTest, GetSettingsNormalisesTheDeviceAndLeavesTheStoreAlone) {
  {
    auto store = t.state->config->lock_blocking();
    store->config.audio_device = "null";
    store->config.stt_config.provider = " groq ";
    store->config.provider_keys["groq"] = "gsk-1";
  }
  LogCapture logs;
  const auto reply = nlohmann::json::parse(run(get_settings(*t.state)));
  EXPECT_TRUE(logs.contains("Returning settings, selected provider api key present: true"));
  EXPECT_TRUE(!reply.contains("audio_device") || reply["audio_device"].is_null());
  EXPECT_EQ(stored().audio_device, "null");
  EXPECT_FALSE(reply.contains("beta_build"));

  {
    auto store = t.state->config->lock_blocking();
    // An empty key counts as not present in the returned-settings log line.
    store->config.provider_keys["groq"] = "";
  }
  LogCapture empty_key;
  (void)run(get_settings(*t.state));
  EXPECT_TRUE(empty_key.contains("Returning settings, selected provider api key present: false"));
}

// On a prerelease build the reply forces telemetry on and flags it, while the stored privacy
// setting stays false.
TEST(GetSettings, PreReleaseBuildForcesTheTelemetryFlags) {
  state::testing::TestApp t(std::nullopt, /*prerelease=*/true);
  t.state->config->lock_blocking()->config.privacy.telemetry_enabled = false;
  const auto reply =
      nlohmann::json::parse(t.app->runtime().spawn_future(get_settings(*t.state)).get());
  EXPECT_EQ(reply["beta_build"], true);
  EXPECT_EQ(reply["telemetry_forced"], true);
  EXPECT_EQ(reply["privacy"]["telemetry_enabled"], true);
  EXPECT_FALSE(t.state->config->lock_blocking()->config.privacy.telemetry_enabled);
}

// Reset still succeeds when config.json is missing and history deletion fails; the failure is only
// logged. The defaults are written to a new file, settings_updated is sent before app_reset
// (payload "null"), and the default hotkeys are registered again.
TEST_F(SettingsTest, ResetWithoutConfigFileAndWithAFailedHistoryDeletion) {
  {
    auto store = t.state->config->lock_blocking();
    store->config.onboarding_complete = true;
    store->config.provider_keys["groq"] = "gsk-1";
  }
  std::filesystem::remove(t.dir.path() / "config.json");
  std::vector<std::filesystem::path> deleted;
  // The first callable yields the data folder, the second deletes the history in it; deletion is
  // called once with that folder.
  ResetOptions options{[this]() -> Result<std::filesystem::path> { return t.dir.path(); },
                       [&deleted](const std::filesystem::path& dir) -> Status {
                         deleted.push_back(dir);
                         return fail("data.db is locked");
                       }};
  LogCapture logs;
  ASSERT_TRUE(run(reset_application(*t.state, options)).has_value());
  EXPECT_TRUE(logs.contains("reset_application: failed to delete history data: data.db is locked"));
  EXPECT_EQ(deleted, std::vector<std::filesystem::path>{t.dir.path()});
  ASSERT_TRUE(std::filesystem::exists(t.dir.path() / "config.json"));
  EXPECT_FALSE(stored().onboarding_complete);
  EXPECT_TRUE(stored().provider_keys.empty());
  const auto events = t.pages->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "settings_updated");
  EXPECT_EQ(events[1].event, "app_reset");
  EXPECT_EQ(events[1].payload, "null");
  EXPECT_EQ(overlay->log.calls(), (std::vector<std::string>{"position", "reset"}));
  // The default hotkeys are registered again.
  EXPECT_EQ(registered_hotkeys(), (std::vector<std::string>{"hold", "mode-cycle"}));
}

// A failing folder lookup returns its error verbatim before history is deleted or the file
// touched. A failing write comes after history deletion and sends no page events.
TEST_F(SettingsTest, ResetFailures) {
  const std::string file = config_file();
  bool deleted = false;
  const auto delete_history = [&deleted](const std::filesystem::path&) -> Status {
    deleted = true;
    return dikto::ok();
  };
  const Status no_folder = run(reset_application(
      *t.state, {[]() -> Result<std::filesystem::path> { return fail("Could not find home directory: unset"); },
                 delete_history}));
  EXPECT_EQ(no_folder, Status(fail("Could not find home directory: unset")));
  EXPECT_FALSE(deleted);
  EXPECT_EQ(config_file(), file);

  block_saves();
  const Status not_saved =
      run(reset_application(*t.state, {[this]() -> Result<std::filesystem::path> { return t.dir.path(); },
                                       delete_history}));
  ASSERT_FALSE(not_saved.has_value());
  EXPECT_TRUE(not_saved.error().starts_with("Failed to write temp config: ")) << not_saved.error();
  // History deletion has already run by the time the write fails.
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(t.pages->events().empty());
}

// Skipping onboarding is repeatable and keeps other fields such as user_email. A failed overlay
// show is only logged, while a failed save is logged and returned with no flag stored, no events
// and no further overlay calls.
TEST_F(SettingsTest, SkipOnboardingTwiceAndWithAFailingSave) {
  {
    auto store = t.state->config->lock_blocking();
    store->config.user_email = "kept@example.org";
  }
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(run(skip_onboarding_with_defaults(*t.state)).has_value());
    EXPECT_TRUE(stored().onboarding_complete);
    EXPECT_EQ(stored().user_email, "kept@example.org");
  }
  // Each successful round asks for the overlay position and then shows it.
  EXPECT_EQ(overlay->log.calls(), (std::vector<std::string>{"position", "show", "position", "show"}));
  EXPECT_EQ(t.pages->events_named("settings_updated").size(), 2u);
  EXPECT_NE(config_file().find("\"onboarding_complete\": true"), std::string::npos);

  overlay->show_error = "no overlay window";
  {
    LogCapture logs;
    ASSERT_TRUE(run(skip_onboarding_with_defaults(*t.state)).has_value());
    EXPECT_TRUE(logs.contains("Failed to show overlay after skipping onboarding: no overlay window"));
  }

  // Cleared in memory so the failing round has a change it could have stored.
  t.state->config->lock_blocking()->config.onboarding_complete = false;
  block_saves();
  t.pages->clear();
  LogCapture logs;
  const Status failed = run(skip_onboarding_with_defaults(*t.state));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(logs.contains("skip_onboarding_with_defaults failed: " + failed.error()));
  EXPECT_FALSE(stored().onboarding_complete);
  EXPECT_TRUE(t.pages->events().empty());
  // Four calls from the two rounds plus position and show from the failed-show round.
  EXPECT_EQ(overlay->log.calls().size(), 6u);  // nothing more
}

}  // namespace
}  // namespace dikto::shell
