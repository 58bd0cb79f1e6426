#include "overlay/overlay_core.hpp"

#include "core/async/runtime.hpp"
#include "overlay/window_integration.hpp"

namespace dikto::overlay {

// The recovery runs, the watchdog and the long-running tasks of the overlay.

void OverlayCore::schedule_recovery(std::string, std::uint64_t) {}

void OverlayCore::start_recovery_watchdog() {}

void OverlayCore::spawn_reassert_topmost_later() {
  if (auto s = state_.lock()) s->app->runtime().spawn(reassert_topmost_later(s));
}

void OverlayCore::spawn_track_pill_hover() {}

void OverlayCore::spawn_track_overlay_cursor() {}

void OverlayCore::spawn_await_frontend_ready() {}

}  // namespace dikto::overlay
