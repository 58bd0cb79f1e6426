#pragma once
// The overlay pill as the rest of the program calls it. The overlay is
// optional: while none is installed (AppState::overlay) its calls are skipped,
// as they are when the "overlay" window is missing. The implementation holds
// the application handle it works on.

#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "platform/window_host.hpp"

namespace dikto::state {

enum class OverlaySize : std::uint8_t { Dormant = 0, Mini = 1, Full = 2 };

class OverlayService {
 public:
  virtual ~OverlayService() = default;

  // Size from the base canvas, the display scale and `pill_scale`, placed at
  // the anchor of `overlay_position` on the monitor under the cursor.
  virtual Status update_overlay_position(bool force) = 0;
  // Places and shows the window (not before onboarding is complete).
  virtual Status show_overlay_inner(bool force) = 0;
  // The idle look built from the current settings.
  virtual void reset_overlay_state() = 0;
  virtual Status resize_overlay(OverlaySize size, std::optional<platform::LogicalSize> forced_canvas) = 0;
  // Click-through on (true) or off.
  virtual void apply_cursor_ignore(bool ignore) = 0;
  // Records the monitor layout and spawns the recovery watchdog.
  virtual void start_recovery_watchdog() = 0;

  // Tasks started once at start-up.
  virtual void spawn_reassert_topmost_later() = 0;
  virtual void spawn_track_pill_hover() = 0;
  virtual void spawn_track_overlay_cursor() = 0;
  virtual void spawn_await_frontend_ready() = 0;
};

}  // namespace dikto::state
