/*
 * Turns the settings, the monitors and the cursor into the overlay window's position, its canvas
 * size and the pill's clickable rectangle, then applies them to the overlay window. The pure
 * geometry helpers take plain numbers; the application-state operations read the window and
 * settings and feed those helpers. position_overlay picks a monitor, computes the anchor and moves
 * the window, then refreshes the hit rectangle; update_overlay_position only chooses the size it
 * is called with. The state these calls share sits in AppState: mutex-guarded members (placement,
 * last monitor, last anchor, hit rectangle, hold and settle deadlines) and the atomics
 * overlay_size and overlay_position_stale.
 */
#include "overlay/placement.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "overlay/probe.hpp"

namespace dikto::overlay {
namespace {

using config::ExpandDirection;
using config::OverlayPosition;
using platform::PhysicalPosition;
using platform::PhysicalRect;
using platform::PhysicalSize;

// The log target every warning and debug line from placement is written under.
constexpr std::string_view kPlacementTarget = "dikto_voice::overlay_core";
// A scale at or below this, or one that is not finite, counts as unreadable and is replaced by a
// fallback.
constexpr double kMinUsableScale = 0.01;
// How long after a move or a tier change click-through stays off, and the
// layout settles after a move or a window resize.
constexpr std::uint64_t kMoveHoldMs = 500;
constexpr std::uint64_t kMoveSettleMs = 460;
// Used by resize_overlay only when the tier really changes, so click-through stays off for a
// shorter time than after a move.
constexpr std::uint64_t kTierHoldMs = 350;
constexpr std::uint64_t kResizeSettleMs = 260;
// A move of the anchor by this much or less leaves the window where it is.
constexpr std::int64_t kAnchorSlack = 2;
// The warning that placement uses the window's real size is given once a run.
std::atomic<bool> real_size_warned{false};
// How far the cursor must be inside another monitor's work area before the overlay follows it, so
// it does not flip back and forth at a shared border.
constexpr std::int32_t kMonitorInset = 64;

// Clamps rather than wraps: 3,000,000,000 becomes 2,147,483,647.
std::int32_t saturate_to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Rounds half away from zero into 64 bits, saturating; not a number gives 0.
std::int64_t round_half_away_i64(double v) {
  // Converting NaN to an integer is undefined behaviour, so it is caught before the cast.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bounds sit just inside the int64 range, so the cast below can never overflow; 1e19 yields
  // the int64 maximum.
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

std::int32_t round_half_away_i32(double v) { return saturate_to_i32(round_half_away_i64(v)); }

// The strict comparison also rejects zero and negative scales.
bool scale_is_usable(double s) { return std::isfinite(s) && s > kMinUsableScale; }

// Half-open on the right and bottom, and computed in 64 bits so x + width cannot overflow. For an
// area at x = 0 that is 1920 wide, x must lie in [64, 1856).
bool inside_by_inset(const PhysicalRect& r, PhysicalPosition p) {
  const std::int64_t x = r.x, y = r.y;
  return p.x >= x + kMonitorInset && p.x < x + r.width - kMonitorInset && p.y >= y + kMonitorInset &&
         p.y < y + r.height - kMonitorInset;
}

// Exact origin match; null when the remembered monitor is no longer listed, and the first match
// wins when origins repeat.
const PhysicalRect* area_with_origin(std::span<const PhysicalRect> areas, PhysicalPosition origin) {
  for (const auto& a : areas) {
    if (a.origin() == origin) return &a;
  }
  return nullptr;
}

}  // namespace

// The middle row falls through to Center, as does any value the switch does not list.
ExpandDirection expand_direction_for(OverlayPosition position) {
  switch (position) {
    case OverlayPosition::BottomCenter:
    case OverlayPosition::BottomLeft:
    case OverlayPosition::BottomRight:
      return ExpandDirection::Up;
    case OverlayPosition::TopCenter:
    case OverlayPosition::TopLeft:
    case OverlayPosition::TopRight:
      return ExpandDirection::Down;
    case OverlayPosition::CenterLeft:
    case OverlayPosition::CenterRight:
    case OverlayPosition::Center:
      break;
  }
  return ExpandDirection::Center;
}

// For example, 2.0 gives 1.5, 0.5 gives 0.75 and NaN gives 1.0.
double pill_scale_in_use(std::optional<double> pill_scale) {
  if (!pill_scale || !std::isfinite(*pill_scale)) return 1.0;
  return std::clamp(*pill_scale, 0.75, 1.5);
}

// 0 and 1 are cast straight to the enum; 2, 3 or 255 all give Full.
state::OverlaySize tier_from(std::uint8_t value) {
  return value >= 2 ? state::OverlaySize::Full : static_cast<state::OverlaySize>(value);
}

// Window 1.0 on a 2.0 monitor: the difference exceeds 0.08, the window is below 1.08 and the
// monitor is above 1.08, so 2.0. Window 1.25 on the same monitor stays 1.25, and window 1.0 on a
// 1.05 monitor stays 1.0. An unusable monitor scale becomes the window's, so the window's wins.
double layout_scale(double window_scale, double monitor_scale) {
  const double w = scale_is_usable(window_scale) ? window_scale : 1.0;
  const double m = scale_is_usable(monitor_scale) ? monitor_scale : w;
  if (std::abs(m - w) > 0.08 && w < 1.08 && m > w + 0.08) return m;
  return w;
}

// Each side is rounded separately and kept at least 1. Layout 1.25 with pill 0.75 gives 382.5 →
// 383 by 195.
PhysicalSize canvas_size(double layout, double pill) {
  const auto side = [&](double base) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(round_half_away_i64(layout * pill * base), 1, std::numeric_limits<std::uint32_t>::max()));
  };
  return {side(kCanvasWidth), side(kCanvasHeight)};
}

// Cursor outside every area: keep `current`, even when none. No current, or one no longer listed:
// the area under the cursor. Still inside the kept area, which covers overlaps: keep it. The area
// list order decides which area counts as under the cursor.
std::optional<PhysicalPosition> monitor_for_point(std::span<const PhysicalRect> work_areas, PhysicalPosition point,
                                                  std::optional<PhysicalPosition> current) {
  const auto under = std::find_if(work_areas.begin(), work_areas.end(),
                                  [&](const PhysicalRect& a) { return a.contains(point); });
  if (under == work_areas.end()) return current;
  if (!current) return under->origin();
  const PhysicalRect* kept = area_with_origin(work_areas, *current);
  if (!kept) return under->origin();
  if (kept == &*under || kept->contains(point)) return kept->origin();
  // Kept area at x 0..1920 and the next one starting at 1920: a cursor at x = 1950 is only 30
  // pixels in and stays; at x = 2000 it switches.
  return inside_by_inset(*under, point) ? under->origin() : kept->origin();
}

PillPlacement compute_pill_placement(const PhysicalRect& area, OverlayPosition position, std::int32_t offset_x,
                                     std::int32_t offset_y, double scale, std::uint32_t width, std::uint32_t height,
                                     ExpandDirection direction) {
  // The canvas size comes from the scale alone; `width` and `height` only affect where the
  // window's corner goes.
  const double s = scale_is_usable(scale) ? scale : 1.0;
  const std::int64_t g = round_half_away_i32(24 * s);
  const std::int64_t cw = round_half_away_i32(kCanvasWidth * s);
  const std::int64_t ch = round_half_away_i32(kCanvasHeight * s);
  const std::int64_t oy = round_half_away_i32(offset_y * s);
  const std::int64_t ox = round_half_away_i32(offset_x * s);
  const std::int64_t w = area.width, h = area.height;

  // x and y are the canvas's offset within the work area, 24 scaled pixels from the chosen edges.
  std::int64_t x = 0, y = 0;
  switch (position) {
    case OverlayPosition::BottomCenter: x = (w - cw) / 2, y = h - ch - g; break;
    case OverlayPosition::BottomLeft: x = g, y = h - ch - g; break;
    case OverlayPosition::BottomRight: x = w - cw - g, y = h - ch - g; break;
    case OverlayPosition::TopCenter: x = (w - cw) / 2, y = g; break;
    case OverlayPosition::TopLeft: x = g, y = g; break;
    case OverlayPosition::TopRight: x = w - cw - g, y = g; break;
    case OverlayPosition::CenterLeft: x = g, y = (h - ch) / 2; break;
    case OverlayPosition::CenterRight: x = w - cw - g, y = (h - ch) / 2; break;
    case OverlayPosition::Center: x = (w - cw) / 2, y = (h - ch) / 2; break;
  }

  // Offsets are scaled by the same factor and added after the anchor position, so they can push
  // the canvas off the work area.
  const std::int64_t canvas_top = area.y + oy + y;
  std::int64_t anchor_y = canvas_top, top = canvas_top;
  // Up keeps the window's bottom on the canvas bottom, so a taller window grows upward. On
  // 1920x1080 at BottomCenter, scale 1, a 408x208 window: canvas top 848, anchor (960, 1056), top
  // 848. At height 300 the top becomes 756.
  switch (direction) {
    case ExpandDirection::Up:
      anchor_y = canvas_top + ch;
      top = anchor_y - height;
      break;
    case ExpandDirection::Down:
      break;
    case ExpandDirection::Center:
      anchor_y = canvas_top + ch / 2;
      top = anchor_y - height / 2;
      break;
  }
  // The anchor is horizontally the canvas centre, and the window is centred on it, so any width
  // stays centred.
  const std::int64_t anchor_x = area.x + ox + x + cw / 2;
  const std::int64_t left = anchor_x - width / 2;
  return {saturate_to_i32(left), saturate_to_i32(top), saturate_to_i32(anchor_x), saturate_to_i32(anchor_y)};
}

// Base pill sizes per tier are shrunk to the canvas less 8 pixels, though never below 24 by 14,
// and then placed by direction and centred horizontally. The 12 margin is not multiplied by the
// pill scale and is clipped to the canvas. Dormant, Up, pill and layout 1, window at (756, 848):
// pill 36x14 at (186, 194), rectangle (930, 1030)–(990, 1056). Full covers the whole canvas.
state::PillRect pill_hit_rect(state::OverlaySize tier, bool tall, ExpandDirection direction, double p, double layout,
                      PhysicalPosition window) {
  double bw = 0, bh = 0;
  switch (tier) {
    case state::OverlaySize::Full: bw = 400, bh = 200; break;
    case state::OverlaySize::Mini: bw = 450, bh = tall ? 112 : 44; break;
    case state::OverlaySize::Dormant: bw = 36, bh = 14; break;
  }
  const double canvas_w = kCanvasWidth * p, canvas_h = kCanvasHeight * p;
  const double h = std::min(bh * p, std::max(canvas_h - 8 * p, 14.0));
  const double w = std::min(bw * p, std::max(canvas_w - 8 * p, 24.0));
  double top = 0;
  switch (direction) {
    case ExpandDirection::Up: top = canvas_h - h; break;
    case ExpandDirection::Down: top = 0; break;
    case ExpandDirection::Center: top = (canvas_h - h) / 2; break;
  }
  top = std::max(top, 0.0);
  const double left = std::max((canvas_w - w) / 2, 0.0);
  const double x0 = std::max(left - 12, 0.0), y0 = std::max(top - 12, 0.0);
  const double x1 = std::min(left + w + 12, canvas_w), y1 = std::min(top + h + 12, canvas_h);
  // Each edge is scaled by the layout and rounded on its own before the window origin is added.
  const auto screen = [&](double v, std::int32_t origin) { return saturate_to_i32(std::int64_t{origin} + round_half_away_i32(v * layout)); };
  return {screen(x0, window.x), screen(y0, window.y), screen(x1, window.x), screen(y1, window.y)};
}

// The sums are done in 64 bits and saturated, so edges near the int32 limits do not wrap. A 0x0
// window at layout 1 still gives a 24x24 square.
std::optional<state::PillRect> window_hit_rect(PhysicalPosition position, PhysicalSize size, double layout) {
  const std::int64_t pad = round_half_away_i32(12 * layout);
  const state::PillRect r{saturate_to_i32(position.x - pad), saturate_to_i32(position.y - pad),
                  saturate_to_i32(std::int64_t{position.x} + size.width + pad),
                  saturate_to_i32(std::int64_t{position.y} + size.height + pad)};
  if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
  return r;
}

// The current monitor's scale counts only when both the query and its answer are present; the
// primary monitor is asked only when `monitors` is given.
ScaleFactors read_scale_factors(const platform::Window& window, const platform::Monitors* monitors) {
  ScaleFactors f;
  f.window = window.query_scale_factor().value_or(1.0);
  std::optional<double> monitor;
  if (auto current = window.current_monitor_scale(); current && *current) monitor = **current;
  if (!monitor && monitors) {
    if (auto primary = monitors->primary(); primary && *primary) monitor = (*primary)->scale_factor;
  }
  f.monitor = monitor.value_or(f.window);
  f.layout = layout_scale(f.window, f.monitor);
  return f;
}

// Inner size stays 0 when unreadable; canvas sizes and page_zoom_applied keep their defaults here.
VisualMetrics collect_visual_metrics(const platform::Window& window, const platform::Monitors* monitors,
                                     std::optional<std::string_view> gdk_backend) {
  VisualMetrics m;
  m.scales = read_scale_factors(window, monitors);
  if (auto inner = window.inner_size()) {
    m.inner_width = inner->width;
    m.inner_height = inner->height;
  }
  if (gdk_backend && text::validate_utf8(*gdk_backend)) m.gdk_backend = std::string(*gdk_backend);
  return m;
}

namespace {

// Copies the value out under its own mutex, so no lock is held once it returns.
template <class T>
T load_member(state::Guarded<T>& guarded) {
  std::lock_guard lock(guarded.mu);
  return guarded.value;
}

template <class T>
void store_member(state::Guarded<T>& guarded, T value) {
  std::lock_guard lock(guarded.mu);
  guarded.value = std::move(value);
}

// May be null; every caller checks it before use.
std::shared_ptr<platform::Window> placement_window(const state::AppState& s) {
  return s.app->window(platform::kOverlayWindow);
}

// The pill scale in use, when the settings can be read at once.
double pill_scale_now(state::AppState& s) {
  // Only tried; a held lock gives 1.0 here, not the last value used.
  if (auto settings = s.config->try_lock()) return pill_scale_in_use((*settings)->config.pill_scale);
  return pill_scale_in_use(std::nullopt);
}

platform::PhysicalSize canvas_now(state::AppState& s, const platform::Window& window) {
  return canvas_size(read_scale_factors(window, s.app->monitors().get()).layout, pill_scale_now(s));
}

// `detail` is a callable, so its string is built only when tracing is on.
void trace_placement(const state::AppState& s, std::string_view event, const auto& detail) {
  if (probe_trace_enabled(s)) write_probe_trace(s, event, detail());
}

// The remembered state shows the taller Mini pill.
bool shows_tall_pill(state::AppState& s) {
  // No remembered state counts as the short pill.
  std::lock_guard lock(s.last_overlay_state->mu);
  const auto& remembered = s.last_overlay_state->value;
  return remembered && (std::holds_alternative<state::overlay_state::ClipboardFallback>(*remembered) ||
                        std::holds_alternative<state::overlay_state::Error>(*remembered) ||
                        std::holds_alternative<state::overlay_state::NeedsFix>(*remembered));
}

// The client area's position, else the frame's.
std::optional<PhysicalPosition> client_or_frame_position(const platform::Window& window) {
  if (auto inner = window.inner_position()) return *inner;
  if (auto outer = window.outer_position()) return *outer;
  return std::nullopt;
}

state::ScreenPoint screen_point_of(PhysicalPosition p) { return {p.x, p.y}; }
PhysicalPosition physical_position_of(state::ScreenPoint p) { return {p.x, p.y}; }

// Marks the position as asserted; position_overlay's unmoved branch asserts only while this flag
// is false.
void assert_on_top(state::AppState& s, platform::Window& window, std::string_view why) {
  trace_placement(s, "set_always_on_top", [&] { return std::string(why); });
  (void)window.set_always_on_top(true);
  s.overlay_position_stale->store(true);
}

}  // namespace

// A nonzero outer size wins over the computed canvas. The first mismatch in a run is logged, and
// the exchange makes later ones silent.
Status update_overlay_position(state::AppState& s, bool force) {
  auto window = placement_window(s);
  if (!window) return fail("Overlay window not found");
  const PhysicalSize canvas = canvas_now(s, *window);
  PhysicalSize size = canvas;
  if (auto outer = window->outer_size(); outer && outer->width != 0 && outer->height != 0) {
    size = *outer;
    if (*outer != canvas && !real_size_warned.exchange(true)) {
      log::warn(kPlacementTarget, "overlay placement using real size {}x{} (computed canvas {}x{})", outer->width,
                outer->height, canvas.width, canvas.height);
    }
  }
  return position_overlay(s, size.width, size.height, force);
}

Status position_overlay(state::AppState& s, std::uint32_t width, std::uint32_t height, bool force) {
  auto window = placement_window(s);
  if (!window) return fail("Overlay window not found");

  state::OverlayPlacement placement;
  double pill = 1.0;
  // A readable lock refreshes the stored placement, which a held lock falls back to later, with
  // pill scale 1.0 in that case.
  if (auto settings = s.config->try_lock()) {
    const config::AppConfig& c = (*settings)->config;
    placement = {c.overlay_offset_x, c.overlay_offset_y, c.overlay_position};
    pill = pill_scale_in_use(c.pill_scale);
    store_member(*s.overlay_placement, placement);
  } else {
    placement = load_member(*s.overlay_placement);
  }
  const ExpandDirection direction = expand_direction_for(placement.overlay_position);

  std::optional<PhysicalPosition> cursor;
  if (auto c = s.app->cursor()) {
    if (auto at = c->system_position()) cursor = *at;
  }
  std::vector<platform::Monitor> monitors;
  // A failed monitor listing gives no monitors, so the window is not moved, but the hit rectangle
  // below is still refreshed.
  if (auto m = s.app->monitors()) monitors = m->list().value_or(std::vector<platform::Monitor>{});

  if (!monitors.empty()) {
    std::vector<PhysicalRect> areas;
    for (const auto& m : monitors) areas.push_back(m.work_area);
    std::optional<PhysicalPosition> last;
    if (auto remembered = load_member(*s.last_monitor)) last = physical_position_of(*remembered);
    // Without a cursor reading, the last monitor used is kept, and it may be none.
    std::optional<PhysicalPosition> origin = cursor ? monitor_for_point(areas, *cursor, last) : last;
    const auto listed = [&](PhysicalPosition o) {
      return std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return m.work_area.origin() == o; });
    };
    // A monitor no longer listed gives way to the primary one, and then to the first.
    auto chosen = origin ? listed(*origin) : monitors.end();
    if (chosen == monitors.end()) {
      chosen = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
      if (chosen == monitors.end()) chosen = monitors.begin();
    }
    store_member(*s.last_monitor, std::optional(screen_point_of(chosen->work_area.origin())));

    // A monitor without a usable scale uses the window's, and 1.0 when that cannot be read.
    const double monitor_scale =
        scale_is_usable(chosen->scale_factor) ? chosen->scale_factor : window->query_scale_factor().value_or(1.0);
    const double scale = monitor_scale * pill;
    const PillPlacement at = compute_pill_placement(chosen->work_area, placement.overlay_position,
                                                    placement.overlay_offset_x, placement.overlay_offset_y, scale,
                                                    width, height, direction);

    bool move = force;
    const std::optional<state::ScreenPoint> old_anchor = load_member(*s.last_anchor);
    const state::ScreenPoint anchor{at.anchor_x, at.anchor_y};
    const std::int64_t dx = old_anchor ? std::int64_t{anchor.x} - old_anchor->x : 0;
    const std::int64_t dy = old_anchor ? std::int64_t{anchor.y} - old_anchor->y : 0;
    // Old anchor (960, 1056) and new (962, 1055) give deltas 2 and −1, so there is no move unless
    // forced.
    if (!old_anchor || std::abs(dx) > kAnchorSlack || std::abs(dy) > kAnchorSlack) {
      // A first placement reads as a move from the smallest 32-bit point.
      const auto none = std::numeric_limits<std::int32_t>::min();
      const state::ScreenPoint from = old_anchor.value_or(state::ScreenPoint{none, none});
      log::debug(kPlacementTarget, "overlay anchor changed: ({},{}) -> ({},{}) delta=({},{}), scale={}", from.x, from.y,
                 anchor.x, anchor.y, std::int64_t{anchor.x} - from.x, std::int64_t{anchor.y} - from.y, scale);
      move = true;
    }
    // After a move, the anchor is remembered and the hold and settle deadlines are set as absolute
    // times on the overlay_waits clock.
    if (move) {
      store_member(*s.last_anchor, std::optional(anchor));
      log::debug(kPlacementTarget, "overlay set_position: ({},{}) size=({}x{}), anchor=({},{}) force={}", at.left, at.top,
                 width, height, at.anchor_x, at.anchor_y, force);
      trace_placement(s, "set_position",
            [&] { return fmt::format("{},{} {}x{} force={}", at.left, at.top, width, height, force); });
      (void)window->set_position({at.left, at.top});
      const std::uint64_t now = s.overlay_waits->now_ms();
      store_member(*s.overlay_hover_hold_until, std::optional(now + kMoveHoldMs));
      store_member(*s.overlay_layout_settle_until, std::optional(now + kMoveSettleMs));
      assert_on_top(s, *window, "position-moved");
    } else if (!s.overlay_position_stale->load()) {
      assert_on_top(s, *window, "position-unasserted");
    }
  }
  // Runs even without monitors, so the hit rectangle follows the current tier.
  update_pill_hit_rect(s, direction);
  return ok();
}

Status resize_overlay(state::AppState& s, state::OverlaySize size) {
  // Normalised through tier_from, so a stored value above Full is written back as Full.
  const state::OverlaySize tier = tier_from(static_cast<std::uint8_t>(size));
  // The exchange returns the previous tier, so the hover hold is set only on a real change.
  const auto before = s.overlay_size->exchange(static_cast<std::uint8_t>(tier));
  if (tier_from(before) != tier) {
    store_member(*s.overlay_hover_hold_until, std::optional(s.overlay_waits->now_ms() + kTierHoldMs));
  }
  if (auto window = placement_window(s)) {
    const PhysicalSize canvas = canvas_now(s, *window);
    auto inner = window->inner_size();
    // A failed size query returns at once and leaves the hit rectangle as it was.
    if (!inner) return std::unexpected(inner.error());
    // The window is always the full canvas whatever the tier; only a changed display or pill scale
    // resizes it.
    if (*inner != canvas) {
      trace_placement(s, "set_size",
            [&] { return fmt::format("{}x{} tier={}", canvas.width, canvas.height, static_cast<int>(tier)); });
      (void)window->set_physical_size(canvas);
      trace_placement(s, "set_always_on_top", [] { return std::string("resize"); });
      (void)window->set_always_on_top(true);
      store_member(*s.overlay_layout_settle_until, std::optional(s.overlay_waits->now_ms() + kResizeSettleMs));
    }
  }
  ExpandDirection direction = ExpandDirection::Up;
  // A held settings lock keeps the default Up direction.
  if (auto settings = s.config->try_lock()) direction = expand_direction_for((*settings)->config.overlay_position);
  update_pill_hit_rect(s, direction);
  return ok();
}

void update_pill_hit_rect(state::AppState& s, ExpandDirection direction) {
  auto window = placement_window(s);
  if (!window) return;
  const double layout = read_scale_factors(*window, s.app->monitors().get()).layout;
  const auto position = client_or_frame_position(*window);
  if (!position) return;
  // The tier comes from the atomic, which resize_overlay updates before calling here.
  store_pill_hit_rect(s, pill_hit_rect(tier_from(s.overlay_size->load()), shows_tall_pill(s), direction,
                                       pill_scale_now(s), layout, *position));
}

void store_pill_hit_rect(state::AppState& s, state::PillRect rect) { store_member(*s.pill_rect, rect); }

std::optional<state::PillRect> overlay_window_hit_rect(state::AppState& s) {
  auto window = placement_window(s);
  if (!window) return std::nullopt;
  const auto position = client_or_frame_position(*window);
  // The inner size is used, so the rectangle is the client area plus the scaled margin.
  const auto size = window->inner_size();
  if (!position || !size) return std::nullopt;
  return window_hit_rect(*position, *size, read_scale_factors(*window, s.app->monitors().get()).layout);
}

void apply_cursor_ignore(const state::AppState& s, platform::Window& window, bool ignore) {
  trace_placement(s, "set_ignore_cursor_events", [&] { return std::string(ignore ? "true" : "false"); });
  (void)window.set_ignore_cursor_events(ignore);
}

// With no last anchor the next placement takes the first-placement branch and moves. With no last
// monitor, the cursor's monitor is taken without the inset rule.
void forget_last_placement(state::AppState& s) {
  store_member(*s.last_monitor, std::optional<state::ScreenPoint>());
  store_member(*s.last_anchor, std::optional<state::ScreenPoint>());
}

}  // namespace dikto::overlay
