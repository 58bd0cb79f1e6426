/*
 * Runs the two settings-changing hotkey actions as coroutines. Each clones the stored settings
 * under the config store's lock, edits the clone and keeps a second clone for the notification
 * before saving. Only after the lock scope has ended does it emit settings-updated and touch the
 * overlay. An early co_return inside that scope shows nothing.
 */
#include "hotkey/actions/settings_tasks.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "config/effective.hpp"
#include "config/store.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "modes/auto_activation.hpp"
#include "modes/languages.hpp"
#include "state/app_state.hpp"
#include "state/tray.hpp"

namespace dikto::hotkey::actions {
namespace {

constexpr std::string_view kSettingsTasksTarget = "dikto_voice::registrations";

// The current time as RFC 3339 text in UTC, written with "+00:00".
std::string utc_stamp(const ActionServices& services) {
  // Falls back to the system clock when the services carry no wall clock.
  const time::Clock& clock = services.wall_clock ? *services.wall_clock : time::system_clock();
  return time::format_rfc3339_offset(clock.now(), 0, time::Fraction::Auto);
}

template <class F>
void with_overlay(state::AppState& state, F&& call) {
  // With no overlay service, the call is skipped.
  if (auto overlay = state.overlay.get()) call(*overlay);
}

// A JSON string literal, used as the mode-changed event payload.
std::string json_string(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

}  // namespace

boost::asio::awaitable<void> language_toggle_task(TaskContext context) {
  const ActionServices& services = *context.services;
  const std::shared_ptr<state::AppState> state = state::app_state(context.app);
  config::AppConfig saved;
  std::string language_name;
  {
    auto store = co_await state->config->lock();
    config::AppConfig next = config::clone_app_config(store->config);
    if (!next.dictation_enabled) co_return;

    // The active mode, else the mode with id "default". If neither exists, nothing changes.
    auto found = std::ranges::find(next.modes, next.active_mode_id, &config::DictationMode::id);
    if (found == next.modes.end()) found = std::ranges::find(next.modes, "default", &config::DictationMode::id);
    if (found == next.modes.end()) co_return;
    const config::DictationMode mode = *found;

    std::vector<std::string> languages = config::resolve_languages(next, mode);
    // For example, [en, de, fr] becomes [de, en, fr], and the overlay names de.
    if (languages.size() < 2) co_return;
    // Only the first two trade places: the hotkey alternates between them.
    std::swap(languages[0], languages[1]);
    language_name = modes::language_display_name(languages[0]);

    next.languages = languages;
    // A mode that takes its languages from elsewhere gets no list of its own:
    // the default mode's list changes instead.
    const std::string target = !mode.languages.empty() || mode.id == "default" ? mode.id : "default";
    if (auto owner = std::ranges::find(next.modes, target, &config::DictationMode::id); owner != next.modes.end()) {
      owner->languages = languages;
      owner->updated_at = utc_stamp(services);
    }

    // Copied before next is moved into save_config, because the notification below needs the
    // record as saved.
    saved = config::clone_app_config(next);
    if (Status done = config::save_config(*store, std::move(next), state->prerelease); !done) {
      log::warn(kSettingsTasksTarget, "Failed to save language toggle: {}", done.error());
      co_return;
    }
  }
  config::emit_settings_updated(*state->app, saved, state::settings_tray_refresh(*state), state->prerelease);
  with_overlay(*state, [&](state::OverlayService& overlay) {
    overlay.set_overlay_state(state::overlay_state::Status{"Language: ", language_name});
  });
}

boost::asio::awaitable<void> mode_cycle_task(TaskContext context) {
  const ActionServices& services = *context.services;
  const std::shared_ptr<state::AppState> state = state::app_state(context.app);
  config::AppConfig saved;
  std::optional<config::CycleOutcome> outcome;
  {
    auto store = co_await state->config->lock();
    config::AppConfig next = config::clone_app_config(store->config);
    // With fewer than two modes, there is nothing to cycle to.
    if (!next.dictation_enabled || next.modes.size() < 2) co_return;
    outcome = config::cycle_to_next_mode(next, services.voice_ready);
    if (std::holds_alternative<config::cycle::OnlyCurrentReady>(*outcome)) co_return;
    // Only a switch marks the settings for sync, stamps them and saves. Any outcome other than
    // these two saves nothing but still goes on to reset the overlay.
    if (std::holds_alternative<config::cycle::Switched>(*outcome)) {
      next.sync_config_dirty = true;
      next.sync_settings_rev = utc_stamp(services);
      saved = config::clone_app_config(next);
      if (Status done = config::save_config(*store, std::move(next), state->prerelease); !done) {
        log::warn(kSettingsTasksTarget, "Failed to save mode cycle: {}", done.error());
        co_return;
      }
    }
  }
  // Read after the lock is released. It decides how the overlay shows the result.
  const bool recording = state->is_recording->load();
  const auto* switched = std::get_if<config::cycle::Switched>(&*outcome);
  if (switched == nullptr) {
    // No mode can run: nothing changes; the overlay goes back to its idle look.
    if (!recording) with_overlay(*state, [](state::OverlayService& overlay) { overlay.reset_overlay_state(); });
    co_return;
  }

  modes::clear_auto_activate_restore(*state);
  config::emit_settings_updated(*state->app, saved, state::settings_tray_refresh(*state), state->prerelease);
  (void)state->app->emit("mode-changed", json_string(saved.active_mode_id));
  with_overlay(*state, [&](state::OverlayService& overlay) {
    // While recording, the new mode stays on screen as a status. Otherwise the overlay resets and
    // the name is only peeked.
    if (recording) {
      overlay.set_overlay_state(state::overlay_state::Status{"Mode: ", switched->display_name});
    } else {
      overlay.reset_overlay_state();
      overlay.peek_status("Mode: " + switched->display_name);
    }
  });
}

}  // namespace dikto::hotkey::actions
