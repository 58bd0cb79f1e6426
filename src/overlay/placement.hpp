#pragma once
// Where the overlay window sits and how large it is. The window is always the
// whole transparent canvas of 408 x 208 logical pixels, scaled by the display
// and the user's pill scale; it sits at one of nine anchors on the work area of
// the monitor under the cursor. The size tier only changes the pill's hit
// rectangle, the part of the canvas that takes clicks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/enums.hpp"
#include "platform/monitors.hpp"
#include "platform/window_host.hpp"
#include "state/app_state.hpp"
#include "state/overlay.hpp"

namespace dikto::overlay {

inline constexpr double kCanvasWidth = 408.0;
inline constexpr double kCanvasHeight = 208.0;

struct ScaleFactors {
  double window = 1.0;
  double monitor = 1.0;
  // The scale the canvas is laid out at.
  double layout = 1.0;
  bool operator==(const ScaleFactors&) const = default;
};

struct PillPlacement {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t anchor_x = 0;
  std::int32_t anchor_y = 0;
  bool operator==(const PillPlacement&) const = default;
};

// What the page is told of its scaling (report_overlay_visual_metrics).
struct VisualMetrics {
  ScaleFactors scales;
  std::uint32_t inner_width = 0;  // physical, 0 when unknown
  std::uint32_t inner_height = 0;
  double canvas_width = kCanvasWidth;
  double canvas_height = kCanvasHeight;
  std::optional<std::string> gdk_backend;
  bool page_zoom_applied = false;
};

// --- pure geometry ---

// The pill grows away from its anchor's row: up from the bottom row, down
// from the top row, both ways from the middle row.
config::ExpandDirection expand_direction_for(config::OverlayPosition position);
// `pill_scale` held to 0.75..1.5; 1.0 when it is not finite or unknown (the
// settings could not be read).
double pill_scale_in_use(std::optional<double> pill_scale);
// A size tier from its stored number; anything above Full is Full.
state::OverlaySize tier_from(std::uint8_t value);
// A window still reporting about 1.0 on a denser monitor is laid out at the
// monitor's scale; otherwise at its own.
double layout_scale(double window_scale, double monitor_scale);
// The canvas in physical pixels at this layout and pill scale.
platform::PhysicalSize canvas_size(double layout, double pill);

// The origin of the work area to place the overlay on for a cursor at
// `point`. It leaves `current` only once the cursor is inside another work
// area by at least 64 pixels on every side.
std::optional<platform::PhysicalPosition> monitor_for_point(std::span<const platform::PhysicalRect> work_areas,
                                                           platform::PhysicalPosition point,
                                                           std::optional<platform::PhysicalPosition> current);
// The window's top-left corner and its anchor point for a window of
// `width` x `height` on `area` at `scale` (monitor scale times pill scale).
PillPlacement compute_pill_placement(const platform::PhysicalRect& area, config::OverlayPosition position,
                                     std::int32_t offset_x, std::int32_t offset_y, double scale, std::uint32_t width,
                                     std::uint32_t height, config::ExpandDirection direction);
// The pill's rectangle with its 12-pixel margin for a window whose client
// area starts at `window`. `tall`: the state shows a taller Mini pill
// (ClipboardFallback, Error, NeedsFix).
state::PillRect pill_hit_rect(state::OverlaySize tier, bool tall, config::ExpandDirection direction, double pill,
                      double layout, platform::PhysicalPosition window);
// The window's rectangle grown by round(12 x layout) on every side; none
// when it comes out empty.
std::optional<state::PillRect> window_hit_rect(platform::PhysicalPosition position, platform::PhysicalSize size,
                                       double layout);

// --- readings of the window ---

// The window's scale (1.0 when unreadable), its monitor's (the primary
// monitor's when it has none, the window's when that fails too) and the
// layout scale from both. `monitors` may be null.
ScaleFactors read_scale_factors(const platform::Window& window, const platform::Monitors* monitors);
// `gdk_backend`: the environment's GDK_BACKEND, kept when it is UTF-8 text.
VisualMetrics collect_visual_metrics(const platform::Window& window, const platform::Monitors* monitors,
                                     std::optional<std::string_view> gdk_backend);

// --- the overlay window of the application state ---
// Every window call's error is ignored unless said otherwise; the settings
// lock is only tried (a held lock: the placement last read, pill scale 1.0,
// direction Up).

// Places the window for its current size (its outer size, else the canvas).
// Error: "Overlay window not found".
Status update_overlay_position(state::AppState& app_state, bool force);
// Places a window of `width` x `height` physical pixels at its anchor on the
// work area of the monitor under the cursor; moves it only when the anchor
// moved by more than 2 pixels or `force`, otherwise puts it on top once per
// show. Refreshes the pill's hit rectangle. Error: "Overlay window not found".
Status position_overlay(state::AppState& app_state, std::uint32_t width, std::uint32_t height, bool force);
// Records the size tier and sizes the window to the canvas when it differs;
// refreshes the hit rectangle. Error: the window's size query's.
Status resize_overlay(state::AppState& app_state, state::OverlaySize size);
// Recomputes the pill's hit rectangle from the tier, the remembered state and
// the window's position; nothing without a window or its position.
void update_pill_hit_rect(state::AppState& app_state, config::ExpandDirection direction);
// All zero: no pill.
void store_pill_hit_rect(state::AppState& app_state, state::PillRect rect);
// The window's screen rectangle grown by the scaled 12-pixel margin; none
// without a window or its position and size.
std::optional<state::PillRect> overlay_window_hit_rect(state::AppState& app_state);
// Click-through on (true: the mouse reaches what lies below) or off.
void apply_cursor_ignore(const state::AppState& app_state, platform::Window& window, bool ignore);
// The next placement moves the window whatever it computes.
void forget_last_placement(state::AppState& app_state);

}  // namespace dikto::overlay
