#include "core/async/runtime.hpp"
#include "overlay/hover.hpp"
#include "overlay/overlay_core.hpp"
#include "overlay/recovery.hpp"
#include "overlay/window_integration.hpp"

#include "core/async/runtime.hpp"
#include "overlay/window_integration.hpp"

namespace dikto::overlay {

// The recovery runs, the watchdog and the long-running tasks of the overlay,
// each on the application's runtime; none outlives the state.

void OverlayCore::schedule_recovery(std::string trigger, std::uint64_t delay_ms) {
  if (auto s = state_.lock()) overlay::schedule_recovery(s, std::move(trigger), delay_ms);
}

void OverlayCore::start_recovery_watchdog() {
  if (auto s = state_.lock()) overlay::start_recovery_watchdog(s);
}

void OverlayCore::spawn_reassert_topmost_later() {
  if (auto s = state_.lock()) s->app->runtime().spawn(reassert_topmost_later(s));
}

void OverlayCore::spawn_track_pill_hover() {
  if (auto s = state_.lock()) s->app->runtime().spawn(track_pill_hover(s));
}

void OverlayCore::spawn_track_overlay_cursor() {
  if (auto s = state_.lock()) s->app->runtime().spawn(track_overlay_cursor(s));
}

void OverlayCore::spawn_await_frontend_ready() {
  if (auto s = state_.lock()) s->app->runtime().spawn(await_frontend_ready(s));
}

}  // namespace dikto::overlay
