#pragma once
// The set-up routine the framework calls once, on the loop's thread, after it
// has created the windows "main" and "overlay": it builds the application
// state, registers it and brings every subsystem up in a fixed order. Only
// these failures end the start (returned as the routine's error): the state
// cannot be built, or the main window cannot be shown or focused while
// `start_in_focus` is set. Every other failure is logged and start-up goes on.
//
// The steps are one ordered table in startup.cpp (startup_steps()); a
// subsystem adds its step at its place there and its name at the same place
// in the start-up trace test.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "core/version.hpp"
#include "hotkey/hook_runtime.hpp"
#include "platform/audio_devices.hpp"
#include "platform/audio_output.hpp"
#include "platform/notify_icon_registry.hpp"
#include "platform/tray.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground.hpp"
#include "platform/ui_automation.hpp"
#include "platform/keyboard.hpp"
#include "platform/process_launcher.hpp"
#include "platform/system_info.hpp"
#include "platform/window_host.hpp"

namespace dikto::diagnostics::app_log {
class AppLogger;
}

namespace dikto::state {
struct AppState;
}

namespace dikto::hotkey {
class Clock;
}

namespace dikto::media_control {
class MediaOperations;
}

namespace dikto::account::beta_telemetry {
class Telemetry;
}

namespace dikto::async {
class Waits;
}

namespace dikto::app {

struct StartupOptions {
  // The configuration folder, or why there is none (start-up then fails).
  Result<std::filesystem::path> config_dir = fail("no configuration folder");
  // The per-user local data folder of models and engine runtimes; empty: none.
  std::filesystem::path local_data_dir;
  // The local engine servers' processes, the system facts they are checked
  // with, and their loopback port.
  std::shared_ptr<platform::ProcessLauncher> process_launcher;
  std::shared_ptr<platform::SystemInfo> system_info;
  std::uint16_t local_engine_port = 10080;
  // The device layer, made when the state is built (a second start, which
  // only hands over its arguments, never opens it).
  std::function<std::shared_ptr<platform::AudioDevices>()> audio_devices;
  std::shared_ptr<diagnostics::app_log::AppLogger> logger;
  // The default sound output, made when a sound first plays.
  std::function<std::shared_ptr<platform::AudioOutput>()> audio_output;
  // What the media-control worker does; without it no worker is started.
  std::shared_ptr<media_control::MediaOperations> media_operations;
  // The desktop dictated text is delivered to: its clipboard, its windows and
  // new key synthesizers (absent: a delivery is blocked and says why).
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Foreground> foreground;
  platform::KeySynthFactory make_key_synth;
  // The accessibility tree of other applications, where the selection and a
  // mode's context are read (absent: nothing is read from them).
  platform::UiAutomationFactory make_ui_automation;
  // The key sources the hotkeys listen on (keyboard hook, listeners, key
  // synthesis). Absent, or failing (logged): the hotkeys are registered but
  // no key reaches them.
  using HotkeySources = std::function<Result<hotkey::HookServices>()>;
  HotkeySources hotkey_sources;
  // New keyboard hooks for the diagnostics page's tests (none: no hook).
  hotkey::HookFactory make_diagnostic_hook;
  // The program's version: a pre-release part ("1.0.0-beta.5") makes a
  // pre-release build.
  std::string_view version = APP_VERSION;
  // Installs the services of optional and later subsystems (the overlay, the
  // sign-in) in the state right after it is built, before anything uses them.
  std::function<void(state::AppState& state)> install_services;
  // Called with each step's name as it begins (tests).
  std::function<void(std::string_view step)> trace;
  // The notification area; the start fails without one.
  std::shared_ptr<platform::Tray> tray;
  // The shell's icon settings (none on Linux).
  std::shared_ptr<platform::NotifyIconRegistry> icon_registry;
  // The clock of the main window's delayed size steps; none: the runtime's.
  std::shared_ptr<hotkey::Clock> size_clock;
  // The platform the permission report and the hotkey rules are for.
  std::string platform = "linux";
  // How long the start-up permission notice waits before it looks.
  std::chrono::milliseconds permission_notice_delay{1200};
  // The pre-release telemetry of this process; none: nothing is sent.
  std::shared_ptr<account::beta_telemetry::Telemetry> telemetry;
  // Where the telemetry loops, the update schedule and the overlay wait, and
  // the overlay's clock; none: real time.
  std::shared_ptr<async::Waits> waits;
};

// What the steps share (the application, the options, the state once built).
struct Startup;

struct StartupStep {
  std::string_view name;
  // A failure is fatal; the step logs everything else itself.
  Status (*run)(Startup& startup);
};

// The steps in order.
std::span<const StartupStep> startup_steps();

// Runs every step in order; the first fatal failure is returned.
Status setup(platform::WindowHost& app, const StartupOptions& options);

// The start-up permission notice: after the delay, refreshes the tray and,
// when something is missing (and onboarding is complete with dictation on),
// shows the notice as a desktop notification. Runs on the runtime.
void spawn_startup_permission_notice(platform::AppHandle app, std::string platform,
                                     std::chrono::milliseconds delay);

}  // namespace dikto::app
