/*
 * Draws the application icon into an RGBA buffer on first use: pixels within 0.48 of the centre
 * form an opaque blue badge with a white upright bar, and every other pixel stays zero, fully
 * transparent.
 */
#include "shell/app_icon.hpp"

#include <cmath>
#include <vector>

namespace dikto::shell {

// A round badge with a microphone-shaped bar, drawn at first use.
std::span<const std::uint8_t> app_icon_rgba() {
  static const std::vector<std::uint8_t> pixels = [] {
    constexpr double n = kAppIconSize;
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kAppIconSize) * kAppIconSize * 4);
    for (std::uint32_t y = 0; y < kAppIconSize; ++y) {
      for (std::uint32_t x = 0; x < kAppIconSize; ++x) {
        // Pixel centres scaled to -0.5..0.5: at 512 pixels, x = 0 gives dx of about -0.499 and x =
        // 256 gives about 0.001.
        const double dx = (x + 0.5) / n - 0.5, dy = (y + 0.5) / n - 0.5;
        const double r = std::sqrt(dx * dx + dy * dy);
        std::uint8_t* px = &p[(static_cast<std::size_t>(y) * kAppIconSize + x) * 4];
        if (r > 0.48) continue;  // transparent outside the badge
        const bool bar = std::abs(dx) < 0.07 && dy > -0.25 && dy < 0.12;
        px[0] = bar ? 255 : 52;
        px[1] = bar ? 255 : 92;
        px[2] = bar ? 255 : 235;
        px[3] = 255;
      }
    }
    return p;
  }();
  return pixels;
}

}  // namespace dikto::shell
