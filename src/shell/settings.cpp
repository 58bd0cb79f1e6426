/*
 * Carries out the settings commands. save_settings first checks hotkeys against a snapshot of the
 * stored record, then switches the microphone when the device setting changed, then stores the
 * record under the config lock, and after that applies the running effects: logging, overlay,
 * autostart, an aborted recording and hotkey re-registration. get_settings, reset_application and
 * skip_onboarding_with_defaults each clone the store's record while holding its lock, and every
 * path that stores announces the stored clone. Each use of the config store and the audio capture
 * locks it in its own short scoped block. The folder helpers take a ConfigDirSource, so the caller
 * decides how the folder is found and created.
 */
#include "shell/settings.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "config/settings_save.hpp"
#include "config/store.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "diagnostics/app_log.hpp"
#include "diagnostics/polish_capture.hpp"
#include "hotkey/actions/registrations.hpp"
#include "hotkey/engine.hpp"
#include "hotkey/settings_checks.hpp"
#include "platform/autostart.hpp"
#include "session/media_pause.hpp"
#include "state/app_state.hpp"

namespace dikto::shell {
namespace {

using config::AppConfig;
using OptText = std::optional<std::string>;

// The selected provider's key as save_settings reports it: an entry under the
// trimmed provider id in `provider_keys`, then in the speech settings' keys,
// then the single legacy key.
const std::string* reported_provider_key(const AppConfig& c) {
  // Trimming means a provider id stored as " abc " still finds keys filed under "abc".
  const std::string provider(text::trim(c.stt_config.provider));
  // An entry counts here even when it is empty, so the log can report a key as present with length
  // 0.
  if (auto it = c.provider_keys.find(provider); it != c.provider_keys.end()) return &it->second;
  if (auto it = c.stt_config.api_keys.find(provider); it != c.stt_config.api_keys.end()) return &it->second;
  // The legacy key is not tied to any provider and is reported whenever it is set.
  if (c.stt_config.api_key) return &*c.stt_config.api_key;
  return nullptr;
}

// get_settings' test: a non-empty key under the trimmed provider id, in the
// same three places.
bool selected_provider_key_present(const AppConfig& c) {
  const std::string provider(text::trim(c.stt_config.provider));
  const auto non_empty = [&provider](const config::StringMap& keys) {
    const auto it = keys.find(provider);
    return it != keys.end() && !it->second.empty();
  };
  // Any one non-empty source is enough, so an empty entry in provider_keys does not hide a filled
  // one further down.
  return non_empty(c.provider_keys) || non_empty(c.stt_config.api_keys) ||
         (c.stt_config.api_key && !c.stt_config.api_key->empty());
}

void log_save_request(const AppConfig& incoming) {
  log::info(kSettingsTarget, "=== SAVE_SETTINGS CALLED ===");
  // Only whether a key exists and its length are logged, never the key text.
  const std::string* key = reported_provider_key(incoming);
  log::info(kSettingsTarget, "Selected provider API key present: {}", key != nullptr);
  log::info(kSettingsTarget, "Selected provider API key length: {}", key ? std::to_string(key->size()) : "none");
  log::info(kSettingsTarget, "Audio device: {}", incoming.audio_device ? "\"" + *incoming.audio_device + "\"" : "none");
}

void apply_autostart(platform::WindowHost& app, bool enabled) {
  // With no Autostart state on the host the setting is neither applied nor logged.
  auto autostart = app.try_state<platform::Autostart>();
  if (!autostart) return;
  Status done = enabled ? autostart->enable() : autostart->disable();
  if (done) {
    log::info("dikto_voice", "Autostart {}.", enabled ? "enabled" : "disabled");
  } else {
    log::error("dikto_voice", "Failed to sync autostart: {}", done.error());
  }
}

void reconfigure_logging(state::AppState& state, const config::LoggingConfig& logging) {
  // Called after every successful store, so the logger follows the settings as stored.
  if (state.logger) state.logger->reconfigure(logging);
}

// Switching dictation off while a recording runs: the recording is dropped
// (nothing is transcribed) and everything a running dictation holds is let go.
boost::asio::awaitable<void> abort_recording(state::AppState& state) {
  log::info(kSettingsTarget, "Dictation disabled while recording, aborting dictation...");
  // The audio-state guard lives until the coroutine ends, so the capture stop, media resume,
  // hotkey reset and tray refresh all run while other users of the audio state wait.
  auto audio_state = co_await state.audio_state->lock();
  *audio_state = state::AudioState::Idle;
  // A pending stop request is cleared together with the state, so it cannot act on a later
  // recording.
  state.stop_requested->store(false);
  {
    auto capture = co_await state.audio_capture->lock();
    (void)audio::capture::stop_recording(*capture);
  }
  session::clear_media_pause_guard(state);
  session::request_resume(state);
  hotkey::reset_dictation_registrations();
  // The tray is told Idle explicitly, not read back from the state.
  state::refresh_tray(state, state::dictation_enabled_now(state), state::AudioState::Idle);
}

}  // namespace

boost::asio::awaitable<Status> save_settings(state::AppState& state, AppConfig incoming, SaveSettingsOptions options) {
  // Legacy keys are merged first, so the checks, the log and the stored record all see the merged
  // key maps.
  config::merge_legacy_api_keys(incoming);

  // The hotkey checks come first: a refused record changes and logs nothing.
  AppConfig previous;
  {
    auto store = co_await state.config->lock();
    // A clone is taken so the hotkey checks can run without holding the config lock.
    previous = config::clone_app_config(store->config);
  }
  // Hotkeys are judged by the platform's rules only where they differ from the previous record;
  // conflicts are checked within the incoming record alone.
  if (auto refused = hotkey::validate_changed_hotkeys(incoming, previous, options.platform)) co_return fail(*refused);
  if (auto conflict = hotkey::check_hotkey_conflicts(incoming)) co_return fail(*conflict);
  log_save_request(incoming);

  const OptText device = audio::device::normalize_device_setting(incoming.audio_device);
  OptText stored_device;
  bool device_changed = false;
  {
    auto store = co_await state.config->lock();
    stored_device = audio::device::normalize_device_setting(store->config.audio_device);
    // The raw stored value is compared with the normalised incoming one; stored_device keeps the
    // normalised old choice for rollback.
    device_changed = !audio::device::same_device_setting(store->config.audio_device, device);
  }
  if (device_changed) {
    Status selected;
    {
      auto capture = co_await state.audio_capture->lock();
      // No device, or an empty one, is passed as "" to select the default input.
      selected = audio::capture::select_input_device(*capture, device.value_or(""));
    }
    if (!selected) {
      log::error(kSettingsTarget, "Failed to set audio device: {}", selected.error());
      // Returning here happens before anything is stored, so config.json stays as it was.
      co_return fail("Failed to set audio device: ", selected.error());
    }
    log::info(kSettingsTarget, "Audio device set to: {}", device && !device->empty() ? *device : "default");
  }

  AppConfig record = config::prepare_settings_record(incoming, device, options.clock->now());
  Status saved;
  AppConfig stored;
  {
    auto store = co_await state.config->lock();
    // Read before the save, so the capture folder is set up only when capture switches from off to
    // on.
    const bool capture_was_on = store->config.logging.capture_llm_polish;
    saved = config::save_settings(*store, record, state.prerelease);
    if (saved) {
      // The stored state is cloned after the save because the save may clamp values, and
      // everything after this point uses that clone.
      stored = config::clone_app_config(store->config);
      reconfigure_logging(state, stored.logging);
      // The announcement carries the record as stored, with the save's clamps.
      config::emit_settings_updated(*state.app, stored, state::settings_tray_refresh(state), state.prerelease);
      if (!capture_was_on && record.logging.capture_llm_polish) {
        // A failure to create the folder only warns; the save still counts as successful.
        if (auto dir = diagnostics::ensure_llm_polish_capture_dir(state.config_dir); !dir) {
          log::warn(kSettingsTarget, "Failed to create LLM polish capture README: {}", dir.error());
        }
      }
    }
  }
  if (!saved) {
    log::error(kSettingsTarget, "=== SAVE_SETTINGS FAILED: {} ===", saved.error());
    // The save failed after the microphone was switched, so the previous selection is restored and
    // its result ignored.
    if (device_changed) {
      // Nothing was stored: the microphone goes back to the stored choice.
      auto capture = co_await state.audio_capture->lock();
      (void)audio::capture::select_input_device(*capture, stored_device.value_or(""));
    }
    co_return saved;
  }

  auto overlay = state.overlay.get();
  // The overlay is optional; without one, the pill steps are skipped.
  if (overlay) {
    // The current size again, for a new pill scale, then the new place.
    (void)overlay->resize_overlay(overlay->current_overlay_size());
    (void)overlay->update_overlay_position(false);
  }
  // Autostart follows the stored record, which includes any clamping done by the save.
  apply_autostart(*state.app, stored.auto_start);

  if (overlay) {
    // With no dictation running the pill takes its new idle look; during one
    // it keeps its state and only the visibility follows the new settings.
    const bool recording = state.is_recording->load();
    bool idle = true;
    // If another task holds the audio state, idle stays true, so a window that is not recording is
    // reset anyway.
    if (auto audio_state = state.audio_state->try_lock()) idle = **audio_state == state::AudioState::Idle;
    if (!recording && idle) {
      overlay->reset_overlay_state();
    } else {
      std::optional<state::OverlayState> remembered;
      {
        std::lock_guard lock(state.last_overlay_state->mu);
        // The mutex is held only for the copy; with nothing remembered, the pill is left alone.
        remembered = state.last_overlay_state->value;
      }
      if (remembered) overlay->apply_idle_visibility(*remembered);
    }
  }

  // exchange both tests and clears the flag, so the abort runs only when a recording was flagged,
  // and the flag is off afterwards.
  if (!stored.dictation_enabled && state.is_recording->exchange(false)) co_await abort_recording(state);

  // The saved hotkeys replace the registered ones (parked while a recording
  // runs or the Start-menu mask is armed).
  hotkey::actions::reregister_hotkeys(state, record);

  // Reached only after every running effect has been applied.
  log::info(kSettingsTarget, "=== SAVE_SETTINGS SUCCESS ===");
  co_return ok();
}

boost::asio::awaitable<std::string> get_settings(state::AppState& state) {
  AppConfig copy;
  {
    auto store = co_await state.config->lock();
    copy = config::clone_app_config(store->config);
  }
  log::debug(kSettingsTarget, "Returning settings, selected provider api key present: {}",
             selected_provider_key_present(copy));
  // Only the reply copy is normalised; the stored device setting is left as it is.
  copy.audio_device = audio::device::normalize_device_setting(copy.audio_device);
  co_return config::settings_payload(copy, state.prerelease);
}

boost::asio::awaitable<Status> reset_application(state::AppState& state, ResetOptions options) {
  auto dir = options.config_dir();
  // A folder error returns before anything is deleted.
  if (!dir) co_return fail(dir.error());
  std::error_code ignored;
  // The error is ignored, so a missing config.json does not stop the reset.
  std::filesystem::remove(*dir / "config.json", ignored);
  if (Status deleted = options.delete_history_data(*dir); !deleted) {
    // A failure to delete history only warns, and the defaults are still stored.
    log::warn(kSettingsTarget, "reset_application: failed to delete history data: {}", deleted.error());
  }

  AppConfig stored;
  {
    auto store = co_await state.config->lock();
    Status saved = config::save_config(*store, config::default_app_config(), state.prerelease);
    // A failed save returns here, after config.json and the history have already been removed.
    if (!saved) co_return saved;
    stored = config::clone_app_config(store->config);
    reconfigure_logging(state, stored.logging);
  }
  // The announcement is sent after the lock is released, from the clone taken inside it.
  config::emit_settings_updated(*state.app, stored, state::settings_tray_refresh(state), state.prerelease);
  if (auto overlay = state.overlay.get()) {
    (void)overlay->update_overlay_position(false);
    overlay->reset_overlay_state();
  }
  hotkey::actions::reset_hotkey_registrations(state, stored);
  (void)state.app->emit("app_reset", "null");
  co_return ok();
}

ConfigDirSource state_config_dir(state::AppState& state) {
  // The lambda holds its own copy of the path, not the state, and creates the folder again on
  // every call.
  return [dir = state.config_dir]() -> Result<std::filesystem::path> {
    if (Status made = files::create_dirs(dir, /*private_mode=*/true); !made) {
      return fail(fmt::format("Failed to create directory {}: {}", dir.string(), made.error()));
    }
    return dir;
  };
}

Result<std::string> get_app_data_path(const ConfigDirSource& config_dir) {
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  // Bytes of the path that are not UTF-8 become replacement characters instead of failing.
  return text::from_utf8_lossy(dir->string());
}

Status open_app_data_folder(const ConfigDirSource& config_dir, const std::function<Status(std::string_view)>& open) {
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(*dir, ec);
  // If the absolute path cannot be worked out, the path is used as the source gave it.
  if (ec) absolute = *dir;
  return open(absolute.string());
}

boost::asio::awaitable<Status> skip_onboarding_with_defaults(state::AppState& state) {
  AppConfig stored;
  {
    auto store = co_await state.config->lock();
    // Only the onboarding flag is changed; every other stored setting is saved again unchanged.
    AppConfig next = config::clone_app_config(store->config);
    next.onboarding_complete = true;
    if (Status saved = config::save_config(*store, std::move(next), state.prerelease); !saved) {
      log::error(kSettingsTarget, "skip_onboarding_with_defaults failed: {}", saved.error());
      co_return saved;
    }
    stored = config::clone_app_config(store->config);
    reconfigure_logging(state, stored.logging);
  }
  config::emit_settings_updated(*state.app, stored, state::settings_tray_refresh(state), state.prerelease);
  if (auto overlay = state.overlay.get()) {
    (void)overlay->update_overlay_position(false);
    // A failure to show the overlay only warns, and the call still returns ok.
    if (Status shown = overlay->show_overlay_inner(false); !shown) {
      log::warn(kSettingsTarget, "Failed to show overlay after skipping onboarding: {}", shown.error());
    }
  }
  co_return ok();
}

}  // namespace dikto::shell
