#pragma once
// The one application state. The start-up routine builds it once with
// AppState::create and registers it with the framework; every command, task
// and thread then reaches it through the application handle (app_state()).
// Members are reached directly: take the narrowest member you need, and keep
// your own handle of a shared member when you outlive the caller.
//
// Settings: lock, copy, unlock before acting on the copy:
//   const config::AppConfig settings = config::clone_app_config(state.config->lock_blocking()->config);
// and every change goes through config::save_config under the lock.
//
// A subsystem adds its members here, in the order of the state's member table,
// with their initial values in AppState::create; a later or optional
// subsystem that others call gets a ServiceSlot (see `overlay`).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/capture.hpp"
#include "config/store.hpp"
#include "core/async/mutex.hpp"
#include "core/async/waits.hpp"
#include "core/result.hpp"
#include "media_control/worker.hpp"
#include "platform/audio_devices.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground.hpp"
#include "platform/keyboard.hpp"
#include "platform/process_launcher.hpp"
#include "platform/system_info.hpp"
#include "platform/ui_automation.hpp"
#include "platform/window_host.hpp"
#include "state/delivery_records.hpp"
#include "state/dictation.hpp"
#include "state/overlay.hpp"
#include "state/polish_capture.hpp"
#include "state/review_records.hpp"
#include "state/service_slot.hpp"
#include "state/session_records.hpp"
#include "state/sign_in.hpp"
#include "state/sync.hpp"
#include "state/tray.hpp"
#include "stt/lifecycle.hpp"

namespace dikto::diagnostics::app_log {
class AppLogger;
}

namespace dikto::state {

// What AppState::create is built on besides the application handle. app/
// gives the real services; tests give sim ones and a temporary folder.
struct AppStateOptions {
  // The configuration folder: config.json, data.db, the recordings.
  std::filesystem::path config_dir;
  // The per-user local data folder of models and engine runtimes; empty: none.
  std::filesystem::path local_data_dir;
  // How the local engine servers are started, and what the system says of
  // the machine and of who listens on their port; without a launcher no
  // server can start, without system facts nothing is checked against them.
  std::shared_ptr<platform::ProcessLauncher> process_launcher;
  std::shared_ptr<platform::SystemInfo> system_info;
  std::uint16_t local_engine_port = stt::lifecycle::kEnginePort;
  std::shared_ptr<platform::AudioDevices> audio_devices;
  std::shared_ptr<diagnostics::app_log::AppLogger> logger;
  // What the media-control worker does to other applications' media; without
  // it no worker is started.
  std::shared_ptr<media_control::MediaOperations> media_operations;
  // A pre-release build (a version such as "1.0.0-beta.5").
  bool prerelease = config::is_prerelease_build();
  // The desktop that text is delivered to.
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Foreground> foreground;
  platform::KeySynthFactory make_key_synth;
  // The accessibility tree context is read from (none: no context is read
  // from applications).
  platform::UiAutomationFactory make_ui_automation;
  // New keyboard hooks for the diagnostics page's tests, each on its own
  // connection (none: no hook can be made).
  std::function<std::unique_ptr<platform::KeyboardHook>()> make_diagnostic_hook;
  // The clock of the overlay's instants and the pauses of its tasks (none:
  // real time).
  std::shared_ptr<async::Waits> overlay_waits;
};

struct AppState {
  // Moves older versions' history into data.db (its failure is dropped),
  // loads the settings (an error ends construction with that error) and
  // builds every member at its initial value.
  static Result<std::shared_ptr<AppState>> create(platform::AppHandle app, AppStateOptions options);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Window lookup, event emission and framework services.
  platform::AppHandle app;
  // The settings and the path of config.json (the settings lock).
  std::shared_ptr<async::AsyncMutex<config::ConfigStore>> config;
  // The handle through which notifications are shown.
  platform::AppHandle notification_app;
  // The dictation state (Idle at start).
  std::shared_ptr<async::AsyncMutex<AudioState>> audio_state;
  // True while audio is being recorded; hotkey registrations keep a handle.
  std::shared_ptr<std::atomic<bool>> is_recording;
  // The microphone capture, built with the speech-detection preset of the
  // settings.
  std::shared_ptr<async::AsyncMutex<audio::capture::AudioCapture>> audio_capture;
  // The window that had the focus when the dictation started: where its text
  // goes.
  std::shared_ptr<async::AsyncMutex<std::optional<platform::WindowHandle>>> target_window;
  // The target application: its lower-cased executable file name, and the
  // full image path of that executable.
  std::shared_ptr<async::AsyncMutex<std::optional<std::string>>> target_app_name;
  std::shared_ptr<async::AsyncMutex<std::optional<std::string>>> target_app_label;
  // The instant of the hotkey press that starts the current dictation,
  // written by the press tasks and read by the dictation start.
  std::shared_ptr<async::AsyncMutex<std::optional<std::chrono::steady_clock::time_point>>> press_started_at;
  // When the current dictation started (the press, else the start itself),
  // and when its first microphone samples arrived.
  std::shared_ptr<async::AsyncMutex<std::optional<std::chrono::steady_clock::time_point>>> dictation_started_at;
  std::shared_ptr<async::AsyncMutex<std::optional<std::chrono::steady_clock::time_point>>> first_audio_at;
  // A stop that arrived while the state was still Starting; taken once
  // recording has begun.
  std::shared_ptr<std::atomic<bool>> stop_requested;
  // The local engine servers: running processes, model statuses, downloads.
  // Dropped with the state, it ends every server it started.
  std::shared_ptr<stt::lifecycle::LocalEngineState> local_engines;
  // The kind of the dictation being started: 0 plain, 1 voice edit.
  std::shared_ptr<async::AsyncMutex<std::uint8_t>> dictation_kind;
  // Cancellation of the running transcription and processing.
  std::shared_ptr<async::AsyncRwLock<CancellationToken>> processing_cancel;
  // The foreground application of the current dictation matches the
  // sensitive-application patterns.
  std::shared_ptr<std::atomic<bool>> target_is_sensitive;
  // Set by the Ask hotkey task before it starts a dictation; the start takes
  // it and marks the dictation as an Ask.
  std::shared_ptr<std::atomic<bool>> ask_requested;
  std::shared_ptr<std::atomic<bool>> ask_active;
  // The mode to return to after a mode was switched on automatically for an
  // application, and whether such a mode is in force; a mode chosen by hand
  // clears both.
  std::shared_ptr<Guarded<std::optional<std::string>>> auto_activate_restore_mode;
  std::shared_ptr<std::atomic<bool>> auto_activate_active;
  // The same pair for a command-mode dictation.
  std::shared_ptr<std::atomic<bool>> command_requested;
  std::shared_ptr<std::atomic<bool>> command_session;
  // The clipboard text read when the dictation started, when something reads it.
  std::shared_ptr<async::AsyncMutex<std::optional<std::string>>> clipboard_snapshot;
  // The background selection capture of the current dictation, and whether
  // none is outstanding.
  std::shared_ptr<async::AsyncMutex<std::optional<SelectionCaptureHandle>>> context_capture_task;
  std::shared_ptr<std::atomic<bool>> context_capture_done;
  // The last dictation's recording, for a second transcription.
  std::shared_ptr<async::AsyncMutex<std::optional<RecordedDictation>>> last_recording;
  // The text most recently delivered to the target application, and its
  // length in characters.
  std::shared_ptr<async::AsyncMutex<std::string>> last_delivered_text;
  std::shared_ptr<std::atomic<std::uint64_t>> last_text_len;
  // The close-to-tray notice was shown in this process.
  std::shared_ptr<std::atomic<bool>> close_notice_shown;
  // The answer of the permission report's last microphone listing (Linux):
  // -1 before any, else 0 (no input device) or 1.
  std::shared_ptr<std::atomic<int>> last_microphone_listing;
  // A text whose delivery failed and that retry_pending_injection can paste.
  std::shared_ptr<async::AsyncMutex<std::optional<PendingInjection>>> pending_injection;
  // A voice command's review notch is open on the overlay.
  std::shared_ptr<std::atomic<bool>> command_notch_open;

  // --- the overlay pill (each member its own atomic or short-held lock) ---
  // The clock of the instants below and of the overlay tasks' pauses.
  std::shared_ptr<async::Waits> overlay_waits;
  // The size tier (an OverlaySize), exchanged by resize_overlay.
  std::shared_ptr<std::atomic<std::uint8_t>> overlay_size;
  // The placement has put the window at its anchor and on top since the last
  // show; every show clears it so that the next placement asserts again.
  std::shared_ptr<std::atomic<bool>> overlay_position_stale;
  // The pill's screen rectangle (all zero: no pill), for the hover tracker.
  std::shared_ptr<Guarded<PillRect>> pill_rect;
  // The pill's menu is open, and its rectangle.
  std::shared_ptr<std::atomic<bool>> overlay_menu_open;
  std::shared_ptr<Guarded<std::optional<CanvasRect>>> overlay_menu_rect;
  // Until these instants click-through stays off (after a move or a tier
  // change) and cursor tracking pauses (after a move or a window resize).
  std::shared_ptr<Guarded<std::optional<OverlayInstant>>> overlay_hover_hold_until;
  std::shared_ptr<Guarded<std::optional<OverlayInstant>>> overlay_layout_settle_until;
  // The anchor of the last move (none: the next placement moves).
  std::shared_ptr<Guarded<std::optional<ScreenPoint>>> last_anchor;
  // The placement settings as last read, for when the settings are locked.
  std::shared_ptr<Guarded<OverlayPlacement>> overlay_placement;
  // The origin of the monitor of the last placement (none: not placed yet).
  std::shared_ptr<Guarded<std::optional<ScreenPoint>>> last_monitor;
  // An idle peek is showing, its generation (bumped by every start and end)
  // and when it started.
  std::shared_ptr<std::atomic<bool>> peek_active;
  std::shared_ptr<std::atomic<std::uint64_t>> peek_generation;
  std::shared_ptr<Guarded<std::optional<OverlayInstant>>> peek_started_at;
  // Bumped by every recovery request; a run that finds a newer value stops.
  std::shared_ptr<std::atomic<std::uint64_t>> recovery_generation;
  // The monitor layout's fingerprint as last seen by the recovery.
  std::shared_ptr<Guarded<std::uint64_t>> monitor_fingerprint;
  // The overlay page's last heartbeat (none: none yet).
  std::shared_ptr<Guarded<std::optional<OverlayInstant>>> last_heartbeat_at;
  // The overlay page reported ready, or the start-up fallback showed it.
  std::shared_ptr<std::atomic<bool>> overlay_frontend_ready;
  // Since when the page reports its pill element missing (none: present).
  std::shared_ptr<Guarded<std::optional<OverlayInstant>>> pill_presence_at;
  // The state most recently set (none before the first), and the lock that
  // keeps one setter at a time from remembering a state to sending it, so that
  // the state remembered is the last one the pages received.
  std::shared_ptr<Guarded<std::optional<OverlayState>>> last_overlay_state;
  std::shared_ptr<std::mutex> overlay_state_order;
  // The recovery's page reloads: the last attempt, the count in the current
  // hour, and when that hour began.
  std::shared_ptr<Guarded<std::optional<OverlayInstant>>> recovery_last_at;
  std::shared_ptr<std::atomic<std::uint32_t>> recovery_reloads;
  std::shared_ptr<Guarded<OverlayInstant>> recovery_window_start;
  // The setting onboarding_complete as last read, for when the settings are
  // locked.
  std::shared_ptr<std::atomic<bool>> onboarding_complete;
  // The conversation the review notch shows.
  std::shared_ptr<async::AsyncMutex<std::optional<CommandReview>>> command_review;
  // A clipboard text the next dictation places into its message.
  std::shared_ptr<async::AsyncMutex<std::optional<PendingClipboardInsert>>> pending_clipboard_insert;
  // The text selected in the target application when the dictation started.
  std::shared_ptr<async::AsyncMutex<std::optional<std::string>>> captured_selection;
  // The last foreground application that was not this program.
  std::shared_ptr<Guarded<std::optional<ExternalForegroundCache>>> external_foreground;
  // The address last read from a browser window.
  std::shared_ptr<Guarded<BrowserUrlCache>> browser_url;
  // The queue to the media-control thread, which pauses and quiets other
  // applications while the user dictates.
  std::shared_ptr<media_control::MediaControlWorker> media_worker;
  // The media pause requested at dictation start, until its resume is queued.
  std::shared_ptr<Guarded<std::optional<MediaPauseGuard>>> media_pause_guard;
  // The sync run state and run lock.
  std::shared_ptr<SyncState> sync;
  // The browser sign-in waiting for its code.
  std::shared_ptr<AccountState> account;

  // The desktop that text is delivered to: its clipboard, its windows, and
  // new key synthesizers.
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Foreground> foreground;
  platform::KeySynthFactory make_key_synth;
  // The accessibility tree of other applications' windows.
  platform::UiAutomationFactory make_ui_automation;
  // What the diagnostics page's tests use: the system's facts, short tools
  // run to their end, and new keyboard hooks (see AppStateOptions).
  std::shared_ptr<platform::SystemInfo> system_info;
  std::shared_ptr<platform::ProcessLauncher> process_launcher;
  std::function<std::unique_ptr<platform::KeyboardHook>()> make_diagnostic_hook;

  // Where this process keeps its files (data.db: history::open_db(config_dir)).
  std::filesystem::path config_dir;
  // Where local models and engine runtimes are installed; empty: nowhere.
  std::filesystem::path local_data_dir;
  // The logger the settings reconfigure.
  std::shared_ptr<diagnostics::app_log::AppLogger> logger;
  bool prerelease = false;

  // The overlay pill, when one is installed, and where its diagnostics go.
  ServiceSlot<OverlayService> overlay;
  ServiceSlot<ProbeSink> overlay_probe;
  // The dictation session (start, stop, cancel), and the processing task a
  // finished recording is handed to.
  ServiceSlot<DictationService> dictation;
  ServiceSlot<ProcessingService> processing;
  // Sign-in links from a second start or the deep-link event.
  ServiceSlot<SignInLinks> sign_in;
  // The tray icon, once the shell has built it.
  ServiceSlot<TrayService> tray;
  // Where language-model polishes are captured for diagnosis, when installed.
  ServiceSlot<PolishCaptureSink> polish_capture;

 private:
  explicit AppState(platform::AppHandle handle);
};

// The state registered with the application. Before the start-up routine has
// registered it, the process ends with a message naming AppState (a
// programming error).
std::shared_ptr<AppState> app_state(platform::AppHandle app);

}  // namespace dikto::state
