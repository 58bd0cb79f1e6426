/*
 * Runs the application's start-up as a fixed table of named steps over one shared Startup record.
 * setup() runs the steps of kSteps in order, stops at the first failing status, and times each
 * step for the latency trace. The first step builds the AppState and installs its processing,
 * polish-capture, overlay and dictation services. Later steps read settings from that state, hand
 * it and other objects to the window host, spawn tasks on the host's runtime, and end with the
 * overlay. Recording saves and prunes run on a FinishedOnExit that the host manages, and the
 * hotkey engine's lifetime is tied to a managed HotkeysInstalled.
 */
#include "app/startup.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "account/beta_telemetry.hpp"
#include "account/updates.hpp"
#include "app/polish_capture_sink.hpp"
#include "app/window_events.hpp"
#include "app/tray.hpp"
#include "audio/playback.hpp"
#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timer.hpp"
#include "core/log.hpp"
#include "diagnostics/app_log.hpp"
#include "diagnostics/latency_trace.hpp"
#include "history/history_store.hpp"
#include "llm/clients.hpp"
#include "history/recording.hpp"
#include "hotkey/actions/registrations.hpp"
#include "hotkey/engine.hpp"
#include "hotkey/hook_runtime.hpp"
#include "media_control/worker.hpp"
#include "modes/auto_activation_task.hpp"
#include "overlay/window_integration.hpp"
#include "modes/decision/questions.hpp"
#include "modes/decision/post_stt.hpp"
#include "overlay/overlay_core.hpp"
#include "platform/deep_links.hpp"
#include "platform/notification.hpp"
#include "shell/app_icon.hpp"
#include "shell/permission_status.hpp"
#include "shell/window_min_size.hpp"
#include "session/dictation_session.hpp"
#include "processing/process_dictation.hpp"
#include "state/app_state.hpp"
#include "state/tray.hpp"
#include "stt/clients/register.hpp"
#include "stt/models.hpp"
#include "sync/cycle.hpp"
#include "stt/sensevoice/local_provider.hpp"

namespace dikto::app {

// Threads of short background work (the recording prune and saves) that run
// detached from their starter; the application waits for the running ones
// when it goes, so a recording being written is finished first.
class FinishedOnExit {
 public:
  FinishedOnExit() = default;
  FinishedOnExit(const FinishedOnExit&) = delete;
  FinishedOnExit& operator=(const FinishedOnExit&) = delete;
  // Blocks the destroying thread until every spawned body has returned; a body that never returns
  // keeps this destructor waiting.
  ~FinishedOnExit() {
    std::unique_lock lock(running_->mu);
    running_->idle.wait(lock, [this] { return running_->count == 0; });
  }
  // The count is raised before the thread exists, so the destructor can never see zero between
  // spawn() and the body's start.
  void spawn(std::function<void()> body) {
    {
      std::lock_guard lock(running_->mu);
      ++running_->count;
    }
    // Each thread holds its own copy of the shared Running, so the mutex it still holds while
    // notifying outlives this object even when the destructor returns as the last body ends.
    std::thread([running = running_, body = std::move(body)] {
      body();
      std::lock_guard lock(running->mu);
      // The decrement and the notify happen under the lock, so the waiting destructor cannot miss
      // the wake-up.
      --running->count;
      running->idle.notify_all();
    }).detach();
  }

 private:
  struct Running {
    std::mutex mu;
    std::condition_variable idle;
    std::size_t count = 0;
  };
  // Shared, so that each detached thread keeps it alive on its own.
  std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

// What the steps share.
struct Startup {
  // A plain reference: a Startup exists only for a single setup() call.
  platform::WindowHost& app;
  const StartupOptions& options;
  // Null until the state step; every later step dereferences it, so that step must stay first.
  std::shared_ptr<state::AppState> state;
  // What the dictation session, its watchdog and its watchers use.
  session::ServicesPtr session_services;
  // Created with the record and handed to the host in build_state, where recording saves are
  // spawned on it.
  std::shared_ptr<FinishedOnExit> background = std::make_shared<FinishedOnExit>();
};

namespace {

// Lock the settings, copy them, unlock.
config::AppConfig settings_of(const Startup& s) {
  // The lock is held only for the copy, so a step never keeps it while doing its work.
  return config::clone_app_config(s.state->config->lock_blocking()->config);
}

// Calls the overlay when one is installed.
template <class F>
void with_overlay(const Startup& s, F&& call) {
  // When no overlay service is installed, each overlay step does nothing.
  if (auto overlay = s.state->overlay.get()) call(*overlay);
}

void warn_on_failure(const Status& status, std::string_view what) {
  // The caller's text is a prefix ending in ": ", and the error follows it directly.
  if (!status) log::warn(kTarget, "{}{}", what, status.error());
}

// Interface sounds on the default output, opened when a sound first plays.
std::function<Status(std::string_view, audio::playback::OnFinished)> sound_player(Startup& s) {
  // Without an output factory the player is an empty function, and the session services carry that
  // empty function.
  if (!s.options.audio_output) return {};
  struct Player {
    std::mutex mu;
    std::optional<audio::playback::SoundHost> host;
  };
  // One Player is shared by every call of the returned function; its mutex serialises the lazy
  // creation of the host and each play.
  auto player = std::make_shared<Player>();
  return [player, app = platform::AppHandle(s.app), make_output = s.options.audio_output](
             std::string_view name, audio::playback::OnFinished on_finished) -> Status {
    std::lock_guard lock(player->mu);
    // The host is created on the first play only, from a fresh output of the factory, and reused
    // for later plays.
    if (!player->host) player->host = audio::playback::make_sound_host(*app, make_output());
    return audio::playback::play_sound(*player->host, name, std::move(on_finished));
  };
}

// The dictation session behind the hotkeys and commands, unless a service
// was installed beside the state already.
void install_dictation_session(Startup& s) {
  // The services are built and filled even when a session already exists, because later steps
  // (watchdog, microphone watcher, escape callback) use s.session_services.
  auto services = session::default_session_services(*s.state);
  services->play_sound = sound_player(s);
  // A weak pointer, so the services held inside the state do not keep the state alive.
  services->refresh_tray = [weak = std::weak_ptr<state::AppState>(s.state)](bool enabled, state::AudioState audio) {
    if (auto state = weak.lock()) state::refresh_tray(*state, enabled, audio);
  };
  services->reset_hotkeys = [](bool apply_deferred) {
    hotkey::reset_dictation_registrations();
    // Deferred registrations are applied only when asked for and while the engine's host reports
    // no armed win mask.
    if (apply_deferred && !hotkey::engine().host().win_mask_armed()) hotkey::apply_deferred_registrations();
  };
  s.session_services = services;
  // An existing session, from install_services or a test, is kept rather than replaced.
  if (s.state->dictation.get()) return;
  s.state->dictation.install(std::make_shared<session::DictationSession>(s.state, s.session_services));
}

// The local engine of a transcription: the state's engine servers, started
// on the application's runtime when the model's is not running.
void register_local_engines(stt::ProviderFactory& factory, const std::filesystem::path& data_dir) {
  // The factory's local-engine callbacks resolve model paths and the installed check under
  // data_dir; providers share the state's engine servers and the host runtime.
  factory.register_local_engine(stt::LocalEngine{
      .model_path = [data_dir](std::string_view id) -> Result<std::filesystem::path> {
        const stt::models::LocalModelInfo* info = stt::models::find_local_model(id);
        // An unknown model id fails before any path is built.
        if (info == nullptr) return fail("Local model manifest not found");
        return stt::models::model_path(data_dir, id, *info);
      },
      .is_model_installed = [data_dir](std::string_view id) { return stt::models::is_model_installed(data_dir, id); },
      .make_provider = [](state::AppState& app, std::filesystem::path model_path, std::string model_id,
                          std::optional<CancellationToken> cancel) -> std::unique_ptr<stt::SttProvider> {
        // Each provider gets the state's local engines, the runtime, the model path and id, and
        // the optional cancellation token.
        return std::make_unique<stt::sensevoice::LocalSttProvider>(app.local_engines, app.app->runtime(),
                                                                    std::move(model_path), std::move(model_id),
                                                                    std::move(cancel));
      },
  });
}

Status build_state(Startup& s) {
  // A missing configuration folder stops start-up here, before any other step, since all of them
  // need the state.
  if (!s.options.config_dir) return std::unexpected(s.options.config_dir.error());
  // The device backend is created once, here, when a factory was given; otherwise the state gets
  // none.
  auto devices = s.options.audio_devices ? s.options.audio_devices() : nullptr;
  auto built = state::AppState::create(s.app, {.config_dir = *s.options.config_dir,
                                               .local_data_dir = s.options.local_data_dir,
                                               .process_launcher = s.options.process_launcher,
                                               .system_info = s.options.system_info,
                                               .local_engine_port = s.options.local_engine_port,
                                               .audio_devices = std::move(devices),
                                               .logger = s.options.logger,
                                               .media_operations = s.options.media_operations,
                                               .prerelease = config::is_prerelease_version(s.options.version),
                                               .clipboard = s.options.clipboard,
                                               .foreground = s.options.foreground,
                                               .make_key_synth = s.options.make_key_synth,
                                               .make_ui_automation = s.options.make_ui_automation,
                                               .make_diagnostic_hook = s.options.make_diagnostic_hook,
                                               .overlay_waits = s.options.waits,
                                               .process_table = s.options.process_table});
  // A creation error is returned as it is and ends setup.
  if (!built) return std::unexpected(built.error());
  s.state = std::move(*built);
  // A finished recording is handed to the processing task, which transcribes
  // it with the cloud clients or a local engine.
  auto factory = std::make_shared<stt::ProviderFactory>();
  // Cloud clients and local engines are registered in one factory, which then moves into the
  // processing dependencies.
  stt::clients::register_cloud_clients(*factory);
  register_local_engines(*factory, s.state->local_data_dir);
  processing::ProcessingDeps deps = processing::default_processing_deps(std::move(factory), s.state->local_data_dir);
  deps.release_stuck_modifiers = [] { hotkey::release_stuck_modifiers(); };
  deps.llm = std::make_shared<llm::LlmClients>(llm::llm_transport(s.app.runtime()));
  // The fidelity check and the post-transcription decision each capture their own transport on the
  // host runtime and move their arguments through unchanged.
  deps.fidelity_check = [transport = modes::decision::typesafe::decide_transport(s.app.runtime())](
                            config::AppConfig settings, bool sensitive, std::string language, std::string original,
                            std::string polished) {
    return modes::decision::questions::fidelity_check(transport, std::move(settings), sensitive, std::move(language),
                                                      std::move(original), std::move(polished));
  };
  deps.decide_post_stt = [transport = modes::decision::typesafe::decide_transport(s.app.runtime())](
                              config::AppConfig settings, modes::decision::typesafe::PostSttInput input,
                              CancellationToken cancel) {
    return modes::decision::typesafe::decide_post_stt(transport, std::move(settings), std::move(input),
                                                      std::move(cancel));
  };
  // The host holds the background threads too, so they outlive setup(). Their destructor, and its
  // wait, comes only once the host and the save closure below let go of them.
  s.app.manage(s.background);
  // Each save runs on its own detached thread, counted by FinishedOnExit.
  deps.save_recording = [background = s.background](history::recording::SaveJob job) {
    background->spawn([job = std::move(job)]() mutable {
      history::recording::history_recording_save_thread(std::move(job));
    });
  };
  // The task refreshes the tray once the dictation is over (Idle).
  deps.refresh_tray = [weak = std::weak_ptr<state::AppState>(s.state)](bool enabled) {
    // The audio state is read when the refresh runs, not when the closure is made.
    if (auto state = weak.lock()) state::refresh_tray(*state, enabled, state::audio_state_now(*state));
  };
  s.state->processing.install(std::make_shared<processing::ProcessingTask>(s.state, std::move(deps)));
  s.state->polish_capture.install(make_polish_capture_sink(s.state->config_dir));
  s.state->overlay_probe.install(std::make_shared<overlay::OverlayProbe>(s.app));
  // The overlay pill (a test may install another in its place below).
  s.state->overlay.install(std::make_shared<overlay::OverlayCore>(s.state));
  // install_services runs after the built-in services and before the dictation session, so a
  // session it installs is kept.
  if (s.options.install_services) s.options.install_services(*s.state);
  install_dictation_session(s);
  return ok();
}

Status apply_logging(Startup& s) {
  // Applies the stored logging settings to the logger given at start; with no logger this does
  // nothing.
  if (s.state->logger) s.state->logger->reconfigure(settings_of(s).logging);
  return ok();
}

Status apply_autostart(Startup& s) {
  sync_autostart(s.app, settings_of(s).auto_start);
  return ok();
}

Status main_window_icon(Startup& s) {
  auto main = s.app.window(platform::kMainWindow);
  // A missing main window is not an error; the step then does nothing.
  if (!main) return ok();
  // A failure to set the icon only warns, and start-up goes on.
  warn_on_failure(main->set_icon(shell::kAppIconSize, shell::kAppIconSize, shell::app_icon_rgba()),
                  "Failed to set main window icon: ");
  return ok();
}

Status show_or_keep_main_hidden(Startup& s) {
  auto main = s.app.window(platform::kMainWindow);
  if (!main) return ok();
  const config::AppConfig settings = settings_of(s);
  // A clock from the options takes precedence over the host runtime's clock.
  auto rules = std::make_shared<shell::WindowSizeRules>(s.options.size_clock ? s.options.size_clock
                                                                             : shell::runtime_clock(s.app));
  s.app.manage(rules);
  // The start-time minimum size comes from the stored width and height and is applied whether or
  // not the window is then shown.
  rules->apply_min_size_at_start(s.app, *main, settings.window_width, settings.window_height);
  if (settings.start_in_focus) {
    // Show and focus failures end start-up, unlike the icon failure; the main minimum size is set
    // between them, once the window is visible.
    if (Status shown = main->show(); !shown) return shown;
    rules->set_main_min_size(*main);
    if (Status focused = main->set_focus(); !focused) return focused;
    log::info(kTarget, "Window shown and focused on startup");
    return ok();
  }
  // A background start plays a sound only when notification sounds are on and an output factory
  // exists; it opens its own sound host, apart from the session's player.
  if (settings.notifications.sound_enabled && s.options.audio_output) {
    const auto host = audio::playback::make_sound_host(s.app, s.options.audio_output());
    warn_on_failure(audio::playback::play_sound(host, "started-in-background"),
                    "Failed to play background start sound: ");
  }
  log::info(kTarget, "App started in background (minimized to tray)");
  return ok();
}

Status register_state(Startup& s) {
  // From here the host manages the state, so code that looks it up by type, such as the delayed
  // permission notice's try_state, finds it.
  s.app.manage(s.state);
  return ok();
}

// Pre-release builds send their warnings, errors and log bundles.
Status start_beta_telemetry(Startup& s) {
  // Without a telemetry object this step does nothing.
  if (!s.options.telemetry) return ok();
  account::beta_telemetry::start(
      s.app, {.telemetry = s.options.telemetry,
              .waits = s.options.waits ? s.options.waits : async::shared_real_waits(),
              .log_text = [] { return diagnostics::app_log::get_log_text(); }});
  return ok();
}

// Media that an earlier run left paused or quiet are put back on the worker's
// thread. The queue is empty at start-up, so the send cannot find it full.
Status restore_media(Startup& s) {
  // Without a media worker nothing is restored.
  if (s.state->media_worker) (void)media_control::request_restore_at_startup(*s.state->media_worker);
  return ok();
}

// Tests and runs from a chosen folder (DIKTO_CONFIG_DIR) get no permission
// notice and no scheduled update checks.
bool runs_from_chosen_folder() { return std::getenv("DIKTO_CONFIG_DIR") != nullptr; }

Status permission_notice(Startup& s) {
  // The notice is only scheduled here; it fires on the runtime after the configured delay.
  if (!runs_from_chosen_folder()) {
    spawn_startup_permission_notice(s.app, s.options.platform, s.options.permission_notice_delay);
  }
  return ok();
}

// A pre-release build moves an unlocked Stable channel to Beta, saving under
// the settings lock; the only save of the start-up.
Status default_beta_channel(Startup& s) {
  // Release builds never touch the channel.
  if (!config::is_prerelease_version(s.options.version)) return ok();
  auto store = s.state->config->lock_blocking();
  // A locked channel, or any channel other than Stable, is left as it is; for example, Beta stays
  // Beta and a locked Stable stays Stable.
  if (store->config.update_channel_locked || store->config.update_channel != config::UpdateChannel::stable) {
    return ok();
  }
  // The lock is held across the save, so no other writer can change the settings between the check
  // and the write.
  config::AppConfig next = config::clone_app_config(store->config);
  next.update_channel = config::UpdateChannel::beta;
  // A failed save only warns, and start-up continues.
  if (Status saved = config::save_config(*store, std::move(next), /*prerelease=*/true); !saved) {
    log::warn(kTarget, "Failed to set default beta update channel: {}", saved.error());
  } else {
    log::info(kTarget, "Update channel set to Beta (pre-release build)");
  }
  return ok();
}

// A pending update that this version has reached is forgotten.
Status clear_stale_update(Startup& s) {
  account::updates::clear_stale_pending_update(s.app, s.options.version);
  return ok();
}

// Opens the database on this thread only when a retention is set.
Status prune_history(Startup& s) {
  history::prune_history_at_startup(s.state->config_dir, settings_of(s).privacy.history_retention_days);
  return ok();
}

// Whatever the retentions are, on a thread of its own.
Status prune_recordings(Startup& s) {
  // The retentions are copied out of the settings before the thread starts, so the thread does not
  // need the settings.
  const config::PrivacyConfig privacy = settings_of(s).privacy;
  // Uses the same FinishedOnExit as recording saves, so a prune in progress is also waited for
  // when the application ends.
  s.background->spawn([dir = s.state->config_dir, recording_days = privacy.recording_retention_days,
                       history_days = privacy.history_retention_days] {
    history::recording::history_recording_prune_thread(dir, recording_days, history_days);
  });
  return ok();
}

Status place_overlay(Startup& s) {
  with_overlay(s, [](state::OverlayService& o) {
    warn_on_failure(o.update_overlay_position(false), "Failed to set initial overlay position: ");
  });
  return ok();
}

Status prepare_overlay_window(Startup& s) {
  auto overlay = s.app.window(platform::kOverlayWindow);
  if (!overlay) return ok();
  // A fully transparent background; a failure is logged only at debug level.
  if (Status clear = overlay->set_background_color({0, 0, 0, 0}); !clear) {
    log::debug(kTarget, "Overlay set_background_color: {}", clear.error());
  }
  (void)overlay->set_focusable(false);
  // The native integration gets raw pointers from the options, which are null when none were
  // given.
  overlay::install_overlay_native(s.state, *overlay, s.options.overlay_native.get(), s.options.desktop_changes.get());
  // The topmost, cursor, hover and recovery work starts only after the native integration is
  // installed.
  with_overlay(s, [](state::OverlayService& o) {
    o.spawn_reassert_topmost_later();
    o.apply_cursor_ignore(true);
    o.spawn_track_pill_hover();
    o.start_recovery_watchdog();
  });
  return ok();
}

Status spawn_tasks(Startup& s) {
  // The tasks are spawned, not awaited, so this step returns at once.
  s.app.runtime().spawn(sync::startup_sync_task(s.app));
  s.app.runtime().spawn(sync::periodic_sync_task(s.app));
  with_overlay(s, [](state::OverlayService& o) { o.spawn_track_overlay_cursor(); });
  s.app.runtime().spawn(session::audio_state_watchdog(s.app, s.session_services));
  // The active mode follows the application in front.
  s.app.runtime().spawn(modes::mode_auto_activation(
      s.app, modes::default_auto_activation_services(s.app.runtime(), s.state->local_data_dir)));
  return ok();
}

// The microphone hot-plug thread, stopped when the application goes.
struct MicHotplugWatcher {
  // Managed by the host; std::jthread requests a stop and joins when the watcher is destroyed.
  std::jthread thread;
};

Status watch_microphone(Startup& s) {
  s.app.manage(std::make_shared<MicHotplugWatcher>(
      MicHotplugWatcher{session::start_mic_hotplug_watcher(s.state, s.session_services)}));
  return ok();
}

// The key sources the process-wide hotkey engine listens on while the
// application runs. When the application goes, its registrations (which
// hold the application) leave the engine and the key sources stop, unless a
// later application has taken the engine over.
class HotkeysInstalled {
 public:
  // The newest instance becomes the owner, replacing any earlier one without touching it.
  explicit HotkeysInstalled(std::shared_ptr<hotkey::HookRuntime> runtime) : runtime_(std::move(runtime)) {
    owner().store(this);
  }
  ~HotkeysInstalled() {
    // Every instance shuts down its own runtime, owner or not.
    if (runtime_) runtime_->shutdown();
    HotkeysInstalled* self = this;
    // Only the current owner clears the process-wide engine. An older instance whose ownership was
    // overwritten returns here and leaves a later application's registrations in place.
    if (!owner().compare_exchange_strong(self, nullptr)) return;
    // The global runtime is cleared only if it is still the one this instance installed.
    if (runtime_ && hotkey::runtime() == runtime_) hotkey::set_runtime(nullptr);
    hotkey::engine().reset(nullptr, nullptr, false);
  }
  HotkeysInstalled(const HotkeysInstalled&) = delete;
  HotkeysInstalled& operator=(const HotkeysInstalled&) = delete;

 private:
  // A function-local static, shared by every instance in the process.
  static std::atomic<HotkeysInstalled*>& owner() {
    static std::atomic<HotkeysInstalled*> current{nullptr};
    return current;
  }
  std::shared_ptr<hotkey::HookRuntime> runtime_;
};

// The hotkeys of the stored settings, on the desktop's key sources.
Status register_hotkeys(Startup& s) {
  std::shared_ptr<hotkey::HookRuntime> runtime;
  // With no sources, or a failed open, runtime stays null; the hotkeys are still registered and
  // HotkeysInstalled is still managed, so the engine reset on exit still happens.
  if (s.options.hotkey_sources) {
    if (auto sources = s.options.hotkey_sources()) {
      // The key hook's latency marks go to the trace in the configuration folder.
      if (!sources->latency_trace) {
        sources->latency_trace = [dir = s.state->config_dir](std::string_view mark) {
          diagnostics::append_latency_trace(dir, mark);
        };
      }
      runtime = hotkey::install_runtime(std::move(*sources));
    } else {
      log::warn(kTarget, "No keyboard hook for the hotkeys: {}", sources.error());
    }
  }
  s.app.manage(std::make_shared<HotkeysInstalled>(std::move(runtime)));
  hotkey::actions::register_hotkeys_at_startup(*s.state);
  return ok();
}

// Escape closes an open voice-command notch.
Status install_escape_callback(Startup& s) {
  // The callback holds the state weakly and only spawns the dismissal on the runtime, so Escape
  // does nothing once the state is gone.
  hotkey::set_escape_callback(hotkey::make_callback(
      [weak = std::weak_ptr<state::AppState>(s.state), services = s.session_services] {
        if (auto state = weak.lock()) state->app->runtime().spawn(session::dismiss_command_notch_task(state, services));
      }));
  return ok();
}

Status build_tray(Startup& s) {
  // A failure to create the tray ends start-up with its error.
  auto made = tray::create_tray(s.app, s.options.tray,
                                {.platform = s.options.platform,
                                 .icon_registry = s.options.icon_registry,
                                 .check_updates = [](platform::AppHandle app) {
                                   // An update check from the tray runs as a task on the runtime.
                                   app->runtime().spawn(tray::check_updates_from_tray(app));
                                 }});
  if (!made) return std::unexpected(made.error());
  return ok();
}

// Runs from a chosen folder check for updates only when asked.
Status start_update_scheduler(Startup& s) {
  if (runs_from_chosen_folder()) return ok();
  account::updates::ScheduleClocks clocks;
  // Waits from the options replace the scheduler's default clocks only when given.
  if (s.options.waits) clocks.waits = s.options.waits;
  account::updates::start_update_scheduler(s.app, std::move(clocks));
  return ok();
}

Status log_initialized(Startup&) {
  log::info(kTarget, "Dikto initialized successfully");
  return ok();
}

Status listen_for_deep_links(Startup& s) {
  // A failed scheme lookup registers nothing, but the listener below is still installed.
  const auto schemes = platform::deep_link_schemes(s.app.context().config.plugins);
  for (const auto& scheme : schemes ? *schemes : std::vector<std::string>{}) {
    // Each failed registration only warns, naming the scheme as "<scheme>://" followed by the
    // cause.
    warn_on_failure(s.app.state<platform::DeepLinks>()->register_scheme(scheme),
                    "Failed to register " + scheme + ":// protocol handler: ");
  }
  s.app.listen(std::string(platform::kDeepLinkEvent),
               [app = platform::AppHandle(s.app)](std::string_view payload) { on_deep_link_event(app, payload); });
  return ok();
}

Status resize_overlay(Startup& s) {
  // The overlay starts at its dormant size.
  with_overlay(s, [](state::OverlayService& o) {
    warn_on_failure(o.resize_overlay(state::OverlaySize::Dormant),
                    "Failed to resize overlay on startup: ");
  });
  return ok();
}

Status await_overlay_page(Startup& s) {
  // The wait for the overlay page runs in the background, so this step does not block on it.
  with_overlay(s, [](state::OverlayService& o) { o.spawn_await_frontend_ready(); });
  return ok();
}

Status show_overlay(Startup& s) {
  with_overlay(s, [](state::OverlayService& o) {
    // As with the other overlay steps, a failure here only warns.
    warn_on_failure(o.show_overlay_inner(false), "Failed to show overlay on startup: ");
  });
  return ok();
}

Status reset_overlay(Startup& s) {
  with_overlay(s, [](state::OverlayService& o) { o.reset_overlay_state(); });
  return ok();
}

// The order matters. The state comes first because every later step dereferences s.state. It is
// registered with the host before the delayed permission notice, which looks it up by type. The
// overlay window is prepared before the tasks step starts tracking its cursor. The overlay is
// resized, awaited and shown only at the end. A failing step stops everything after it.
constexpr StartupStep kSteps[] = {
    {"state", build_state},
    {"logging", apply_logging},
    {"autostart", apply_autostart},
    {"main window icon", main_window_icon},
    {"main window", show_or_keep_main_hidden},
    {"register state", register_state},
    {"beta telemetry", start_beta_telemetry},
    {"media restore", restore_media},
    {"permission notice", permission_notice},
    {"beta channel", default_beta_channel},
    {"stale pending update", clear_stale_update},
    {"history prune", prune_history},
    {"recording prune", prune_recordings},
    {"overlay position", place_overlay},
    {"overlay window", prepare_overlay_window},
    {"tasks", spawn_tasks},
    {"tray", build_tray},
    {"update scheduler", start_update_scheduler},
    {"microphone watcher", watch_microphone},
    {"hotkeys", register_hotkeys},
    {"escape callback", install_escape_callback},
    {"initialized", log_initialized},
    {"deep links", listen_for_deep_links},
    {"overlay resize", resize_overlay},
    {"overlay ready", await_overlay_page},
    {"overlay show", show_overlay},
    {"overlay reset", reset_overlay},
};

}  // namespace

// Exposes the static table as a read-only span, in the order setup() runs it.
std::span<const StartupStep> startup_steps() { return kSteps; }

namespace {

// Sleeps on the runtime for the delay, then runs the check as blocking work; the coroutine ends
// when that work does.
boost::asio::awaitable<void> startup_permission_notice(platform::AppHandle app, std::string platform,
                                                       std::chrono::milliseconds delay) {
  co_await async::sleep_for(delay);
  // The work takes the settings lock, so it runs through spawn_blocking rather than inside the
  // coroutine.
  auto work = [app, platform] {
    // With no state registered, whether not yet or no longer, the notice is dropped.
    auto state = app->try_state<state::AppState>();
    if (!state) return;
    // The settings are copied under the lock and read after it is released.
    const config::AppConfig settings = config::clone_app_config(state->config->lock_blocking()->config);
    const shell::PermissionStatus status = shell::get_permission_status(*state, platform);
    const shell::MissingPermissions missing = shell::missing_permissions(status);
    // The tray is refreshed before deciding on the notice, whatever the outcome.
    state::refresh_tray(*state, state::dictation_enabled_now(*state), state::audio_state_now(*state));
    const auto notice =
        shell::permission_notice_message(settings.onboarding_complete, settings.dictation_enabled,
                                         status.suggested_hold_hotkey_display, status.platform, missing);
    // With no message, nothing is shown or logged.
    if (!notice) return;
    const Status shown = platform::show_notification(*app, *notice);
    if (shown) {
      log::info(kTarget, "startup permission notice: {}", *notice);
    } else if (shown.error() == "Notifications not authorized") {
      log::info(kTarget, "startup permission notice skipped: Notifications not authorized");
    } else {
      log::warn(kTarget, "startup permission notice failed: {}", shown.error());
    }
  };
  (void)co_await app->runtime().spawn_blocking(std::move(work));
}

}  // namespace

// The platform is taken by value and moved into the coroutine, which outlives this call.
void spawn_startup_permission_notice(platform::AppHandle app, std::string platform, std::chrono::milliseconds delay) {
  app->runtime().spawn(startup_permission_notice(app, std::move(platform), delay));
}

// Called from the builder's set-up closure; returns ok only when every step succeeds.
Status setup(platform::WindowHost& app, const StartupOptions& options) {
  // The state starts null, and build_state fills it.
  Startup startup{app, options, nullptr};
  // How long each step took, for the latency trace once the steps are done.
  std::vector<std::pair<std::string_view, std::chrono::microseconds>> took;
  // Reserved for every step, so emplace_back never reallocates while timing.
  took.reserve(std::size(kSteps));
  for (const StartupStep& step : kSteps) {
    // The trace hook sees each step's name before it runs, so the last name seen identifies a
    // failing or hanging step.
    if (options.trace) options.trace(step.name);
    const auto began = std::chrono::steady_clock::now();
    // The first failing step ends setup with its status; later steps do not run and no timings are
    // written.
    if (Status done = step.run(startup); !done) return done;
    took.emplace_back(step.name, std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - began));
  }
  // Reached only when every step succeeded, so the state is set here; for example, a tray step of
  // 1.5 ms writes "startup_step tray 1500 us".
  if (const auto& dir = startup.state->config_dir; diagnostics::latency_debug_enabled(dir)) {
    for (const auto& [name, duration] : took) {
      diagnostics::append_latency_trace(dir, fmt::format("startup_step {} {} us", name, duration.count()));
    }
  }
  return ok();
}

}  // namespace dikto::app
