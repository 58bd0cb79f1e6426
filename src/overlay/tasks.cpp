#include "overlay/overlay_core.hpp"

namespace dikto::overlay {

// The recovery runs, the watchdog and the long-running tasks of the overlay.

void OverlayCore::schedule_recovery(std::string, std::uint64_t) {}

void OverlayCore::start_recovery_watchdog() {}

void OverlayCore::spawn_reassert_topmost_later() {}

void OverlayCore::spawn_track_pill_hover() {}

void OverlayCore::spawn_track_overlay_cursor() {}

void OverlayCore::spawn_await_frontend_ready() {}

}  // namespace dikto::overlay
