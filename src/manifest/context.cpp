/*
 * Draws the window icon into a constant pixel table at compile time and assembles the application
 * context from the program's constants. build_context fills the config first, then parses its
 * version into the package record, then resolves the permission authority. Each step that can fail
 * returns its error at once, so nothing after a failure runs. The icon table is built once and
 * used by every call to default_window_icon.
 */
#include "manifest/context.hpp"

#include <array>
#include <cstdint>

#include "core/http/endpoints.hpp"
#include "manifest/global_scripts.hpp"
#include "manifest/resolved.hpp"
#include "manifest/settings.hpp"
#include "manifest/windows.hpp"

namespace dikto::manifest {
namespace {

constexpr std::uint32_t kIconSide = 32;

// The application's icon: a white microphone on a blue disc, drawn once at
// compile time.
constexpr std::array<std::uint8_t, kIconSide * kIconSide * 4> draw_icon() {
  // Value-initialised, so every byte starts at zero, alpha included; pixels outside the disc are
  // never written and stay transparent.
  std::array<std::uint8_t, kIconSide * kIconSide * 4> px{};
  for (std::uint32_t y = 0; y < kIconSide; ++y) {
    for (std::uint32_t x = 0; x < kIconSide; ++x) {
      // Centre of the pixel, doubled to stay in integers.
      const int dx = static_cast<int>(2 * x + 1) - 32, dy = static_cast<int>(2 * y + 1) - 32;
      // In doubled units the centre is at 32 and the disc radius is 30, that is 15 pixels: the
      // corner pixel x = 0 gives dx = -31, and 961 > 900 leaves it out.
      const bool disc = dx * dx + dy * dy <= 30 * 30;
      // The capsule: a column 8 wide from y 7 to 18 with round ends.
      const int cy = static_cast<int>(y) < 10 ? 10 : (static_cast<int>(y) > 15 ? 15 : static_cast<int>(y));
      // cy clamps y to 10..15, so ey is 0 along the straight part and 2(y - cy) past it: at y = 7,
      // ey = -6 keeps only dx of ±1, ±3 and ±5; at y = 19, ey = 8 leaves no odd dx, so the capsule
      // ends at 18.
      const int ey = static_cast<int>(2 * y + 1) - 2 * cy - 1;
      const bool capsule = dx * dx + ey * ey <= 8 * 8;
      // The holder: an arc under the capsule, and the stem with its foot.
      const int ay = static_cast<int>(2 * y + 1) - 30;
      const int r2 = dx * dx + ay * ay;
      const bool arc = y >= 15 && r2 >= 10 * 10 && r2 <= 13 * 13 && y <= 22;
      // dx is always odd, so the stem's band -1..1 is 2 pixels wide and the foot's band -8..8 is 8
      // pixels wide.
      const bool stem = (y >= 22 && y <= 25 && dx >= -1 && dx <= 1) || (y == 25 && dx >= -8 && dx <= 8);
      std::uint8_t* p = px.data() + (y * kIconSide + x) * 4;
      if (!disc) continue;  // transparent
      if (capsule || arc || stem) {
        p[0] = 255, p[1] = 255, p[2] = 255;
      } else {
        p[0] = 47, p[1] = 91, p[2] = 234;
      }
      p[3] = 255;
    }
  }
  return px;
}

constexpr auto kIconPixels = draw_icon();

}  // namespace

platform::Icon default_window_icon() { return {kIconSide, kIconSide, kIconPixels}; }

Result<platform::AppContext> build_context(const platform::AssetSet& assets) {
  platform::AppContext context;
  platform::ContextConfig& config = context.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows = window_configs();
  config.security = security_settings();
  auto build = build_settings();
  if (!build) return std::unexpected(build.error());
  config.build = std::move(*build);
  config.bundle = bundle_settings();
  config.plugins = plugin_settings(http::endpoint(http::Service::DiktoUpdates), updater_public_key());
  context.assets = assets;

  // The version is parsed from the config field just set, so a kVersion that is not a semantic
  // version stops the build here, and the error text quotes it.
  auto version = semver::parse(config.version);
  if (!version) {
    return fail("a built-in value failed to parse: the package version \"" + config.version +
                "\" is not a semantic version");
  }
  context.package = {config.product_name, std::move(*version), std::string(kAuthors), std::string(kDescription),
                     std::string(kPackageName)};
  auto authority = make_permission_authority();
  if (!authority) return std::unexpected(authority.error());
  context.permission_authority = std::move(*authority);
  context.default_window_icon = default_window_icon();
  context.global_scripts = global_scripts();
  return context;
}

}  // namespace dikto::manifest
