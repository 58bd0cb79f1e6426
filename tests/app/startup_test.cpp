// The assembled application on sim services: plugins in order, the start-up
// steps in order with their effects, and the failures that end the start.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/run.hpp"
#include "app/window_events.hpp"
#include "config/codec/app_config_codec.hpp"
#include "media_control/operations.hpp"
#include "hotkey/engine.hpp"
#include "hotkey/engine_tools.hpp"
#include "hotkey/hook_runtime.hpp"
#include "core/http/endpoints.hpp"
#include "overlay/window_integration.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_overlay_native.hpp"
#include "platform/sim/sim_updates.hpp"
#include "support/endless_waits.hpp"
#include "support/fake_http_server.hpp"
#include "session/dictation_session.hpp"
#include "sim_app.hpp"

namespace dikto::app {
namespace {

using testing::eventually;
using testing::SimApp;

// Settings text with these changes to the defaults.
template <class F>
std::string settings(F change) {
  // Starts from the defaults, applies change, and serializes the result in the pretty form, so
  // each test writes only the settings it cares about into config.json.
  config::AppConfig c = config::default_app_config();
  change(c);
  std::string text;
  config::serialize_app_config_pretty(c, text);
  return text;
}

// The plugin names come back in registration order; adding or reordering a plugin changes this
// list.
TEST(Startup, PluginsRegisterInTheirFixedOrder) {
  SimApp sim;
  EXPECT_EQ(sim.build().plugins(), (std::vector<std::string>{"single-instance", "deep-link", "notification", "updater",
                                                             "shell", "opener", "autostart", "commands"}));
}

// The trace hook records each step's name as it runs, so this list is the full, ordered set of
// steps on a default configuration.
TEST(Startup, StepsRunInOrderAndBringTheApplicationUp) {
  SimApp sim;
  ASSERT_EQ(sim.start(), Status(ok()));
  EXPECT_EQ(sim.trace,
            (std::vector<std::string>{"state", "logging", "autostart", "main window icon", "main window",
                                      "register state", "beta telemetry", "media restore", "permission notice",
                                      "beta channel", "stale pending update", "history prune", "recording prune",
                                      "overlay position", "overlay window", "tasks", "tray", "update scheduler",
                                      "microphone watcher", "hotkeys", "escape callback", "initialized", "deep links",
                                      "overlay resize", "overlay ready", "overlay show", "overlay reset"}));
  ASSERT_NE(sim.state(), nullptr);
  EXPECT_EQ(sim.autostart->requests(), std::vector<std::string>{"enable"});  // auto_start defaults to on
  EXPECT_TRUE(sim.logs.contains("Autostart enabled."));
  auto main = sim.app->window("main");
  EXPECT_TRUE(main->is_visible() && main->is_focused());  // start_in_focus defaults to on
  EXPECT_TRUE(sim.logs.contains("Window shown and focused on startup"));
  EXPECT_TRUE(sim.logs.contains("Dikto initialized successfully"));
  EXPECT_EQ(sim.deep_links->registered(), std::vector<std::string>{"dikto"});
  auto overlay = sim.app->window("overlay");
  // The overlay window is fully transparent (all four channels zero) and never takes focus.
  EXPECT_EQ(overlay->background_color(), (platform::Rgba{0, 0, 0, 0}));
  EXPECT_FALSE(overlay->is_focusable());
  // The overlay calls follow the start-up steps: placement and the window's trackers first, then a
  // resize with size value 0, the wait for the page, the show and the reset.
  EXPECT_EQ(sim.overlay->calls(), (std::vector<std::string>{"position false", "reassert topmost", "cursor ignore true",
                                                            "pill hover", "watchdog", "cursor tracking", "resize 0",
                                                            "await ready", "show false", "reset"}));

  // The listener of the deep-link event is installed.
  ASSERT_TRUE(sim.app->emit(platform::kDeepLinkEvent, R"(["dikto://auth?code=1"])").has_value());
  // Emitting the deep-link event with a JSON array of one link reaches RecordingSignIn with that
  // link unwrapped.
  EXPECT_EQ(sim.sign_in->links(), std::vector<std::string>{"dikto://auth?code=1"});
}

TEST(Startup, WithTheLatencyTraceOnEachStepsDurationIsTraced) {
  SimApp sim;
  // An empty latency-debug file in the settings folder switches the latency trace on.
  std::ofstream(sim.dir.path() / "latency-debug") << "";
  ASSERT_EQ(sim.start(), Status(ok()));
  std::ifstream in(sim.dir.path() / "latency-trace.log");
  std::vector<std::string> steps;
  for (std::string line; std::getline(in, line);) {
    // "<micros>\tstartup_step <name> <duration> us"
    const auto at = line.find("\tstartup_step ");
    if (at == std::string::npos) continue;
    // "\tstartup_step " is 14 characters, so rest starts at the step name. Example: for "tray 42
    // us", rfind from index 6 finds the space at 4, giving the name "tray" and the duration 42. A
    // name with spaces such as "overlay position" stays whole because the search starts just
    // before " us".
    const std::string rest = line.substr(at + 14);
    ASSERT_TRUE(rest.ends_with(" us")) << line;
    const auto space = rest.rfind(' ', rest.size() - 4);
    // stoll stops at the space before "us", so only the number is read.
    EXPECT_GE(std::stoll(rest.substr(space + 1)), 0) << line;
    steps.push_back(rest.substr(0, space));
  }
  // Every traced step, and only those, has a duration line, in the same order.
  EXPECT_EQ(steps, sim.trace);
}

TEST(Startup, WithoutTheOverlayWindowOnlyItsWindowStepsAreSkipped) {
  SimApp without;
  platform::AppContext context = build_app_context().value();
  context.config.windows.pop_back();  // "main" only
  auto built = app_builder(without.services).build(context, without.services.host);
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ((*built)->start(), Status(ok()));
  // Compared with the full start, the four calls that act on the overlay window itself (reassert
  // topmost, cursor ignore, pill hover, watchdog) are missing; the others still run in the same
  // order.
  EXPECT_EQ(without.overlay->calls(), (std::vector<std::string>{"position false", "cursor tracking", "resize 0",
                                                                "await ready", "show false", "reset"}));
}

// Desktop changes that record their attachment; the test fires the handler.
class AttachedDesktopChanges final : public platform::DesktopChanges {
 public:
  // Stores the handler for the test to fire by hand and returns an empty list.
  std::vector<std::string> attach(platform::MessageHandler h) override {
    handler = std::move(h);
    return {};
  }
  platform::MessageHandler handler;
};

TEST(Startup, TheOverlayWindowsNativeSideIsInstalledForItsKindOfHandle) {
  namespace win32 = platform::win32;
  struct Rig {
    SimApp sim;
    std::shared_ptr<platform::sim::SimOverlayNative> native = std::make_shared<platform::sim::SimOverlayNative>();
    std::shared_ptr<AttachedDesktopChanges> changes = std::make_shared<AttachedDesktopChanges>();
    std::vector<std::string> steps;  // the native steps, each with the window's requests so far
    explicit Rig(std::optional<platform::NativeHandleKind> kind) {
      sim.services.startup.overlay_native = native;
      sim.services.startup.desktop_changes = changes;
      sim.services.startup.install_services = [this, kind, base = sim.services.startup.install_services](
                                                  state::AppState& s) {
        base(s);
        auto window = s.app->window("overlay");
        // With no kind, or no overlay window, nothing native is set up; that is the last case
        // checked.
        if (!kind || !window) return;
        window->set_native_handle({*kind, 0x10});
        native->on_request([this, window](std::string_view step) {
          const auto asked = window->requests();
          const bool on_top = std::find(asked.begin(), asked.end(), "reassert_topmost") != asked.end();
          steps.push_back(std::string(step) + (on_top ? " after topmost" : ""));
        });
      };
    }
  };

  Rig win32_window(platform::NativeHandleKind::Win32);
  ASSERT_EQ(win32_window.sim.start(), Status(ok()));
  // The handler, the session notifications and the process failures, then
  // the window is put on top.
  EXPECT_EQ(win32_window.steps, (std::vector<std::string>{"install_message_handler", "register_session_notifications",
                                                          "watch_process_failures"}));
  // No step carries " after topmost", so the native side was installed before the single
  // reassert_topmost request.
  const auto requests = win32_window.sim.app->window("overlay")->requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "reassert_topmost"), 1);
  // With a Win32 handle the desktop-change source stays unattached and the native side takes the
  // messages. WM_DISPLAYCHANGE returns true and schedules recovery "display_change" after 500;
  // WM_CONTEXTMENU returns false.
  EXPECT_FALSE(win32_window.changes->handler);
  EXPECT_FALSE(win32_window.native->send(win32::WM_CONTEXTMENU, 0));
  EXPECT_TRUE(win32_window.native->send(win32::WM_DISPLAYCHANGE, 0));
  EXPECT_EQ(win32_window.sim.overlay->calls().back(), "recovery display_change 500");
  EXPECT_NE(dynamic_cast<overlay::OverlayProbe*>(win32_window.sim.state()->overlay_probe.get().get()), nullptr);

  Rig linux_window(platform::NativeHandleKind::Other);
  ASSERT_EQ(linux_window.sim.start(), Status(ok()));
  // For any other handle kind the native side gets no request. Session changes come through the
  // attached desktop-change handler instead, and an unlock schedules recovery "wts_unlock" after
  // 300.
  EXPECT_TRUE(linux_window.native->requests().empty());
  ASSERT_TRUE(linux_window.changes->handler);
  linux_window.changes->handler(win32::WM_WTSSESSION_CHANGE, win32::WTS_SESSION_UNLOCK);
  EXPECT_EQ(linux_window.sim.overlay->calls().back(), "recovery wts_unlock 300");

  Rig no_window(std::nullopt);
  // Without the overlay window neither path is taken: no native request and no attached handler.
  platform::AppContext context = build_app_context().value();
  context.config.windows.pop_back();  // "main" only
  auto built = app_builder(no_window.sim.services).build(context, no_window.sim.services.host);
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ((*built)->start(), Status(ok()));
  EXPECT_TRUE(no_window.native->requests().empty());
  EXPECT_FALSE(no_window.changes->handler);
}

TEST(Startup, FailuresOfOptionalPartsAreLoggedAndStartUpGoesOn) {
  SimApp sim;
  // Each prefix makes the matching overlay calls fail, and deep-link registration and autostart
  // fail too. build() comes before start, so the failures are in place when the steps run. Start
  // still returns ok, and every failure appears as one log line.
  sim.overlay->fail("position", "no monitor");
  sim.overlay->fail("resize", "no canvas");
  sim.overlay->fail("show", "hidden by policy");
  sim.deep_links->fail_with("xdg-mime missing");
  sim.autostart->fail_with("read-only folder");
  sim.build();
  ASSERT_EQ(sim.start(), Status(ok()));
  for (const char* line :
       {"Failed to set initial overlay position: no monitor", "Failed to resize overlay on startup: no canvas",
        "Failed to show overlay on startup: hidden by policy",
        "Failed to register dikto:// protocol handler: xdg-mime missing",
        "Failed to sync autostart: read-only folder"}) {
    EXPECT_TRUE(sim.logs.contains(line)) << line;
  }
  // The last step still ran, so no optional failure cut the start short.
  EXPECT_EQ(sim.trace.back(), "overlay reset");
}

// Without a test's overlay the application's own places, sizes, shows and
// resets the pill, through the same steps.
TEST(Startup, TheRealOverlayIsPlacedSizedShownAndReset) {
  SimApp sim(settings([](config::AppConfig& c) {
    c.onboarding_complete = true;
    c.provider_keys["deepgram"] = "dg";
    c.voice_model = {"deepgram", ""};
  }));
  // With with_overlay off, the set-up installs the application's own overlay service.
  // RecordingOverlay therefore sees no call, yet the trace still holds every step of
  // startup_steps().
  sim.with_overlay = false;
  ASSERT_EQ(sim.start(), Status(ok()));
  EXPECT_TRUE(sim.overlay->calls().empty());
  std::vector<std::string> steps;
  for (const StartupStep& step : startup_steps()) steps.emplace_back(step.name);
  EXPECT_EQ(sim.trace, steps);

  auto overlay = sim.app->window("overlay");
  EXPECT_TRUE(overlay->is_visible());
  EXPECT_TRUE(overlay->is_always_on_top());
  // Set by the application's own start-up resize, as RecordingOverlay is not installed here.
  EXPECT_EQ(overlay->inner_size(), Result<platform::PhysicalSize>(platform::PhysicalSize{408, 208}));
  const auto requests = overlay->requests();
  // Click-through goes on at start; the hover tracker may already have turned
  // it off again for the half second that follows the window's move.
  EXPECT_NE(std::find(requests.begin(), requests.end(), "set_ignore_cursor_events true"), requests.end());
  EXPECT_NE(std::find_if(requests.begin(), requests.end(),
                         [](const std::string& r) { return r.starts_with("set_position "); }),
            requests.end());
  const auto states = sim.pages->events_named("overlay-state");
  ASSERT_FALSE(states.empty());
  // The last overlay-state event sent to the pages is the dormant state with the mode named Plain.
  EXPECT_TRUE(states.back().payload.starts_with(R"({"kind":"Dormant","mode_name":"Plain")")) << states.back().payload;
}

TEST(Startup, UnreadableSettingsOrAMainWindowThatCannotBeShownEndTheStart) {
  SimApp folder;
  // A folder where config.json should be makes the settings unreadable. run() then fails with the
  // set-up prefix and the file's name, and no AppState is registered.
  std::filesystem::create_directory(folder.dir.path() / "config.json");
  auto run = folder.build().run();
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(run.error().starts_with("Failed to setup app: ")) << run.error();
  EXPECT_NE(run.error().find("config.json"), std::string::npos) << run.error();
  EXPECT_EQ(folder.state(), nullptr);

  for (const auto request : {platform::WindowRequest::Show, platform::WindowRequest::SetFocus}) {
    SimApp hidden;
    // The windows exist once the loop is ready; script the failure then.
    platform::AppBuilder builder = app_builder(hidden.services);
    // Wraps the set-up so the scripted failure is in place before setup() runs. A failing show or
    // focus of the main window ends the start with exactly that message.
    builder.setup([&hidden, request](platform::WindowHost& app) {
      app.window("main")->fail_on(request, "no display");
      return setup(app, hidden.services.startup);
    });
    auto app = builder.build(build_app_context().value(), hidden.services.host);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ((*app)->run(), Result<int>(std::unexpected("Failed to setup app: no display")));
  }

  // With start_in_focus off, a main window whose Show fails does not end the start: it stays
  // hidden and the background start is logged. Sounds are off as well.
  SimApp background(settings([](config::AppConfig& c) {
    c.start_in_focus = false;
    c.notifications.sound_enabled = false;
  }));
  platform::AppBuilder builder = app_builder(background.services);
  builder.setup([&background](platform::WindowHost& app) {
    app.window("main")->fail_on(platform::WindowRequest::Show, "no display");
    return setup(app, background.services.startup);
  });
  auto app = builder.build(build_app_context().value(), background.services.host);
  ASSERT_TRUE(app.has_value());
  ASSERT_EQ((*app)->start(), Status(ok()));
  EXPECT_FALSE((*app)->window("main")->is_visible());
  EXPECT_TRUE(background.logs.contains("App started in background (minimized to tray)"));
}

// Only what the media restore does on the worker's thread, in order.
class RestoreRecorder final : public media_control::MediaOperations {
 public:
  media_control::MediaPauseSnapshot pause_media_sessions() override { return {}; }
  void resume_media_sessions(media_control::MediaPauseSnapshot&) override {}
  void duck_other_sessions(const std::filesystem::path&, media_control::MediaPauseSnapshot&) override {}
  std::vector<media_control::LedgerEntry> unduck_held_sessions(media_control::MediaPauseSnapshot&) override {
    return {};
  }
  bool unduck_and_settle(const std::filesystem::path&, const std::vector<media_control::LedgerEntry>&,
                         const std::vector<media_control::LedgerEntry>&, const std::function<bool()>&) override {
    return true;
  }
  // Counted atomically because the media worker calls it on its own thread while the test polls
  // restores.
  void restore_media_at_startup(const std::filesystem::path&) override { restores.fetch_add(1); }
  std::atomic<int> restores{0};
};

TEST(Startup, TheMediaWorkerStartsWithTheStateAndRestoresWhatAnEarlierRunLeft) {
  SimApp sim;
  // The worker keeps its sentinel in the state's configuration folder.
  std::ofstream(sim.dir.path() / "media_pause_active") << "1";
  auto ops = std::make_shared<RestoreRecorder>();
  sim.services.startup.media_operations = ops;
  ASSERT_EQ(sim.start(), Status(ok()));
  ASSERT_NE(sim.state()->media_worker, nullptr);
  // The earlier run's sentinel leads to exactly one restore, and the sentinel file is gone
  // afterwards; both effects are polled for.
  EXPECT_TRUE(testing::eventually([&] { return ops->restores.load() == 1; }));
  EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(sim.dir.path() / "media_pause_active"); }));
  // The first application is destroyed before the second is built, so the two never run side by
  // side.
  sim.app.reset();

  SimApp without;  // no media operations: no worker, nothing to restore
  ASSERT_EQ(without.start(), Status(ok()));
  EXPECT_EQ(without.state()->media_worker, nullptr);
}

TEST(Startup, StartingInTheBackgroundPlaysItsSoundOnlyWhenSoundsAreOn) {
  for (const bool sound : {true, false}) {
    SCOPED_TRACE(sound);
    SimApp sim(settings([sound](config::AppConfig& c) {
      c.start_in_focus = false;
      c.notifications.sound_enabled = sound;
    }));
    ASSERT_EQ(sim.start(), Status(ok()));
    EXPECT_FALSE(sim.app->window("main")->is_visible());
    EXPECT_TRUE(sim.logs.contains("App started in background (minimized to tray)"));
    // The test program has no sound files beside it: a play shows as the
    // failure to read the sound's file.
    auto tried = [&sim] {
      for (const auto& m : sim.logs.messages()) {
        if (m.find("sounds/started-in-background.wav") != std::string::npos) return true;
      }
      return false;
    };
    // An absence cannot be awaited, so with sounds off the test gives start-up 100 ms and then
    // checks that no read of the sound file was logged.
    if (sound) {
      EXPECT_TRUE(testing::eventually(tried));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(tried());
    }
  }
}

TEST(Startup, OnlyAPreReleaseBuildSavesAndOnlyToMoveAnUnlockedStableChannelToBeta) {
  struct Case {
    const char* name;
    std::string_view version;
    config::UpdateChannel channel;
    bool locked;
    config::UpdateChannel after;
  };
  using enum config::UpdateChannel;
  // Only the pre-release version on an unlocked stable channel moves to beta. A lock keeps stable,
  // beta stays beta, and a bare trailing dash counts as a release.
  const std::vector<Case> cases = {
      {"pre-release, stable, unlocked", "1.0.0-beta.5", stable, false, beta},
      {"pre-release, stable, locked", "1.0.0-beta.5", stable, true, stable},
      {"pre-release, beta", "1.0.0-beta.5", beta, false, beta},
      {"release, stable", "1.0.0", stable, false, stable},
      {"release with a trailing dash", "1.0.0-", stable, false, stable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = settings([&c](config::AppConfig& s) {
      s.update_channel = c.channel;
      s.update_channel_locked = c.locked;
    });
    SimApp sim(text, c.version);
    // The pre-release flag the SimApp's version implies, passed to load_config for the reference
    // copy.
    const bool prerelease = c.version == "1.0.0-beta.5";
    // What loading alone writes, so that only the start-up's own save shows.
    const std::string loaded = [&] {
      state::testing::TempDir probe;
      std::ofstream(probe.path() / "config.json") << text;
      (void)config::load_config(probe.path(), prerelease);
      std::ifstream in(probe.path() / "config.json", std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    ASSERT_EQ(sim.start(), Status(ok()));
    EXPECT_EQ(sim.state()->config->lock_blocking()->config.update_channel, c.after);
    const bool moved = c.after != c.channel;
    EXPECT_EQ(sim.logs.contains("Update channel set to Beta (pre-release build)"), moved);
    if (moved) {
      // The move is saved to disk, not only changed in memory.
      EXPECT_NE(sim.read_config().find("\"update_channel\": \"beta\""), std::string::npos);
    } else {
      EXPECT_EQ(sim.read_config(), loaded);
    }
  }
}

TEST(Startup, TheUpdaterPluginAndTheUpdateSteps) {
  test::FakeHttpServer releases;
  // The stable channel's latest release is 1.0.0, the same version the SimApp runs, so a check
  // finds nothing newer.
  releases.on("GET", "/app-releases/stable/latest.json", test::ScriptedReply{.body = R"({"version":"1.0.0"})"});
  http::set_endpoint(http::Service::DiktoUpdates, releases.base_url());
  // A pending update equal to the running version is cleared at start.
  SimApp sim(settings([](config::AppConfig& c) { c.pending_update_version = "1.0.0"; }));
  sim.services.installer = std::make_shared<platform::SimInstaller>();
  sim.services.store_identity = std::make_shared<platform::SimStoreIdentity>();
  sim.services.startup.waits = std::make_shared<dikto::testing::EndlessWaits>();
  ASSERT_EQ(sim.start(), Status(ok()));
  ASSERT_NE(sim.app->try_state<platform::Updater>(), nullptr);
  EXPECT_EQ(sim.app->try_state<platform::Updater>()->current_version(), "1.0.0");
  // The running version reached the pending one.
  EXPECT_EQ(sim.state()->config->lock_blocking()->config.pending_update_version, std::nullopt);
  // The tray's entry checks.
  sim.tray->click_menu("main", "check_updates");
  EXPECT_TRUE(eventually([&] { return !sim.notifier->shown().empty(); }));
  EXPECT_EQ(sim.notifier->shown().front().body, "Dikto is up to date.");
  // Undone here so the updates endpoint set at the top does not reach later tests.
  http::reset_endpoints();
}

TEST(Startup, HistoryRetentionZeroOpensNoDatabase) {
  for (const std::uint32_t days : {0u, 30u}) {
    SCOPED_TRACE(days);
    SimApp sim(settings([days](config::AppConfig& c) { c.privacy.history_retention_days = days; }));
    // Looked at before the recording prune, whose thread opens it.
    std::optional<bool> opened;
    // Replaces SimApp's trace recorder, so sim.trace stays empty here. With retention 0 no data.db
    // exists at that step; with 30 days it does.
    sim.services.startup.trace = [&](std::string_view step) {
      if (step == "recording prune") opened = std::filesystem::exists(sim.dir.path() / "data.db");
    };
    ASSERT_EQ(sim.start(), Status(ok()));
    EXPECT_EQ(opened, days != 0);
  }
}

TEST(Startup, RecordingsOfNoEntryArePrunedOnAThreadWhateverTheRetentions) {
  for (const std::uint32_t days : {0u, 30u}) {
    SCOPED_TRACE(days);
    SimApp sim(settings([days](config::AppConfig& c) {
      c.privacy.history_retention_days = days;
      c.privacy.recording_retention_days = days;
      c.privacy.keep_recordings = false;
    }));
    const auto folder = sim.dir.path() / "recordings";
    std::filesystem::create_directories(folder);
    // orphan.opus has no history entry and is pruned whatever the retention days; the .part file
    // still being written is left alone.
    std::ofstream(folder / "orphan.opus") << "no entry";
    std::ofstream(folder / "fresh.part") << "being written";
    ASSERT_EQ(sim.start(), Status(ok()));
    // The prune runs on a thread, so its effect is polled for.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(folder / "orphan.opus"); }));
    EXPECT_TRUE(std::filesystem::exists(folder / "fresh.part"));
  }
}

}  // namespace
}  // namespace dikto::app

namespace dikto::app::testing {
namespace {

TEST(Startup, TheDictationSessionIsInstalledAndEscapeClosesTheNotch) {
  SimApp sim;
  ASSERT_EQ(sim.start(), Status(ok()));
  auto state = sim.state();
  ASSERT_NE(session::installed_session(*state), nullptr);
  // The notch is marked open and Escape cancelling is armed, so one Escape press closes it.
  // Disarming right after keeps the setting from reaching later tests.
  state->command_notch_open->store(true);
  hotkey::set_escape_cancel_armed(true);
  hotkey::handle_key_event(hotkey::Key::Escape, true);
  hotkey::set_escape_cancel_armed(false);
  // The dismissal reaches the pages as command-notch-dismissed, and the open flag is cleared.
  EXPECT_TRUE(eventually([&] { return !sim.pages->events_named("command-notch-dismissed").empty(); }));
  EXPECT_FALSE(state->command_notch_open->load());
}

using hotkey::testing::registered_hotkeys;

TEST(Startup, TheSessionLetsGoOfDictationHotkeysThatAKeyStillHolds) {
  SimApp sim;
  ASSERT_EQ(sim.start(), Status(ok()));
  auto session = session::installed_session(*sim.state());
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->services()->reset_hotkeys);
  // A held dictation hotkey stands in for a key still down. reset_hotkeys(true) releases it, and
  // afterwards only the hold registration remains.
  auto stuck = hotkey::testing::install_held_dictation_hotkey();
  session->services()->reset_hotkeys(true);
  EXPECT_FALSE(stuck->load());
  EXPECT_EQ(registered_hotkeys(), std::vector<std::string>{"hold"});
}

TEST(Startup, TheStoredHotkeysListenOnTheDesktopKeyboardWhileTheApplicationRuns) {
  // The keyboard and desktop are created outside the inner scope and outlive the application, so
  // the test can see the hook stop once the application is gone.
  auto keyboard = platform::sim::SimKeyboard::create();
  auto desktop = platform::sim::SimDesktop::create(keyboard);
  {
    SimApp sim;
    sim.services.startup.hotkey_sources = sim_hotkey_sources(keyboard, desktop);
    ASSERT_EQ(sim.start(), Status(ok()));
    // The defaults: hold Ctrl+Win and the mode cycle; the hook serves them.
    EXPECT_EQ(registered_hotkeys(), (std::vector<std::string>{"hold", "mode-cycle"}));
    EXPECT_TRUE(sim.logs.contains("Hold dictation hotkey registered: Ctrl+Win"));
    ASSERT_NE(hotkey::runtime(), nullptr);
    // The hook's start is polled for rather than checked once.
    EXPECT_TRUE(eventually([&] { return keyboard->hook_running(); }));
    EXPECT_TRUE(hotkey::runtime()->listener_started());
  }
  // Gone with the application: no registration holds it, the hook stopped.
  EXPECT_TRUE(registered_hotkeys().empty());
  EXPECT_EQ(hotkey::runtime(), nullptr);
  EXPECT_FALSE(keyboard->hook_running());
}

TEST(Startup, WithoutKeySourcesOrHotkeysStartUpGoesOn) {
  SimApp failing;
  // A key source that fails costs only the keyboard hook: the failure is logged, start-up returns
  // ok, and both default hotkeys are still registered.
  failing.services.startup.hotkey_sources = []() -> Result<hotkey::HookServices> { return fail("no display"); };
  ASSERT_EQ(failing.start(), Status(ok()));
  EXPECT_TRUE(failing.logs.contains("No keyboard hook for the hotkeys: no display"));
  EXPECT_EQ(registered_hotkeys(), (std::vector<std::string>{"hold", "mode-cycle"}));
  // Destroyed before the next application so its registrations do not carry over.
  failing.app.reset();

  auto keyboard = platform::sim::SimKeyboard::create();
  SimApp none(settings([](config::AppConfig& c) {
    c.hotkey = std::nullopt;
    c.mode_cycle_hotkey = std::nullopt;
  }));
  // With no hotkey configured, neither registration exists, the listener never starts and the hook
  // never runs, even though a key source is available.
  none.services.startup.hotkey_sources = sim_hotkey_sources(keyboard, nullptr);
  ASSERT_EQ(none.start(), Status(ok()));
  EXPECT_TRUE(registered_hotkeys().empty());
  EXPECT_FALSE(hotkey::runtime()->listener_started());
  EXPECT_FALSE(keyboard->hook_running());
}

}  // namespace
}  // namespace dikto::app::testing
