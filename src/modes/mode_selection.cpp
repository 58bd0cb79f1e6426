/*
 * Each entry point builds an edit lambda and runs it through config::commit_settings_change with
 * the settings access taken from AppState. Only after a successful commit does it announce the
 * change with the mode-changed event, overlay updates and auto-activation bookkeeping. The lambdas
 * write into locals captured by reference (outcome, unchanged_id, active_id), which are read only
 * after the commit returns. Overlay notices are skipped while state.is_recording is set.
 */
#include "modes/mode_selection.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <optional>
#include <variant>

#include "config/effective.hpp"
#include "config/settings_change.hpp"
#include "config/store.hpp"
#include "modes/auto_activation.hpp"
#include "modes/auto_activation_task.hpp"
#include "state/app_state.hpp"
#include "state/settings_access.hpp"
#include "stt/readiness.hpp"

namespace dikto::modes {

namespace {

void show_mode_notice(state::AppState& state, const std::string& display_name) {
  if (state.is_recording->load()) return;
  if (auto overlay = state.overlay.get()) {
    // Reset before peeking, so the notice appears over the overlay's idle look; with no overlay
    // the notice is dropped.
    overlay->reset_overlay_state();
    overlay->peek_status("Mode: " + display_name);
  }
}

// Null when no mode has exactly this id.
const config::DictationMode* chosen_mode(const config::AppConfig& settings, std::string_view id) {
  auto found = std::ranges::find(settings.modes, id, &config::DictationMode::id);
  return found == settings.modes.end() ? nullptr : &*found;
}

}  // namespace

boost::asio::awaitable<Status> set_active_mode(state::AppState& state, std::string mode_id) {
  auto edit = [&](config::AppConfig& copy) -> Result<config::Edit> {
    const auto* mode = chosen_mode(copy, mode_id);
    if (!mode) return fail("Unknown mode id: " + mode_id);
    // Re-selecting the active mode skips the readiness check, so it succeeds even when that mode's
    // speech is not ready.
    if (mode_id != copy.active_mode_id) {
      if (auto issue = stt::check_voice_readiness(copy, *mode, state.local_data_dir)) {
        // The readiness code text and message follow a "voice_not_ready:" prefix, separated by
        // colons.
        return fail("voice_not_ready:" + std::string(stt::voice_readiness_code_text(issue->code)) + ":" +
                    issue->message);
      }
    }
    config::set_active_mode_id(copy, mode_id);
    return config::Edit::Changed;
  };
  auto commit = config::commit_settings_change(state::settings_access(state), edit);
  auto stored = co_await std::move(commit);
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  // Auto-activation is reconciled after the save and before the mode-changed event goes out.
  auto reconcile = reconcile_auto_activate_after_manual_change(state, mode_id, async::shared_real_waits());
  co_await std::move(reconcile);
  emit_mode_changed(state, (*stored)->active_mode_id);
  // Falls back to the raw id when the stored settings are absent, the mode is gone, or it has no
  // display name.
  show_mode_notice(state, config::mode_display_name(chosen_mode(**stored, mode_id)).value_or(mode_id));
  co_return ok();
}

boost::asio::awaitable<Result<std::string>> cycle_mode(state::AppState& state) {
  std::optional<config::CycleOutcome> outcome;
  std::string unchanged_id;
  auto edit = [&](config::AppConfig& copy) -> Result<config::Edit> {
    if (copy.modes.empty()) return fail("No modes");
    // The id before cycling, which is answered when nothing switches.
    unchanged_id = copy.active_mode_id;
    outcome = config::cycle_to_next_mode(copy, mode_voice_ready(state.local_data_dir));
    // Only a Switched outcome reports Changed and leads to a save.
    return std::holds_alternative<config::cycle::Switched>(*outcome) ? config::Edit::Changed
                                                                     : config::Edit::Unchanged;
  };
  // Passed to the commit, which runs it after the save; it clears the auto-activation restore
  // point.
  auto forget = [&state] { clear_auto_activate_restore(state); };
  auto commit = config::commit_settings_change(state::settings_access(state), edit, forget);
  auto stored = co_await std::move(commit);
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  // The switch is announced only when the outcome is Switched and the commit returned the saved
  // settings; otherwise the id from before the cycle is answered.
  if (const auto* switched = outcome ? std::get_if<config::cycle::Switched>(&*outcome) : nullptr; switched && *stored) {
    emit_mode_changed(state, (*stored)->active_mode_id);
    show_mode_notice(state, switched->display_name);
    co_return (*stored)->active_mode_id;
  }
  // No mode can run: the overlay's idle look shows what is missing.
  if (outcome && std::holds_alternative<config::cycle::NoneReady>(*outcome)) reset_overlay_unless_recording(state);
  co_return unchanged_id;
}

boost::asio::awaitable<Result<bool>> toggle_polish_from_overlay(state::AppState& state) {
  std::string active_id;
  auto edit = [&](config::AppConfig& copy) -> Result<config::Edit> {
    auto found = std::ranges::find(copy.modes, copy.active_mode_id, &config::DictationMode::id);
    if (found == copy.modes.end()) return fail("Active mode not found");
    found->improve_enabled = !found->improve_enabled;
    active_id = copy.active_mode_id;
    return config::Edit::Changed;
  };
  auto commit = config::commit_settings_change(state::settings_access(state), edit);
  auto stored = co_await std::move(commit);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // Runs after every successful commit and does nothing while a recording is running.
  reset_overlay_unless_recording(state);
  // The value the store kept, which is not always the inverted one.
  const auto* mode = *stored ? chosen_mode(**stored, active_id) : nullptr;
  // Also false when the saved settings are absent or no longer hold the active mode.
  co_return mode != nullptr && mode->improve_enabled;
}

}  // namespace dikto::modes
