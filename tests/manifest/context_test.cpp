// The application's context: identity, package, icon, scripts, the embedded
// front end, and that it is the same at every build.

#include "manifest/context.hpp"

#include <gtest/gtest.h>

#include "core/http/endpoints.hpp"
#include "core/semver.hpp"
#include "manifest/resolved.hpp"

namespace dikto::manifest {
namespace {

// A failed build is reported through EXPECT and a default AppContext is returned, so each test
// goes on to fail on its own checks.
platform::AppContext built_context(const platform::AssetSet& assets = {}) {
  auto context = build_context(assets);
  EXPECT_TRUE(context.has_value()) << context.error();
  return context ? std::move(*context) : platform::AppContext{};
}

TEST(ManifestContext, IdentityAndPackageAreTheApplicationsOwn) {
  const auto context = built_context();
  EXPECT_EQ(context.config.product_name, "Dikto");
  EXPECT_EQ(context.config.version, "1.0.0-beta.5");
  EXPECT_EQ(context.config.identifier, "com.dikto.voice");
  EXPECT_EQ(context.package.name, "Dikto");
  EXPECT_EQ(context.package.package_name, "dikto-voice");
  EXPECT_EQ(context.package.authors, "Dikto Team");
  EXPECT_FALSE(context.package.description.empty());
  EXPECT_EQ(semver::format(context.package.version), "1.0.0-beta.5");
  // The pre-release part is split at the dot into "beta" and "5". The build metadata is empty.
  EXPECT_EQ(context.package.version.pre, (std::vector<std::string>{"beta", "5"}));
  EXPECT_TRUE(context.package.version.build.empty());
}

// The package version among its neighbours, in the order the update check
// ranks versions: beta.4 < beta.5 < beta.10 < the release.
TEST(ManifestContext, PackageVersionRanksBetweenItsNeighbours) {
  // A version that fails to parse records a failure and becomes a default Version.
  const auto parsed = [](std::string_view text) {
    auto v = semver::parse(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(semver::Version{});
  };
  const std::vector<semver::Version> ascending = {parsed("1.0.0-beta.4"), built_context().package.version,
                                                  parsed("1.0.0-beta.10"), parsed("1.0.0")};
  // Only the sign of compare's result is checked, so any magnitude passes.
  const auto sign = [](int n) { return (n > 0) - (n < 0); };
  // All 16 pairs are checked, covering equality on the diagonal and both directions of each
  // comparison.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(sign(semver::compare(ascending[i], ascending[j])), sign(i - j)) << i << " against " << j;
    }
  }
}

TEST(ManifestContext, WindowIconIsThirtyTwoSquareAndNoOtherIcons) {
  const auto context = built_context();
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  // 32 × 32 pixels × 4 bytes of RGBA make 4096.
  ASSERT_EQ(context.default_window_icon.rgba.size(), 4096u);
  // Referred to, not copied: the program's own pixels.
  EXPECT_EQ(context.default_window_icon.rgba.data(), default_window_icon().rgba.data());
  // Opaque inside the disc, transparent in the corners.
  EXPECT_EQ(context.default_window_icon.rgba[3], 0);
  // (16 × 32 + 4) × 4 + 3 is the alpha of the pixel in row 16, column 4, inside the disc.
  EXPECT_EQ(context.default_window_icon.rgba[(16 * 32 + 4) * 4 + 3], 255);
  EXPECT_FALSE(context.app_icon.has_value());
  EXPECT_FALSE(context.tray_icon.has_value());
  EXPECT_EQ(context.global_scripts.size(), 7u);
}

// The authority the command bridge consults: the sixteen manifests and the
// grants of both windows.
TEST(ManifestContext, HoldsThePermissionAuthority) {
  const auto context = built_context();
  // The context holds the authority through its base pointer. The cast reaches manifests() and
  // resolved().
  const auto authority = std::dynamic_pointer_cast<const PermissionAuthority>(context.permission_authority);
  ASSERT_TRUE(authority);
  EXPECT_EQ(authority->manifests().size(), 16u);
  EXPECT_EQ(authority->resolved().allowed_commands.size(), 115u);
  // The overlay window may call the window title command but not the opener's open_url.
  platform::InvokeMessage call{.command = "plugin:window|title", .window_label = "overlay"};
  EXPECT_TRUE(context.permission_authority->admits(call));
  call.command = "plugin:opener|open_url";
  EXPECT_FALSE(context.permission_authority->admits(call));
}

TEST(ManifestContext, KeepsTheFrontEndItIsGivenAndFindsPagesByPath) {
  static constexpr platform::Asset kFiles[] = {{"/assets/app.js", "let a;"},
                                               {"/index.html", "<main>"},
                                               {"/overlay.html", "<pill>"}};
  static constexpr std::string_view kHashes[] = {"'sha256-abc='"};
  const auto context = built_context({kFiles, kHashes});
  ASSERT_EQ(context.assets.files.size(), 3u);
  EXPECT_EQ(context.assets.csp_hashes.size(), 1u);
  struct Case {
    std::string_view path;
    std::optional<std::string_view> content;
  };
  // A path without its leading slash still finds index.html. The directory "/assets", an unknown
  // page and the empty path find nothing.
  for (const Case& c : {Case{"/index.html", "<main>"}, Case{"index.html", "<main>"}, Case{"/overlay.html", "<pill>"},
                        Case{"/assets/app.js", "let a;"}, Case{"/assets", std::nullopt},
                        Case{"/missing.html", std::nullopt}, Case{"", std::nullopt}}) {
    const platform::Asset* found = context.assets.find(c.path);
    EXPECT_EQ(found ? std::optional(found->content) : std::nullopt, c.content) << c.path;
  }
}

TEST(ManifestContext, TwoBuildsAreEqual) {
  const auto a = built_context(), b = built_context();
  // Two builds are compared on the config, the package version and the global scripts.
  EXPECT_EQ(a.config.windows, b.config.windows);
  EXPECT_EQ(a.config.plugins, b.config.plugins);
  EXPECT_EQ(a.config.build, b.config.build);
  EXPECT_EQ(a.config.bundle, b.config.bundle);
  EXPECT_EQ(semver::compare(a.package.version, b.package.version), 0);
  EXPECT_TRUE(std::ranges::equal(a.global_scripts, b.global_scripts));
}

// The update plugin's endpoint is on the update host of the endpoint table.
TEST(ManifestContext, UpdaterEndpointIsTheStableManifestOnTheUpdateHost) {
  const auto updater = platform::updater_settings(built_context().config.plugins);
  // Both the outer result and the settings it holds must be present.
  ASSERT_TRUE(updater && *updater);
  EXPECT_EQ((*updater)->endpoints, std::vector<std::string>{http::endpoint(http::Service::DiktoUpdates) +
                                                            "/app-releases/stable/latest.json"});
  EXPECT_EQ((*updater)->install_mode, "passive");
}

}  // namespace
}  // namespace dikto::manifest
