#include "app/startup.hpp"

#include "app/shell.hpp"
#include "audio/playback.hpp"
#include "config/store.hpp"
#include "core/log.hpp"
#include "diagnostics/app_log.hpp"
#include "history/history_store.hpp"
#include "media_control/worker.hpp"
#include "platform/deep_links.hpp"
#include "processing/process_dictation.hpp"
#include "state/app_state.hpp"
#include "stt/clients/register.hpp"

namespace dikto::app {

// What the steps share.
struct Startup {
  platform::WindowHost& app;
  const StartupOptions& options;
  std::shared_ptr<state::AppState> state;
};

namespace {

// Lock the settings, copy them, unlock.
config::AppConfig settings_of(const Startup& s) {
  return config::clone_app_config(s.state->config->lock_blocking()->config);
}

// Calls the overlay when one is installed.
template <class F>
void with_overlay(const Startup& s, F&& call) {
  if (auto overlay = s.state->overlay.get()) call(*overlay);
}

void warn_on_failure(const Status& status, std::string_view what) {
  if (!status) log::warn(kTarget, "{}{}", what, status.error());
}

Status build_state(Startup& s) {
  if (!s.options.config_dir) return std::unexpected(s.options.config_dir.error());
  auto devices = s.options.audio_devices ? s.options.audio_devices() : nullptr;
  auto built = state::AppState::create(s.app, {.config_dir = *s.options.config_dir,
                                               .audio_devices = std::move(devices),
                                               .logger = s.options.logger,
                                               .media_operations = s.options.media_operations,
                                               .prerelease = config::is_prerelease_version(s.options.version),
                                               .clipboard = s.options.clipboard,
                                               .foreground = s.options.foreground,
                                               .make_key_synth = s.options.make_key_synth});
  if (!built) return std::unexpected(built.error());
  s.state = std::move(*built);
  // A finished recording is handed to the processing task, which transcribes
  // it with the cloud clients.
  auto factory = std::make_shared<stt::provider::ProviderFactory>();
  stt::clients::register_cloud_clients(*factory);
  s.state->processing.install(std::make_shared<processing::ProcessingTask>(
      s.state, processing::default_processing_deps(std::move(factory))));
  if (s.options.install_services) s.options.install_services(*s.state);
  return ok();
}

Status apply_logging(Startup& s) {
  if (s.state->logger) s.state->logger->reconfigure(settings_of(s).logging);
  return ok();
}

Status apply_autostart(Startup& s) {
  sync_autostart(s.app, settings_of(s).auto_start);
  return ok();
}

Status show_or_keep_main_hidden(Startup& s) {
  auto main = s.app.window(platform::kMainWindow);
  if (!main) return ok();
  const config::AppConfig settings = settings_of(s);
  if (settings.start_in_focus) {
    if (Status shown = main->show(); !shown) return shown;
    if (Status focused = main->set_focus(); !focused) return focused;
    log::info(kTarget, "Window shown and focused on startup");
    return ok();
  }
  if (settings.notifications.sound_enabled && s.options.audio_output) {
    const auto host = audio::playback::make_sound_host(s.app, s.options.audio_output());
    warn_on_failure(audio::playback::play_sound(host, "started-in-background"),
                    "Failed to play background start sound: ");
  }
  log::info(kTarget, "App started in background (minimized to tray)");
  return ok();
}

Status register_state(Startup& s) {
  s.app.manage(s.state);
  return ok();
}

// Media that an earlier run left paused or quiet are put back on the worker's
// thread. The queue is empty at start-up, so the send cannot find it full.
Status restore_media(Startup& s) {
  if (s.state->media_worker) (void)media_control::request_restore_at_startup(*s.state->media_worker);
  return ok();
}

// A pre-release build moves an unlocked Stable channel to Beta, saving under
// the settings lock; the only save of the start-up.
Status default_beta_channel(Startup& s) {
  if (!config::is_prerelease_version(s.options.version)) return ok();
  auto store = s.state->config->lock_blocking();
  if (store->config.update_channel_locked || store->config.update_channel != config::UpdateChannel::stable) {
    return ok();
  }
  config::AppConfig next = config::clone_app_config(store->config);
  next.update_channel = config::UpdateChannel::beta;
  if (Status saved = config::save_config(*store, std::move(next), /*prerelease=*/true); !saved) {
    log::warn(kTarget, "Failed to set default beta update channel: {}", saved.error());
  } else {
    log::info(kTarget, "Update channel set to Beta (pre-release build)");
  }
  return ok();
}

// Opens the database on this thread only when a retention is set.
Status prune_history(Startup& s) {
  history::prune_history_at_startup(s.state->config_dir, settings_of(s).privacy.history_retention_days);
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
  if (Status clear = overlay->set_background_color({0, 0, 0, 0}); !clear) {
    log::debug(kTarget, "Overlay set_background_color: {}", clear.error());
  }
  (void)overlay->set_focusable(false);
  with_overlay(s, [](state::OverlayService& o) {
    o.spawn_reassert_topmost_later();
    o.apply_cursor_ignore(true);
    o.spawn_track_pill_hover();
    o.start_recovery_watchdog();
  });
  return ok();
}

Status spawn_tasks(Startup& s) {
  with_overlay(s, [](state::OverlayService& o) { o.spawn_track_overlay_cursor(); });
  return ok();
}

Status log_initialized(Startup&) {
  log::info(kTarget, "Dikto initialized successfully");
  return ok();
}

Status listen_for_deep_links(Startup& s) {
  warn_on_failure(s.app.state<platform::DeepLinks>()->register_scheme("dikto"),
                  "Failed to register dikto:// protocol handler: ");
  s.app.listen(std::string(platform::kDeepLinkEvent),
               [app = platform::AppHandle(s.app)](std::string_view payload) { on_deep_link_event(app, payload); });
  return ok();
}

Status resize_overlay(Startup& s) {
  with_overlay(s, [](state::OverlayService& o) {
    warn_on_failure(o.resize_overlay(state::OverlaySize::Dormant, std::nullopt),
                    "Failed to resize overlay on startup: ");
  });
  return ok();
}

Status await_overlay_page(Startup& s) {
  with_overlay(s, [](state::OverlayService& o) { o.spawn_await_frontend_ready(); });
  return ok();
}

Status show_overlay(Startup& s) {
  with_overlay(s, [](state::OverlayService& o) {
    warn_on_failure(o.show_overlay_inner(false), "Failed to show overlay on startup: ");
  });
  return ok();
}

Status reset_overlay(Startup& s) {
  with_overlay(s, [](state::OverlayService& o) { o.reset_overlay_state(); });
  return ok();
}

constexpr StartupStep kSteps[] = {
    {"state", build_state},
    {"logging", apply_logging},
    {"autostart", apply_autostart},
    {"main window", show_or_keep_main_hidden},
    {"register state", register_state},
    {"media restore", restore_media},
    {"beta channel", default_beta_channel},
    {"history prune", prune_history},
    {"overlay position", place_overlay},
    {"overlay window", prepare_overlay_window},
    {"tasks", spawn_tasks},
    {"initialized", log_initialized},
    {"deep links", listen_for_deep_links},
    {"overlay resize", resize_overlay},
    {"overlay ready", await_overlay_page},
    {"overlay show", show_overlay},
    {"overlay reset", reset_overlay},
};

}  // namespace

std::span<const StartupStep> startup_steps() { return kSteps; }

Status setup(platform::WindowHost& app, const StartupOptions& options) {
  Startup startup{app, options, nullptr};
  for (const StartupStep& step : kSteps) {
    if (options.trace) options.trace(step.name);
    if (Status done = step.run(startup); !done) return done;
  }
  return ok();
}

}  // namespace dikto::app
