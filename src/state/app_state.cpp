/*
 * Builds the one application state and hands back the registered instance. AppState::create first
 * moves legacy history and loads the settings. It then builds every shared member at its starting
 * value, seeding some from a copy of the settings, and moves the injected platform services in
 * from the options. The settings lock is held only while the copy is taken, and again during the
 * one-time snippet move; the members are built from the copy, not from the store. app_state()
 * returns the instance registered with the framework under the application handle.
 */
#include "state/app_state.hpp"

#include "audio/vad.hpp"
#include "config/app_config.hpp"
#include "core/log.hpp"
#include "history/legacy_migration.hpp"
#include "history/snippets.hpp"

namespace dikto::state {

// The constructor is private, so only create builds an AppState; both handles start as the same
// application handle, and every other member is filled in by create.
AppState::AppState(platform::AppHandle handle) : app(handle), notification_app(handle) {}

Result<std::shared_ptr<AppState>> AppState::create(platform::AppHandle app, AppStateOptions options) {
  // Older versions' history moves into data.db first; a failed move never
  // stops the start (the next start tries again).
  (void)history::migrate_legacy_history(options.config_dir);
  // A load error returns at once, before any member or media worker exists; the history move above
  // has already run by then.
  auto loaded = config::load_config(options.config_dir, options.prerelease);
  if (!loaded) return std::unexpected(loaded.error());

  // Plain new rather than make_shared, because make_shared cannot reach the private constructor.
  std::shared_ptr<AppState> state(new AppState(app));
  state->config = std::make_shared<async::AsyncMutex<config::ConfigStore>>(std::move(*loaded));
  // The lock guard is a temporary that lives only until this statement ends, so the copy is taken
  // under the lock and everything below reads the unlocked copy.
  config::AppConfig settings = config::clone_app_config(state->config->lock_blocking()->config);
  // Snippets kept in the settings by older versions move into data.db once;
  // the settings lose them only after every one is stored.
  if (auto moved = history::migrate_snippets_from_config(options.config_dir, settings.snippets); moved && *moved) {
    // Entered only when the move succeeded and reported true; a failed or empty move changes
    // nothing. The save's result is dropped, so if it fails the snippets stay in config.json.
    auto store = state->config->lock_blocking();
    config::AppConfig emptied = config::clone_app_config(store->config);
    emptied.snippets.clear();
    (void)config::save_config(*store, std::move(emptied), options.prerelease);
    // The local copy is emptied too, so no member built below sees the snippets that moved to
    // data.db.
    settings.snippets.clear();
  }

  // The capture takes the injected device list and the speech-detection parameters of the preset
  // in the settings copy.
  state->audio_capture = std::make_shared<async::AsyncMutex<audio::capture::AudioCapture>>(
      std::move(options.audio_devices), audio::vad::params_for_preset(settings.stt_config.vad_preset));
  state->audio_state = std::make_shared<async::AsyncMutex<AudioState>>(AudioState::Idle);
  state->is_recording = std::make_shared<std::atomic<bool>>(false);
  state->press_started_at =
      std::make_shared<async::AsyncMutex<std::optional<std::chrono::steady_clock::time_point>>>();
  state->target_window = std::make_shared<async::AsyncMutex<std::optional<platform::WindowHandle>>>();
  state->target_app_name = std::make_shared<async::AsyncMutex<std::optional<std::string>>>();
  state->target_app_label = std::make_shared<async::AsyncMutex<std::optional<std::string>>>();
  state->dictation_started_at =
      std::make_shared<async::AsyncMutex<std::optional<std::chrono::steady_clock::time_point>>>();
  state->first_audio_at = std::make_shared<async::AsyncMutex<std::optional<std::chrono::steady_clock::time_point>>>();
  state->stop_requested = std::make_shared<std::atomic<bool>>(false);
  state->system_info = options.system_info;
  state->process_launcher = options.process_launcher;
  state->make_diagnostic_hook = std::move(options.make_diagnostic_hook);
  state->local_engines = std::make_shared<stt::lifecycle::LocalEngineState>(
      stt::lifecycle::EngineEnvironment{.data_dir = options.local_data_dir,
                                        .launcher = std::move(options.process_launcher),
                                        .system = std::move(options.system_info),
                                        .port = options.local_engine_port});
  state->dictation_kind = std::make_shared<async::AsyncMutex<std::uint8_t>>(std::uint8_t{0});
  state->processing_cancel = std::make_shared<async::AsyncRwLock<CancellationToken>>();
  state->ask_requested = std::make_shared<std::atomic<bool>>(false);
  state->target_is_sensitive = std::make_shared<std::atomic<bool>>(false);
  state->ask_active = std::make_shared<std::atomic<bool>>(false);
  state->auto_activate_restore_mode = std::make_shared<Guarded<std::optional<std::string>>>();
  state->auto_activate_active = std::make_shared<std::atomic<bool>>(false);
  state->command_requested = std::make_shared<std::atomic<bool>>(false);
  state->command_session = std::make_shared<std::atomic<bool>>(false);
  state->clipboard_snapshot = std::make_shared<async::AsyncMutex<std::optional<std::string>>>();
  state->context_capture_task = std::make_shared<async::AsyncMutex<std::optional<SelectionCaptureHandle>>>();
  // True at start because no selection capture is outstanding yet.
  state->context_capture_done = std::make_shared<std::atomic<bool>>(true);
  state->last_recording = std::make_shared<async::AsyncMutex<std::optional<RecordedDictation>>>();
  state->last_delivered_text = std::make_shared<async::AsyncMutex<std::string>>();
  state->last_text_len = std::make_shared<std::atomic<std::uint64_t>>(0);
  state->close_notice_shown = std::make_shared<std::atomic<bool>>(false);
  // -1 marks that no microphone listing has been taken yet.
  state->last_microphone_listing = std::make_shared<std::atomic<int>>(-1);
  state->pending_injection = std::make_shared<async::AsyncMutex<std::optional<PendingInjection>>>();
  state->command_notch_open = std::make_shared<std::atomic<bool>>(false);
  // An injected clock, such as a test's, takes precedence; otherwise the shared real-time waits
  // are used.
  state->overlay_waits = options.overlay_waits ? std::move(options.overlay_waits) : async::shared_real_waits();
  state->overlay_size = std::make_shared<std::atomic<std::uint8_t>>(std::uint8_t{0});
  state->overlay_position_stale = std::make_shared<std::atomic<bool>>(false);
  state->pill_rect = std::make_shared<Guarded<PillRect>>();
  state->overlay_menu_open = std::make_shared<std::atomic<bool>>(false);
  state->overlay_menu_rect = std::make_shared<Guarded<std::optional<CanvasRect>>>();
  state->overlay_hover_hold_until = std::make_shared<Guarded<std::optional<OverlayInstant>>>();
  state->overlay_layout_settle_until = std::make_shared<Guarded<std::optional<OverlayInstant>>>();
  state->last_anchor = std::make_shared<Guarded<std::optional<ScreenPoint>>>();
  state->overlay_placement = std::make_shared<Guarded<OverlayPlacement>>();
  // Seeded from the settings copy so the placement can be read while the settings are locked.
  state->overlay_placement->value = {.overlay_offset_x = settings.overlay_offset_x,
                                     .overlay_offset_y = settings.overlay_offset_y,
                                     .overlay_position = settings.overlay_position};
  state->last_monitor = std::make_shared<Guarded<std::optional<ScreenPoint>>>();
  state->peek_active = std::make_shared<std::atomic<bool>>(false);
  state->peek_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  state->peek_started_at = std::make_shared<Guarded<std::optional<OverlayInstant>>>();
  state->recovery_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  state->monitor_fingerprint = std::make_shared<Guarded<std::uint64_t>>();
  state->last_heartbeat_at = std::make_shared<Guarded<std::optional<OverlayInstant>>>();
  state->overlay_frontend_ready = std::make_shared<std::atomic<bool>>(false);
  state->pill_presence_at = std::make_shared<Guarded<std::optional<OverlayInstant>>>();
  state->last_overlay_state = std::make_shared<Guarded<std::optional<OverlayState>>>();
  state->overlay_state_order = std::make_shared<std::mutex>();
  state->recovery_last_at = std::make_shared<Guarded<std::optional<OverlayInstant>>>();
  state->recovery_reloads = std::make_shared<std::atomic<std::uint32_t>>(0);
  state->recovery_window_start = std::make_shared<Guarded<OverlayInstant>>();
  state->recovery_window_start->value = state->overlay_waits->now_ms();
  state->onboarding_complete = std::make_shared<std::atomic<bool>>(settings.onboarding_complete);
  state->command_review = std::make_shared<async::AsyncMutex<std::optional<CommandReview>>>();
  state->pending_clipboard_insert = std::make_shared<async::AsyncMutex<std::optional<PendingClipboardInsert>>>();
  state->captured_selection = std::make_shared<async::AsyncMutex<std::optional<std::string>>>();
  state->external_foreground = std::make_shared<Guarded<std::optional<ExternalForegroundCache>>>();
  state->browser_url = std::make_shared<Guarded<BrowserUrlCache>>();
  if (options.media_operations) {
    auto worker = media_control::spawn_worker(std::move(options.media_operations), options.config_dir);
    if (worker) {
      state->media_worker = std::make_shared<media_control::MediaControlWorker>(std::move(*worker));
    } else {
      log::warn("dikto_voice", "Media control is off: {}", worker.error());
    }
  }
  state->media_pause_guard = std::make_shared<Guarded<std::optional<MediaPauseGuard>>>();
  state->sync = std::make_shared<SyncState>();
  state->account = std::make_shared<AccountState>();
  state->clipboard = std::move(options.clipboard);
  state->foreground = std::move(options.foreground);
  state->make_key_synth = std::move(options.make_key_synth);
  state->make_ui_automation = std::move(options.make_ui_automation);
  state->config_dir = std::move(options.config_dir);
  state->local_data_dir = std::move(options.local_data_dir);
  state->logger = std::move(options.logger);
  state->prerelease = options.prerelease;
  return state;
}

// Returns the instance the start-up routine registered, so every caller reaches the same state
// through its application handle.
std::shared_ptr<AppState> app_state(platform::AppHandle app) { return app->state<AppState>(); }

}  // namespace dikto::state
