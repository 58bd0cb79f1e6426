/*
 * Turns overlay states into window effects and page events. set_overlay_state is the one path that
 * records a state, updates idle visibility and the pill's hit rectangle, emits an announcement and
 * the state JSON, then nudges the window. reset_overlay_state and show_needs_fix pick a size tier
 * with resize_overlay before setting the state, and build_idle_overlay_state derives the idle
 * state from a settings copy and history. OverlayCore forwards each call to these through a weak
 * AppState.
 */
#include "overlay/overlay_core.hpp"

#include <type_traits>

#include "config/effective.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "diagnostics/latency_trace.hpp"
#include "history/history_store.hpp"
#include "history/recording.hpp"
#include "overlay/needs_fix.hpp"
#include "overlay/placement.hpp"
#include "overlay/probe.hpp"
#include "overlay/state_json.hpp"
#include "overlay/visibility.hpp"
#include "platform/window_host.hpp"
#include "state/session_records.hpp"

namespace dikto::overlay {
namespace {

namespace os = state::overlay_state;

// The states of a dictation in progress: they end any idle peek.
bool is_active(const state::OverlayState& s) {
  // set_overlay_state cancels an idle peek itself only for these; other states, such as Dormant,
  // NeedsFix and Hidden, do not cancel it here.
  return std::holds_alternative<os::Listening>(s) || std::holds_alternative<os::Starting>(s) ||
         std::holds_alternative<os::ShortPress>(s) || std::holds_alternative<os::Recording>(s) ||
         std::holds_alternative<os::Processing>(s) || std::holds_alternative<os::Cancelling>(s);
}

// The growth direction of the configured anchor; Up while the settings are locked.
config::ExpandDirection current_direction(state::AppState& app_state) {
  // The lock is only tried, so this never waits on the settings.
  if (auto store = app_state.config->try_lock()) return expand_direction_for((*store)->config.overlay_position);
  return config::ExpandDirection::Up;
}

// The settings, copied under a lock that is only tried.
std::optional<config::AppConfig> try_settings(state::AppState& app_state) {
  auto store = app_state.config->try_lock();
  if (!store) return std::nullopt;
  // The copy is taken while the lock is held, and the lock is released on return.
  return config::clone_app_config((*store)->config);
}

}  // namespace

void set_overlay_state(state::AppState& app_state, state::OverlayState state) {
  // Traced first, on every call, even when the state repeats.
  if (auto sink = app_state.overlay_probe.get()) sink->trace_overlay_state(state::overlay_state_kind(state));
  // Done before taking the order lock.
  if (is_active(state)) cancel_idle_peek(app_state);
  {
    // One caller at a time from remembering to emitting, so that the state
    // remembered is always the last one the pages received.
    std::lock_guard order(*app_state.overlay_state_order);
    {
      std::lock_guard lock(app_state.last_overlay_state->mu);
      app_state.last_overlay_state->value = state;
    }
    apply_idle_visibility(app_state, state);
    // A hidden overlay stores an empty hit rectangle, which the hover tracker treats as the cursor
    // being outside.
    if (std::holds_alternative<os::Hidden>(state)) {
      store_pill_hit_rect(app_state, {});
    } else {
      update_pill_hit_rect(app_state, current_direction(app_state));
    }
    if (auto announce = overlay_announce_text(state)) {
      std::string payload;
      // The announcement is sent as a quoted JSON string.
      json::append_quoted(payload, *announce);
      (void)app_state.app->emit("overlay-a11y-announce", payload);
    }
    std::string payload;
    payload.reserve(192);
    // The same payload goes to the overlay window and again as a broadcast; emit errors are
    // dropped.
    append_overlay_state_json(payload, state);
    (void)app_state.app->emit_to(platform::kOverlayWindow, "overlay-state", payload);
    (void)app_state.app->emit("overlay-state-broadcast", payload);
  }
  // The nudge and the latency mark run after the order lock is released.
  nudge_overlay_window(app_state);
  diagnostics::append_latency_trace(app_state.config_dir, "T5_after_nudge");
}

state::OverlayState build_idle_overlay_state(const state::AppState& app_state, const config::AppConfig& settings,
                                             bool sensitive) {
  // A speech engine that cannot run wins over the dormant state.
  if (auto fix = needs_fix_for_active_mode(settings, app_state.local_data_dir)) {
    return os::NeedsFix{std::move(fix->code), std::move(fix->message), std::move(fix->mode_id)};
  }
  os::Dormant idle;
  const config::DictationMode* mode = nullptr;
  for (const config::DictationMode& m : settings.modes) {
    if (m.id == settings.active_mode_id) {
      mode = &m;
      break;
    }
  }
  // The default mode and a missing mode both show "Plain"; active_mode_id "default" shows "Plain"
  // even when a mode with that id exists.
  idle.mode_name = (mode && settings.active_mode_id != "default") ? mode->name : "Plain";
  // A missing mode takes the default mode's accent; a blank or whitespace-only accent takes the
  // default for the mode's own id.
  if (!mode) {
    idle.accent_color = config::default_accent_color("default");
  } else if (text::trim(mode->accent_color).empty()) {
    idle.accent_color = config::default_accent_color(mode->id);
  } else {
    idle.accent_color = mode->accent_color;
  }
  idle.sensitive_app = sensitive;
  // In a sensitive app no preview is read and can_retranscribe keeps its default.
  if (!sensitive) {
    idle.last_transcription_preview = history::get_latest_history_text(app_state.config_dir, 100);
    idle.can_retranscribe = state::CAN_RETRANSCRIBE.load(std::memory_order_relaxed);
    // When the global flag is off, retranscription is still offered if the newest history entry
    // has a recording.
    if (!idle.can_retranscribe) {
      const auto newest = history::get_latest_history_id(app_state.config_dir);
      idle.can_retranscribe = newest && history::recording::has_recording(app_state.config_dir, *newest);
    }
  }
  return idle;
}

void reset_overlay_state(state::AppState& app_state) {
  // With the command notch open the overlay is forced to Full, shown and made clickable, and the
  // state is left unchanged.
  if (app_state.command_notch_open->load()) {
    (void)resize_overlay(app_state, state::OverlaySize::Full);
    (void)show_overlay_inner(app_state, false);
    if (auto window = app_state.app->window(platform::kOverlayWindow)) apply_cursor_ignore(app_state, *window, false);
    return;
  }
  const std::optional<config::AppConfig> settings = try_settings(app_state);
  // Busy settings, onboarding not complete or dictation off all end in the Dormant size with
  // Hidden.
  if (settings && settings->onboarding_complete && settings->dictation_enabled) {
    state::OverlayState idle = build_idle_overlay_state(app_state, *settings, app_state.target_is_sensitive->load());
    const bool fix = std::holds_alternative<os::NeedsFix>(idle);
    (void)resize_overlay(app_state, fix ? state::OverlaySize::Mini : state::OverlaySize::Dormant);
    set_overlay_state(app_state, std::move(idle));
    return;
  }
  (void)resize_overlay(app_state, state::OverlaySize::Dormant);
  set_overlay_state(app_state, os::Hidden{});
}

void show_needs_fix(state::AppState& app_state, std::string code, std::string message, std::string mode_id) {
  // Ignored until onboarding is complete.
  if (!onboarding_complete(app_state)) return;
  (void)resize_overlay(app_state, state::OverlaySize::Mini);
  set_overlay_state(app_state, os::NeedsFix{std::move(code), std::move(message), std::move(mode_id)});
}

void nudge_overlay_window(state::AppState& app_state) {
  if (auto window = app_state.app->window(platform::kOverlayWindow)) (void)window->nudge();
}

// --- OverlayCore ---

Status OverlayCore::update_overlay_position(bool force) {
  // Each OverlayCore method locks the weak state and forwards; once the state is gone they return
  // ok, Dormant or nothing.
  auto state = state_.lock();
  if (!state) return ok();
  return overlay::update_overlay_position(*state, force);
}

Status OverlayCore::show_overlay_inner(bool force) {
  auto state = state_.lock();
  if (!state) return ok();
  return overlay::show_overlay_inner(*state, force);
}

void OverlayCore::set_overlay_state(state::OverlayState s) {
  if (auto state = state_.lock()) overlay::set_overlay_state(*state, std::move(s));
}

void OverlayCore::reset_overlay_state() {
  if (auto state = state_.lock()) overlay::reset_overlay_state(*state);
}

void OverlayCore::peek_status(std::string message) {
  if (auto state = state_.lock()) overlay::peek_status(state, std::move(message));
}

void OverlayCore::show_needs_fix(std::string code, std::string message, std::string mode_id) {
  if (auto state = state_.lock()) overlay::show_needs_fix(*state, std::move(code), std::move(message), std::move(mode_id));
}

Status OverlayCore::resize_overlay(state::OverlaySize size) {
  auto state = state_.lock();
  if (!state) return ok();
  return overlay::resize_overlay(*state, size);
}

state::OverlaySize OverlayCore::current_overlay_size() {
  auto state = state_.lock();
  if (!state) return state::OverlaySize::Dormant;
  return tier_from(state->overlay_size->load());
}

void OverlayCore::apply_idle_visibility(const state::OverlayState& s) {
  if (auto state = state_.lock()) overlay::apply_idle_visibility(*state, s);
}

void OverlayCore::cancel_idle_peek() {
  if (auto state = state_.lock()) overlay::cancel_idle_peek(*state);
}

void OverlayCore::apply_cursor_ignore(bool ignore) {
  auto state = state_.lock();
  if (!state) return;
  // Nothing happens without the overlay window.
  if (auto window = state->app->window(platform::kOverlayWindow)) overlay::apply_cursor_ignore(*state, *window, ignore);
}

}  // namespace dikto::overlay
