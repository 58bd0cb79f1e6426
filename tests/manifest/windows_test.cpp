// The two window records against their golden form, attribute by attribute
// under the framework's keys.

#include "manifest/windows.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace dikto::manifest {
namespace {

using nlohmann::json;

// Unset optionals become JSON null and set ones take the held value's own JSON form, so an
// attribute the record leaves unset must be null in the golden file.
template <class T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Writes each attribute under the framework's camelCase key, 57 keys in all; the size checks below
// hold only while this list and the fixture grow together.
json record_json(const platform::WindowConfig& w) {
  json j;
  j["label"] = w.label;
  j["url"] = w.url.value;
  j["userAgent"] = optional_json(w.user_agent);
  j["center"] = w.center;
  j["x"] = optional_json(w.x);
  j["y"] = optional_json(w.y);
  j["width"] = w.width;
  j["height"] = w.height;
  j["minWidth"] = optional_json(w.min_width);
  j["minHeight"] = optional_json(w.min_height);
  j["maxWidth"] = optional_json(w.max_width);
  j["maxHeight"] = optional_json(w.max_height);
  // A default json() is null, so an unset preventOverflow compares equal to null, as optional_json
  // gives for the other optionals.
  j["preventOverflow"] =
      w.prevent_overflow ? json{{"width", w.prevent_overflow->width}, {"height", w.prevent_overflow->height}} : json();
  j["resizable"] = w.resizable;
  j["maximizable"] = w.maximizable;
  j["minimizable"] = w.minimizable;
  j["closable"] = w.closable;
  j["title"] = w.title;
  j["fullscreen"] = w.fullscreen;
  j["focus"] = w.focus;
  j["focusable"] = w.focusable;
  j["transparent"] = w.transparent;
  j["maximized"] = w.maximized;
  j["visible"] = w.visible;
  j["decorations"] = w.decorations;
  j["alwaysOnBottom"] = w.always_on_bottom;
  j["alwaysOnTop"] = w.always_on_top;
  j["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
  j["contentProtected"] = w.content_protected;
  j["skipTaskbar"] = w.skip_taskbar;
  j["windowClassname"] = optional_json(w.window_classname);
  // Any theme other than Light is written as Dark.
  j["theme"] = w.theme ? json(*w.theme == platform::Theme::Light ? "Light" : "Dark") : json();
  // Indexes by the enumerator's integer value, so the order Visible, Transparent, Overlay must
  // match the enum's order 0, 1, 2.
  j["titleBarStyle"] = std::array{"Visible", "Transparent", "Overlay"}[static_cast<int>(w.title_bar_style)];
  j["trafficLightPosition"] =
      w.traffic_light_position ? json{{"x", w.traffic_light_position->x}, {"y", w.traffic_light_position->y}} : json();
  j["hiddenTitle"] = w.hidden_title;
  j["acceptFirstMouse"] = w.accept_first_mouse;
  j["tabbingIdentifier"] = optional_json(w.tabbing_identifier);
  j["additionalBrowserArgs"] = optional_json(w.additional_browser_args);
  j["shadow"] = w.shadow;
  j["windowEffects"] = optional_json(w.window_effects);
  j["incognito"] = w.incognito;
  j["parent"] = optional_json(w.parent);
  j["proxyUrl"] = optional_json(w.proxy_url);
  j["zoomHotkeysEnabled"] = w.zoom_hotkeys_enabled;
  j["browserExtensionsEnabled"] = w.browser_extensions_enabled;
  j["useHttpsScheme"] = w.use_https_scheme;
  j["devtools"] = optional_json(w.devtools);
  // The colour goes out as a four-element array in r, g, b, a order.
  j["backgroundColor"] = w.background_color ? json::array({w.background_color->r, w.background_color->g,
                                                          w.background_color->b, w.background_color->a})
                                            : json();
  // Same indexing rule as titleBarStyle: the enumerators must run disabled, suspend, throttle from
  // 0.
  j["backgroundThrottling"] =
      w.background_throttling
          ? json(std::array{"disabled", "suspend", "throttle"}[static_cast<int>(*w.background_throttling)])
          : json();
  j["javascriptDisabled"] = w.javascript_disabled;
  j["allowLinkPreview"] = w.allow_link_preview;
  j["disableInputAccessoryView"] = w.disable_input_accessory_view;
  j["dataDirectory"] = w.data_directory ? json(w.data_directory->string()) : json();
  j["dataStoreIdentifier"] = optional_json(w.data_store_identifier);
  // Every style but Default is written as FluentOverlay.
  j["scrollBarStyle"] = w.scroll_bar_style == platform::ScrollBarStyle::Default ? "Default" : "FluentOverlay";
  j["create"] = w.create;
  j["dragDropEnabled"] = w.drag_drop_enabled;
  return j;
}

TEST(ManifestWindows, RecordsEqualTheirGoldenForm) {
  std::ifstream in(std::string(DIKTO_FIXTURES_DIR) + "/manifest/windows.json");
  // The fixture holds an array of two records, compared by position with window_configs().
  const json golden = json::parse(in);
  const auto windows = window_configs();
  ASSERT_EQ(windows.size(), 2u);
  ASSERT_EQ(golden.size(), 2u);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const json got = record_json(windows[i]);
    EXPECT_EQ(got.size(), 57u);
    for (const auto& [key, value] : golden[i].items()) {
      // value() with a marker default turns a key the record lacks into a readable mismatch naming
      // the window and key, rather than an exception.
      EXPECT_EQ(got.value(key, json("<missing>")), value) << golden[i]["label"] << " " << key;
    }
    // With every golden key matched, equal sizes leave no extra key on our side.
    EXPECT_EQ(got.size(), golden[i].size());
  }
}

// The framework's defaults, which the records leave as they are.
TEST(ManifestWindows, UnsetAttributesKeepTheFrameworksDefaults) {
  // A default-constructed record exposes the framework's defaults through the same key mapping.
  const json defaults = record_json(platform::WindowConfig{});
  EXPECT_EQ(defaults["label"], "main");
  EXPECT_EQ(defaults["url"], "index.html");
  EXPECT_EQ(defaults["width"], 800);
  EXPECT_EQ(defaults["height"], 600);
  EXPECT_EQ(defaults["visible"], true);
  EXPECT_EQ(defaults["allowLinkPreview"], true);
  EXPECT_EQ(defaults["additionalBrowserArgs"], nullptr);
  EXPECT_EQ(defaults["title"], std::string(platform::kDefaultWindowTitle));
}

}  // namespace
}  // namespace dikto::manifest
