#pragma once
// An application over sim services and a temporary configuration folder, with
// its AppState built and registered as the start-up routine does. Tests of
// commands, tasks and start-up steps build one:
//
//   state::testing::TestApp t(R"({"dictation_enabled": false, ...})");  // config.json, or none
//   t.state->config->lock_blocking()->config ...
//   t.pages->events_named("settings_updated") ...

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/semver.hpp"
#include "core/version.hpp"
#include "diagnostics/app_log.hpp"
#include "platform/sim/sim_audio_devices.hpp"
#include "platform/sim/sim_cursor.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "platform/sim/sim_monitors.hpp"
#include "platform/sim/sim_process_launcher.hpp"
#include "platform/sim/sim_process_table.hpp"
#include "platform/sim/sim_system_info.hpp"
#include "platform/window_host.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace dikto::state::testing {

using dikto::testing::TempDir;

// The context of the real application: hidden "main" and "overlay".
inline platform::AppContext test_context() {
  platform::AppContext context = platform::minimal_context("io.dikto.test", {"main", "overlay"});
  context.config.plugins.emplace("deep-link", R"({"desktop":{"schemes":["dikto"]}})");
  context.package.name = "Dikto";
  context.package.version = semver::parse(APP_VERSION).value();
  return context;
}

// A logger of its own (not the process's), storing nothing.
inline std::shared_ptr<diagnostics::app_log::AppLogger> test_logger() {
  diagnostics::app_log::LoggerOptions o;
  o.console = [](std::string_view) {};
  auto logger = std::make_shared<diagnostics::app_log::AppLogger>(std::move(o));
  logger->start({});
  return logger;
}

// `monitors` and `cursor`: the desktop, none when null.
inline std::unique_ptr<platform::WindowHost> build_app(std::shared_ptr<platform::EventSink> pages,
                                                       platform::AppBuilder builder = {},
                                                       std::shared_ptr<platform::Monitors> monitors = nullptr,
                                                       std::shared_ptr<platform::Cursor> cursor = nullptr) {
  platform::HostServices services;
  services.pages = std::move(pages);
  services.worker_threads = 2;
  services.monitors = std::move(monitors);
  services.cursor = std::move(cursor);
  auto app = builder.build(test_context(), std::move(services));
  EXPECT_TRUE(app.has_value()) << app.error();
  return app ? std::move(*app) : nullptr;
}

struct TestApp {
  // `config_json`, when given, is written as config.json before the state is built.
  explicit TestApp(std::optional<std::string_view> config_json = std::nullopt, bool prerelease = false) {
    if (config_json) std::ofstream(dir.path() / "config.json") << *config_json;
    app = build_app(pages, {}, monitors, cursor);
    (void)app->start();  // the windows, as the framework creates them before the set-up
    auto built = AppState::create(*app, {.config_dir = dir.path(),
                                         .local_data_dir = dir.path() / "local-data",
                                         .process_launcher = launcher,
                                         .system_info = system_info,
                                         .audio_devices = devices,
                                         .logger = test_logger(),
                                         .prerelease = prerelease,
                                         .clipboard = desktop->clipboard_ptr(),
                                         .foreground = desktop,
                                         .make_diagnostic_hook = [kb = diagnostic_keyboard] { return kb->make_hook(); },
                                         .process_table = processes});
    EXPECT_TRUE(built.has_value()) << built.error();
    if (!built) return;
    state = *built;
    app->manage(state);
  }

  TempDir dir;
  std::shared_ptr<platform::SimEventSink> pages = std::make_shared<platform::SimEventSink>();
  // The desktop the windows sit on: one 1920 x 1080 monitor (work area
  // 1920 x 1040) and the cursor at its centre.
  std::shared_ptr<platform::sim::SimMonitors> monitors =
      std::make_shared<platform::sim::SimMonitors>(std::vector{platform::sim::SimMonitors::single()});
  std::shared_ptr<platform::sim::SimCursor> cursor =
      std::make_shared<platform::sim::SimCursor>(platform::PhysicalPosition{960, 540});
  std::shared_ptr<platform::sim::SimAudioDevices> devices = std::make_shared<platform::sim::SimAudioDevices>();
  // The local engine servers' processes and the machine they run on.
  std::shared_ptr<platform::sim::SimProcessLauncher> launcher = std::make_shared<platform::sim::SimProcessLauncher>();
  std::shared_ptr<platform::sim::SimSystemInfo> system_info = std::make_shared<platform::sim::SimSystemInfo>();
  // The running processes the application lists show.
  std::shared_ptr<platform::sim::SimProcessTable> processes = std::make_shared<platform::sim::SimProcessTable>();
  // The desktop text is delivered to (its clipboard and windows).
  std::shared_ptr<platform::sim::SimDesktop> desktop =
      platform::sim::SimDesktop::create(platform::sim::SimKeyboard::create());
  // The keyboard the diagnostics page's hooks see.
  std::shared_ptr<platform::sim::SimKeyboard> diagnostic_keyboard = platform::sim::SimKeyboard::create();
  std::unique_ptr<platform::WindowHost> app;
  std::shared_ptr<AppState> state;
};

}  // namespace dikto::state::testing
