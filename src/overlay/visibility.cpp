/*
 * Decides and applies whether the overlay window is shown. apply_idle_visibility checks
 * onboarding, then the open command notch, then the idle-behaviour setting. It then hides the
 * window through hide_for, or shows it through show_overlay_inner only when overlay_needs_show
 * finds it not already visible. peek_status and return_to_idle_later share peek_active,
 * peek_generation and peek_started_at, and each new peek bumps the generation so an older pending
 * end task sees a mismatch and leaves. Settings and audio state are read with try_lock, so a busy
 * lock falls back to a default instead of waiting.
 */
#include "overlay/visibility.hpp"

#include <fmt/format.h>

#include "core/async/runtime.hpp"
#include "overlay/overlay_core.hpp"
#include "overlay/placement.hpp"
#include "overlay/probe.hpp"
#include "platform/window_host.hpp"

namespace dikto::overlay {
namespace {

namespace os = state::overlay_state;

// Hides the window for the rule `reason` and forgets the pill; errors ignored.
void hide_for(state::AppState& app_state, platform::Window& window, std::string_view reason) {
  write_probe_trace(app_state, "hide", reason);
  (void)window.hide();
  store_pill_hit_rect(app_state, {});
}

// assume_visible_on_error decides what a failed visibility query means: true leaves the window as
// it is, false shows it.
void show_if_needed(state::AppState& app_state, std::string_view tag, bool assume_visible_on_error) {
  if (overlay_needs_show(app_state, tag, assume_visible_on_error)) (void)show_overlay_inner(app_state, false);
}

// Hidden and Dormant are the states that look idle; the Hidden and HiddenWithPeek behaviours hide
// the window only in these.
bool idle_look(const state::OverlayState& s) {
  return std::holds_alternative<os::Hidden>(s) || std::holds_alternative<os::Dormant>(s);
}

}  // namespace

// With the store free, the setting is read and cached in the atomic copy; when try_lock fails,
// that cached copy is used, and a running recording also counts as complete so a busy lock cannot
// hide a dictation in progress.
bool onboarding_complete(state::AppState& app_state) {
  if (auto store = app_state.config->try_lock()) {
    const bool complete = (*store)->config.onboarding_complete;
    app_state.onboarding_complete->store(complete);
    return complete;
  }
  return app_state.onboarding_complete->load() || app_state.is_recording->load();
}

bool overlay_is_visible(state::AppState& app_state) {
  auto window = app_state.app->window(platform::kOverlayWindow);
  if (!window) return false;
  auto visible = window->query_visible();
  return visible && *visible;
}

bool overlay_needs_show(state::AppState& app_state, std::string_view tag, bool assume_visible_on_error) {
  auto window = app_state.app->window(platform::kOverlayWindow);
  if (!window) return false;
  auto visible = window->query_visible();
  if (visible && *visible) return false;
  const bool recording = app_state.is_recording->load();
  // visible holds a value here, so the window reported itself hidden rather than the query
  // failing.
  if (visible) {
    if (recording) write_probe_trace(app_state, "is_visible_false", tag);
    return true;
  }
  if (recording && probe_trace_enabled(app_state)) {
    write_probe_trace(app_state, "is_visible_err", fmt::format("{} {}", tag, visible.error()));
  }
  // For example, an error under "idle-visible" (assume true) returns false and leaves the window
  // untouched, while "idle-peek" (false) shows it.
  return !assume_visible_on_error;
}

void apply_idle_visibility(state::AppState& app_state, const state::OverlayState& state) {
  auto window = app_state.app->window(platform::kOverlayWindow);
  if (!window) return;
  if (!onboarding_complete(app_state)) {
    hide_for(app_state, *window, "onboarding");
    return;
  }
  // Visible is the fallback for a busy store; onboarding was already checked, so a busy store
  // cannot show the pill before onboarding ends.
  config::OverlayIdleBehavior behavior = config::OverlayIdleBehavior::Visible;
  if (auto store = app_state.config->try_lock()) behavior = (*store)->config.overlay_idle_behavior;
  // An open command notch outranks every idle behaviour and the current state.
  if (app_state.command_notch_open->load()) {
    show_if_needed(app_state, "notch-open", false);
    return;
  }
  switch (behavior) {
    case config::OverlayIdleBehavior::Visible:
    case config::OverlayIdleBehavior::Faded:
      // Only an explicit Hidden state hides here; Dormant and every active state keep the window
      // shown, treating a query error as already visible.
      if (std::holds_alternative<os::Hidden>(state)) {
        hide_for(app_state, *window, "idle-visible-hidden-event");
      } else {
        show_if_needed(app_state, "idle-visible", true);
      }
      return;
    case config::OverlayIdleBehavior::Hidden:
      if (idle_look(state)) {
        hide_for(app_state, *window, "idle-hidden");
      } else {
        show_if_needed(app_state, "idle-hidden", false);
      }
      return;
    case config::OverlayIdleBehavior::HiddenWithPeek:
      // An active state always shows; an idle look shows only while a peek started by peek_status
      // is running, otherwise the window hides.
      if (!idle_look(state)) {
        show_if_needed(app_state, "idle-peek-active", false);
      } else if (app_state.peek_active->load()) {
        show_if_needed(app_state, "idle-peek", false);
      } else {
        hide_for(app_state, *window, "idle-peek-off");
      }
      return;
  }
}

Status show_overlay_inner(state::AppState& app_state, bool force) {
  if (!onboarding_complete(app_state)) {
    if (auto window = app_state.app->window(platform::kOverlayWindow)) {
      write_probe_trace(app_state, "hide", "show-blocked-onboarding");
      (void)window->hide();
    }
    return ok();
  }
  write_probe_trace(app_state, "topmost_reset", force ? "show-force" : "show");
  // Placement, background and show_no_activate errors are ignored; only the final show's failure
  // is returned, and the topmost re-assertion runs only after a successful show.
  app_state.overlay_position_stale->store(false);
  (void)update_overlay_position(app_state, force);
  auto window = app_state.app->window(platform::kOverlayWindow);
  if (!window) return fail("Overlay window not found");
  write_probe_trace(app_state, "set_background_color", "0,0,0,0");
  (void)window->set_background_color({0, 0, 0, 0});
  (void)window->show_no_activate();  // only a Win32 window can; others are shown below
  write_probe_trace(app_state, "show", "show_overlay_inner");
  if (Status shown = window->show(); !shown) return shown;
  (void)reassert_topmost(app_state);
  return ok();
}

void cancel_idle_peek(state::AppState& app_state) {
  // Bumping the generation first makes any pending return_to_idle_later stale before the flag and
  // start time are cleared.
  app_state.peek_generation->fetch_add(1);
  app_state.peek_active->store(false);
  std::lock_guard lock(app_state.peek_started_at->mu);
  app_state.peek_started_at->value.reset();
}

void peek_status(const std::shared_ptr<state::AppState>& app_state, std::string text) {
  {
    auto store = app_state->config->try_lock();
    // Each guard drops the notice silently: a busy or non-peek settings store, a busy or non-Idle
    // audio state, or a running recording.
    if (!store || (*store)->config.overlay_idle_behavior != config::OverlayIdleBehavior::HiddenWithPeek) return;
  }
  {
    auto audio = app_state->audio_state->try_lock();
    if (!audio || **audio != state::AudioState::Idle) return;
  }
  if (app_state->is_recording->load()) return;
  // cancel_idle_peek bumps the generation once and the fetch_add below bumps it again, keeping the
  // new value: from 4, cancel makes 5 and this peek owns 6.
  cancel_idle_peek(*app_state);
  app_state->peek_active->store(true);
  const std::uint64_t generation = app_state->peek_generation->fetch_add(1) + 1;
  {
    std::lock_guard lock(app_state->peek_started_at->mu);
    app_state->peek_started_at->value = app_state->overlay_waits->now_ms();
  }
  (void)show_overlay_inner(*app_state, false);
  (void)resize_overlay(*app_state, state::OverlaySize::Mini);
  set_overlay_state(*app_state, os::Status{std::move(text), std::nullopt});
  app_state->app->runtime().spawn(return_to_idle_later(app_state, generation));
}

// The waits object is taken while the state lives and held across the pause, while the state
// itself is relocked only after waking, so the pause never keeps the state alive.
boost::asio::awaitable<void> return_to_idle_later(std::weak_ptr<state::AppState> weak, std::uint64_t generation) {
  std::shared_ptr<async::Waits> waits;
  if (auto app_state = weak.lock()) waits = app_state->overlay_waits;
  if (!waits) co_return;
  co_await waits->pause_ms(kIdlePeekMs);
  auto app_state = weak.lock();
  // A newer peek or a cancel changed the generation, so this run must leave the peek that replaced
  // it alone.
  if (!app_state || app_state->peek_generation->load() != generation) co_return;
  bool idle = false;
  // A busy audio lock counts as not idle.
  if (auto audio = app_state->audio_state->try_lock()) idle = **audio == state::AudioState::Idle;
  idle = idle && !app_state->is_recording->load();
  // The peek flag and start time are cleared even when dictation is running; only the state change
  // waits for idle.
  app_state->peek_active->store(false);
  {
    std::lock_guard lock(app_state->peek_started_at->mu);
    app_state->peek_started_at->value.reset();
  }
  if (!idle) co_return;
  std::optional<config::AppConfig> settings;
  // The settings are cloned under the lock so build_idle_overlay_state runs without holding it; a
  // busy store falls back to Hidden.
  if (auto store = app_state->config->try_lock()) settings = config::clone_app_config((*store)->config);
  state::OverlayState next = settings ? build_idle_overlay_state(*app_state, *settings,
                                                                  app_state->target_is_sensitive->load())
                                      : state::OverlayState(os::Hidden{});
  set_overlay_state(*app_state, std::move(next));
}

}  // namespace dikto::overlay
