/*
 * Runs two polling loops over the overlay window. track_pill_hover locks the weak state each tick
 * and calls pill_hover_tick, which gathers HoverInputs from the state's atomics, guarded deadlines
 * and the cursor, lets HoverTracker::visible decide, applies click-through, emits the leave event
 * and returns the next wait. track_overlay_cursor separately re-places the visible overlay every
 * kCursorTrackingMs.
 */
#include "overlay/hover.hpp"

#include "core/log.hpp"
#include "overlay/placement.hpp"
#include "platform/window_host.hpp"

namespace dikto::overlay {
namespace {

// The distance from v to [low, high): 0 inside.
std::int64_t hover_axis_distance(std::int32_t v, std::int32_t low, std::int32_t high) {
  // Computed in 64 bits so extreme int32 values cannot overflow; with [10, 20), v = 4 gives 6 and
  // v = 25 gives 5.
  if (v < low) return std::int64_t{low} - v;
  if (v < high) return 0;
  return std::int64_t{v} - high;
}

// A deadline that holds an instant later than now.
bool deadline_pending(state::Guarded<std::optional<state::OverlayInstant>>& deadline, state::OverlayInstant now) {
  // A deadline equal to now counts as passed.
  std::lock_guard lock(deadline.mu);
  return deadline.value && *deadline.value > now;
}

}  // namespace

// Each axis is measured on its own and both must pass the bound: with the rect [100, 200) x [50,
// 80), a cursor at (350, 60) has dx 150 and dy 0 and gets kHoverMiddleMs; at (500, 60) dx is 300
// and it gets kHoverFarMs.
std::uint32_t hover_period_ms(const PillRect& rect, const std::optional<ScreenPoint>& cursor) {
  if (!cursor || rect_empty(rect)) return kHoverMiddleMs;
  const std::int64_t dx = hover_axis_distance(cursor->x, rect.left, rect.right);
  const std::int64_t dy = hover_axis_distance(cursor->y, rect.top, rect.bottom);
  if (dx <= 100 && dy <= 100) return kHoverNearMs;
  if (dx <= 250 && dy <= 250) return kHoverMiddleMs;
  return kHoverFarMs;
}

HoverStep HoverTracker::hidden() {
  last_ignore_ = true;
  initialized_ = false;
  return {std::nullopt, false, kHoverFarMs};
}

HoverStep HoverTracker::visible(const HoverInputs& in) {
  const bool outside = !in.cursor || !rect_contains(in.rect, *in.cursor);
  // An unreadable cursor counts as outside; an open menu or notch, or a pending hold or settle,
  // keeps the window clickable wherever the cursor is.
  const bool ignore = outside && !in.menu_open && !in.notch_open && !in.hold && !in.settle;
  HoverStep step;
  if (!initialized_ || ignore != last_ignore_) {
    step.apply_ignore = ignore;
    // Fires on every off-to-on change after the first visible tick, so it also fires when a menu
    // closes or a hold expires with the cursor already outside.
    step.cursor_left = ignore && initialized_ && !last_ignore_;
    last_ignore_ = ignore;
  }
  initialized_ = true;
  step.period_ms = hover_period_ms(in.rect, in.cursor);
  return step;
}

std::uint32_t pill_hover_tick(state::AppState& s, HoverTracker& tracker) {
  const std::shared_ptr<platform::Window> window = s.app->window(platform::kOverlayWindow);
  // Tracker memory is left as is, so the next visible tick still compares with the last applied
  // value.
  if (!window) return tracker.no_window().period_ms;
  const Result<bool> visible = window->query_visible();
  if (!visible || !*visible) {
    store_pill_hit_rect(s, PillRect{});
    return tracker.hidden().period_ms;
  }
  const state::OverlayInstant now = s.overlay_waits->now_ms();
  HoverInputs in;
  in.menu_open = s.overlay_menu_open->load();
  in.notch_open = s.command_notch_open->load();
  in.hold = deadline_pending(*s.overlay_hover_hold_until, now);
  // Full and any larger tier use the whole window's hit rectangle; if that cannot be had, the
  // empty rectangle makes every cursor count as outside.
  const bool full = s.overlay_size->load() >= static_cast<std::uint8_t>(state::OverlaySize::Full);
  if (in.menu_open || in.notch_open || full) {
    in.rect = overlay_window_hit_rect(s).value_or(PillRect{});
  } else {
    std::lock_guard lock(s.pill_rect->mu);
    in.rect = s.pill_rect->value;
  }
  if (const auto cursor = s.app->cursor()) {
    if (const Result<platform::PhysicalPosition> at = cursor->position()) in.cursor = ScreenPoint{at->x, at->y};
  }
  in.settle = deadline_pending(*s.overlay_layout_settle_until, now);
  const HoverStep step = tracker.visible(in);
  if (step.apply_ignore) apply_cursor_ignore(s, *window, *step.apply_ignore);
  if (step.cursor_left) (void)s.app->emit("cursor-left-pill", "null");
  return step.period_ms;
}

// Only the waits object is held across pauses; the state is locked per tick, so the loop never
// keeps AppState alive and ends at the first tick after it is gone. Click-through starts on,
// matching the tracker's initial last_ignore_.
boost::asio::awaitable<void> track_pill_hover(std::weak_ptr<state::AppState> weak) {
  std::shared_ptr<async::Waits> waits;
  if (auto s = weak.lock()) {
    waits = s->overlay_waits;
    if (auto window = s->app->window(platform::kOverlayWindow)) apply_cursor_ignore(*s, *window, true);
  }
  if (!waits) co_return;
  HoverTracker tracker;
  std::uint64_t period = kHoverFirstWaitMs;
  while (true) {
    co_await waits->pause_ms(period);
    auto s = weak.lock();
    if (!s) co_return;
    period = pill_hover_tick(*s, tracker);
  }
}

// Placement failures are only logged; the next tick tries again.
void cursor_tracking_tick(state::AppState& s) {
  if (deadline_pending(*s.overlay_layout_settle_until, s.overlay_waits->now_ms())) return;
  const std::shared_ptr<platform::Window> window = s.app->window(platform::kOverlayWindow);
  if (!window) return;
  if (const Result<bool> visible = window->query_visible(); !visible || !*visible) return;
  if (Status placed = update_overlay_position(s, false); !placed) {
    log::debug("dikto_voice", "overlay cursor tracking update failed: {}", placed.error());
  }
}

boost::asio::awaitable<void> track_overlay_cursor(std::weak_ptr<state::AppState> weak) {
  std::shared_ptr<async::Waits> waits;
  if (auto s = weak.lock()) waits = s->overlay_waits;
  if (!waits) co_return;
  while (true) {
    co_await waits->pause_ms(kCursorTrackingMs);
    auto s = weak.lock();
    if (!s) co_return;
    cursor_tracking_tick(*s);
  }
}

}  // namespace dikto::overlay
