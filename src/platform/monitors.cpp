/*
 * Picks one monitor out of list(): primary() the one marked primary, holding() the one a window is
 * on. Each call lists anew and passes list errors through.
 */
#include "platform/monitors.hpp"

#include <algorithm>

namespace dikto::platform {

Result<std::optional<Monitor>> Monitors::primary() const {
  auto monitors = list();
  if (!monitors) return std::unexpected(monitors.error());
  for (auto& m : *monitors) {
    // When several monitors are marked primary, the first listed wins.
    if (m.primary) return std::optional<Monitor>(std::move(m));
  }
  return std::optional<Monitor>();
}

Result<std::optional<Monitor>> Monitors::holding(PhysicalRect window) const {
  auto monitors = list();
  if (!monitors) return std::unexpected(monitors.error());
  // Computed in 64 bits; width / 2 rounds down, so {100,50,301,200} has centre (250,150).
  const PhysicalPosition centre{static_cast<std::int32_t>(std::int64_t{window.x} + window.width / 2),
                                static_cast<std::int32_t>(std::int64_t{window.y} + window.height / 2)};
  for (auto& m : *monitors) {
    if (m.area.contains(centre)) return std::optional<Monitor>(std::move(m));
  }
  const auto overlap = [&](const PhysicalRect& a) {
    const std::int64_t w = std::min(std::int64_t{a.x} + a.width, std::int64_t{window.x} + window.width) -
                           std::max(std::int64_t{a.x}, std::int64_t{window.x});
    const std::int64_t h = std::min(std::int64_t{a.y} + a.height, std::int64_t{window.y} + window.height) -
                           std::max(std::int64_t{a.y}, std::int64_t{window.y});
    // The overlap area is zero when the rectangles only touch or are apart.
    return w > 0 && h > 0 ? w * h : 0;
  };
  std::optional<Monitor> best;
  std::int64_t best_overlap = 0;
  for (auto& m : *monitors) {
    // The strict comparison keeps the earlier monitor on ties, and zero overlap everywhere leaves
    // none.
    if (const auto o = overlap(m.area); o > best_overlap) {
      best_overlap = o;
      best = m;
    }
  }
  return best;
}

}  // namespace dikto::platform
