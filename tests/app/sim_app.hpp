/*
 * Assembles the application the way main does, but over simulated platform services and a
 * temporary settings folder, so tests can start it, read its state and inspect what it asked of
 * each service. SimApp's constructor wires every sim object into AppServices. build() runs the
 * builder and its plugins; start() builds if needed and then runs the set-up steps, whose names
 * land in trace. RecordingOverlay and RecordingSignIn stand in for the overlay and sign-in
 * services and record each call under a mutex, and RecordingOverlay can be told to fail chosen
 * calls. eventually() polls a condition for effects that arrive on other threads.
 */
#pragma once
// The application over sim services and a temporary configuration folder,
// assembled as main assembles it (plugins, window-event handler, set-up), and
// a recording overlay and sign-in.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/run.hpp"
#include "hotkey/hook_runtime.hpp"
#include "support/log_capture.hpp"
#include "platform/sim/sim_audio_devices.hpp"
#include "platform/sim/sim_audio_output.hpp"
#include "platform/sim/sim_keyboard.hpp"
#include "platform/sim/sim_notify_icon_registry.hpp"
#include "platform/sim/sim_file_dialogs.hpp"
#include "platform/sim/sim_shell.hpp"
#include "hotkey/clock.hpp"
#include "platform/sim/sim_cursor.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "platform/sim/sim_monitors.hpp"
#include "platform/sim/sim_notifier.hpp"
#include "state/app_state.hpp"
#include "state/test_app.hpp"

namespace dikto::app::testing {

// Every call, in order; some can be made to fail.
class RecordingOverlay final : public state::OverlayService {
 public:
  // Each override turns its call into a text such as "position false" or "resize 0" and records it
  // through note. Those that return Status hand back note's result, so a scripted failure reaches
  // the caller.
  Status update_overlay_position(bool force) override { return note("position" + flag(force)); }
  Status show_overlay_inner(bool force) override { return note("show" + flag(force)); }
  // The state is recorded twice: as text in calls_ through note, and whole in states_ under a
  // second lock, for tests that need the value rather than its name.
  void set_overlay_state(state::OverlayState state) override {
    (void)note("state " + std::string(state::overlay_state_kind(state)));
    std::lock_guard lock(mu_);
    states_.push_back(std::move(state));
  }
  void reset_overlay_state() override { (void)note("reset"); }
  void peek_status(std::string message) override { (void)note("peek " + message); }
  void show_needs_fix(std::string code, std::string, std::string mode_id) override {
    (void)note("needs fix " + code + " " + mode_id);
  }
  Status resize_overlay(state::OverlaySize size) override {
    return note("resize " + std::to_string(static_cast<int>(size)));
  }
  state::OverlaySize current_overlay_size() override { return state::OverlaySize::Dormant; }
  void apply_idle_visibility(const state::OverlayState& state) override {
    (void)note("visibility " + std::string(state::overlay_state_kind(state)));
  }
  void cancel_idle_peek() override { (void)note("cancel peek"); }
  void apply_cursor_ignore(bool ignore) override { (void)note("cursor ignore" + flag(ignore)); }
  void schedule_recovery(std::string trigger, std::uint64_t delay_ms) override {
    (void)note("recovery " + trigger + " " + std::to_string(delay_ms));
  }
  void start_recovery_watchdog() override { (void)note("watchdog"); }
  void spawn_reassert_topmost_later() override { (void)note("reassert topmost"); }
  void spawn_track_pill_hover() override { (void)note("pill hover"); }
  void spawn_track_overlay_cursor() override { (void)note("cursor tracking"); }
  void spawn_await_frontend_ready() override { (void)note("await ready"); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<state::OverlayState> states() const {
    std::lock_guard lock(mu_);
    return states_;
  }
  // Calls whose name begins with `call` fail with `error`.
  void fail(std::string call, std::string error) {
    std::lock_guard lock(mu_);
    failures_.emplace_back(std::move(call), std::move(error));
  }

 private:
  // The leading space makes the texts read "show true" or "cursor ignore false", exactly as tests
  // compare them.
  static std::string flag(bool f) { return f ? " true" : " false"; }
  // Every call is recorded, also one that then fails. The first failure whose prefix starts the
  // call wins. Example: after fail("position", "no monitor"), "position false" is recorded and
  // returns fail("no monitor"), while calls without a match return ok().
  Status note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    for (const auto& [prefix, error] : failures_) {
      if (call.starts_with(prefix)) return dikto::fail(error);
    }
    return ok();
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<state::OverlayState> states_;
  // Prefix and error pairs, in the order fail() added them.
  std::vector<std::pair<std::string, std::string>> failures_;
};

// Keeps each sign-in deep link it is handed, in arrival order, without acting on it.
class RecordingSignIn final : public state::SignInLinks {
 public:
  void handle_sign_in_deep_link(std::string link) override {
    std::lock_guard lock(mu_);
    links_.push_back(std::move(link));
  }
  std::vector<std::string> links() const {
    std::lock_guard lock(mu_);
    return links_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> links_;
};

// The hotkeys' key sources on a sim keyboard: its hook, its synthesiser and
// the sim desktop's windows.
inline StartupOptions::HotkeySources sim_hotkey_sources(std::shared_ptr<platform::sim::SimKeyboard> keyboard,
                                                        std::shared_ptr<platform::Foreground> foreground) {
  // Each call of the returned function builds fresh HookServices from the same keyboard; make_hook
  // creates a hook only when it is itself called.
  return [keyboard, foreground]() -> Result<hotkey::HookServices> {
    hotkey::HookServices s;
    s.synth = keyboard->synth();
    s.foreground = foreground;
    s.make_hook = [keyboard] { return keyboard->make_hook(); };
    return s;
  };
}

// Waits (bounded) until `done` holds.
template <class F>
bool eventually(F done) {
  // Up to 500 checks 10 ms apart, about five seconds, then one final check so a condition met
  // during the last sleep still counts.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct SimApp {
  // `config_json`, when given, is the config.json found at start.
  explicit SimApp(std::optional<std::string> config_json = std::nullopt, std::string_view version = "1.0.0") {
    // Written in the constructor, before start-up loads config.json from
    // services.startup.config_dir.
    if (config_json) std::ofstream(dir.path() / "config.json") << *config_json;
    services.single_instance = single_instance;
    services.deep_links = deep_links;
    services.notifier = notifier;
    services.opener = opener;
    services.autostart = autostart;
    services.file_dialogs = file_dialogs;
    services.host.pages = pages;
    services.host.monitors = monitors;
    services.host.cursor = cursor;
    services.host.worker_threads = 2;
    services.host.args = {"/usr/bin/dikto"};
    services.cwd = "/";
    services.startup.config_dir = dir.path();
    // The factories capture copies of the shared pointers, so every call hands out the same sim
    // device and output objects the test holds.
    services.startup.audio_devices = [devices = devices] { return devices; };
    services.startup.audio_output = [output = output] { return output; };
    services.startup.logger = state::testing::test_logger();
    services.startup.version = version;
    // Captures this, so a SimApp must stay where it was built. with_overlay is read only when the
    // set-up installs services, so a test may clear it after construction but before start().
    services.startup.install_services = [this](state::AppState& s) {
      if (with_overlay) s.overlay.install(overlay);
      s.sign_in.install(sign_in);
    };
    // Collects each step's name in the order start-up runs them; a test that replaces this hook
    // leaves trace empty.
    services.startup.trace = [this](std::string_view step) { trace.emplace_back(step); };
    services.startup.tray = tray;
    services.startup.icon_registry = icon_registry;
    services.startup.size_clock = size_clock;
  }

  // The application built (plugins run); start() then runs the set-up.
  platform::WindowHost& build() {
    auto built = app_builder(services).build(build_app_context().value(), services.host);
    EXPECT_TRUE(built.has_value()) << built.error();
    app = std::move(*built);
    return *app;
  }
  Status start() {
    // Building only when no app exists lets a test call build() first, script failures on the
    // built application, and then start it.
    if (!app) build();
    return app->start();
  }
  // Null until the set-up has registered the AppState, for instance after a start that failed.
  std::shared_ptr<state::AppState> state() const { return app->try_state<state::AppState>(); }
  std::string read_config() const {
    std::ifstream in(dir.path() / "config.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Declared first, so the capture is built before any other member and sees everything logged
  // later.
  dikto::testing::LogCapture logs;
  state::testing::TempDir dir;
  std::shared_ptr<platform::sim::SimSingleInstance> single_instance =
      std::make_shared<platform::sim::SimSingleInstance>();
  std::shared_ptr<platform::sim::SimDeepLinks> deep_links = std::make_shared<platform::sim::SimDeepLinks>();
  std::shared_ptr<platform::SimNotifier> notifier = std::make_shared<platform::SimNotifier>();
  std::shared_ptr<platform::sim::SimOpener> opener = std::make_shared<platform::sim::SimOpener>();
  std::shared_ptr<platform::sim::SimAutostart> autostart = std::make_shared<platform::sim::SimAutostart>();
  std::shared_ptr<platform::SimEventSink> pages = std::make_shared<platform::SimEventSink>();
  // The desktop the windows sit on: one 1920 x 1080 monitor (work area
  // 1920 x 1040) and the cursor at its centre.
  std::shared_ptr<platform::sim::SimMonitors> monitors =
      std::make_shared<platform::sim::SimMonitors>(std::vector{platform::sim::SimMonitors::single()});
  std::shared_ptr<platform::sim::SimCursor> cursor =
      std::make_shared<platform::sim::SimCursor>(platform::PhysicalPosition{960, 540});
  std::shared_ptr<platform::sim::SimAudioDevices> devices = std::make_shared<platform::sim::SimAudioDevices>();
  std::shared_ptr<platform::sim::SimAudioOutput> output = std::make_shared<platform::sim::SimAudioOutput>();
  std::shared_ptr<RecordingOverlay> overlay = std::make_shared<RecordingOverlay>();
  std::shared_ptr<RecordingSignIn> sign_in = std::make_shared<RecordingSignIn>();
  std::shared_ptr<platform::sim::SimTray> tray = std::make_shared<platform::sim::SimTray>();
  std::shared_ptr<platform::sim::SimFileDialogs> file_dialogs = std::make_shared<platform::sim::SimFileDialogs>();
  std::shared_ptr<platform::sim::SimNotifyIconRegistry> icon_registry =
      std::make_shared<platform::sim::SimNotifyIconRegistry>();
  std::shared_ptr<hotkey::ManualClock> size_clock = std::make_shared<hotkey::ManualClock>();
  bool with_overlay = true;
  std::vector<std::string> trace;
  AppServices services;
  // Declared last, so the application is destroyed first, before the sim objects and services it
  // was built over.
  std::unique_ptr<platform::WindowHost> app;
};

}  // namespace dikto::app::testing
