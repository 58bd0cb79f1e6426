#include "overlay/hover.hpp"

namespace dikto::overlay {
namespace {

// The distance from v to [low, high): 0 inside.
std::int64_t axis_distance(std::int32_t v, std::int32_t low, std::int32_t high) {
  if (v < low) return std::int64_t{low} - v;
  if (v < high) return 0;
  return std::int64_t{v} - high;
}

}  // namespace

std::uint32_t hover_period_ms(const ScreenRect& rect, const std::optional<ScreenPoint>& cursor) {
  if (!cursor || rect.empty()) return kHoverMiddleMs;
  const std::int64_t dx = axis_distance(cursor->x, rect.left, rect.right);
  const std::int64_t dy = axis_distance(cursor->y, rect.top, rect.bottom);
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
  const bool outside = !in.cursor || !in.rect.contains(in.cursor->x, in.cursor->y);
  const bool ignore = outside && !in.menu_open && !in.notch_open && !in.hold && !in.settle;
  HoverStep step;
  if (!initialized_ || ignore != last_ignore_) {
    step.apply_ignore = ignore;
    step.cursor_left = ignore && initialized_ && !last_ignore_;
    last_ignore_ = ignore;
  }
  initialized_ = true;
  step.period_ms = hover_period_ms(in.rect, in.cursor);
  return step;
}

}  // namespace dikto::overlay
