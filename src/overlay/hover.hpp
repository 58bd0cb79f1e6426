#pragma once
// The pill's hover tracker: the overlay window covers the whole canvas and is
// click-through except where the pill is. Each tick compares the cursor with
// the pill's rectangle, turns click-through off over the pill (and while a
// menu or the command notch is open, or shortly after the window moved or was
// resized), emits "cursor-left-pill" when the cursor leaves, and chooses how
// long to wait before the next tick from the cursor's distance.
//
//   HoverTracker tracker;                        // one per task
//   HoverStep step = tracker.hidden();           // the window is not visible
//   HoverStep step = tracker.visible(inputs);    // compare and decide
//   if (step.apply_ignore) window.set_ignore_cursor_events(*step.apply_ignore);
//   if (step.cursor_left) emit("cursor-left-pill");
//   co_await waits.pause_ms(step.period_ms);

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "state/app_state.hpp"

namespace dikto::overlay {

// The pill's rectangle and the cursor, in physical screen pixels; right and
// bottom lie outside the rectangle.
using state::PillRect;
using state::ScreenPoint;

inline bool rect_empty(const PillRect& r) { return r.left >= r.right || r.top >= r.bottom; }
inline bool rect_contains(const PillRect& r, ScreenPoint p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Tick periods.
inline constexpr std::uint32_t kHoverNearMs = 16;     // within 100 px of the pill
inline constexpr std::uint32_t kHoverMiddleMs = 33;   // within 250 px, no rectangle, no window
inline constexpr std::uint32_t kHoverFarMs = 100;     // farther, or the window hidden
inline constexpr std::uint32_t kHoverFirstWaitMs = 16;

// What one tick of a visible window reads.
struct HoverInputs {
  bool menu_open = false;   // the pill's menu
  bool notch_open = false;  // the voice-command notch
  bool hold = false;        // the hover hold after a move or a tier change is pending
  bool settle = false;      // the layout settle after a move or a resize is pending
  PillRect rect;             // the window's rectangle (menu, notch, Full) or the pill's
  std::optional<ScreenPoint> cursor;  // none: the cursor cannot be read
};

// What one tick does.
struct HoverStep {
  std::optional<bool> apply_ignore;  // set click-through to this value
  bool cursor_left = false;          // emit "cursor-left-pill"
  std::uint32_t period_ms = kHoverMiddleMs;
};

// The period after a tick: by the cursor's distance from the rectangle.
std::uint32_t hover_period_ms(const PillRect& rect, const std::optional<ScreenPoint>& cursor);

// The tracker's own memory between ticks.
class HoverTracker {
 public:
  // The window is missing.
  HoverStep no_window() const { return {std::nullopt, false, kHoverMiddleMs}; }
  // The window is hidden or its visibility cannot be read: the next visible
  // tick applies its value whatever it is, without an event.
  HoverStep hidden();
  HoverStep visible(const HoverInputs& in);

  // The click-through value last applied.
  bool last_ignore() const { return last_ignore_; }

 private:
  bool last_ignore_ = true;
  bool initialized_ = false;
};

// One tick of the tracker on the overlay window: reads the window, the
// members and the cursor, applies click-through and emits "cursor-left-pill"
// as decided; returns the period before the next tick.
std::uint32_t pill_hover_tick(state::AppState& app_state, HoverTracker& tracker);

// The tracker for as long as the state lives: click-through on, 16 ms, then
// tick after tick.
boost::asio::awaitable<void> track_pill_hover(std::weak_ptr<state::AppState> app_state);

// Cursor tracking: every 200 ms, unless the layout is settling, re-places the
// visible overlay so that it follows the monitor under the cursor.
inline constexpr std::uint64_t kCursorTrackingMs = 200;
void cursor_tracking_tick(state::AppState& app_state);
boost::asio::awaitable<void> track_overlay_cursor(std::weak_ptr<state::AppState> app_state);

}  // namespace dikto::overlay
