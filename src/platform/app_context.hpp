#pragma once
// What the application tells the desktop framework before its first window
// exists: who it is, the windows the framework creates at start, how it is
// built and packaged, each plugin's settings, the front-end files it serves,
// which plugin commands the pages may call, the window icon and the scripts
// every page receives. The application's
// manifest (src/manifest) builds it once at start; the framework (WindowHost)
// owns it from then on and nothing changes it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/semver.hpp"

namespace dikto::platform {

class CommandAuthority;  // command_bridge.hpp

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// What a window's web view opens: a page of the embedded front end (a path)
// or an outside address.
struct WindowUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value = "index.html";
  bool operator==(const WindowUrl&) const = default;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

inline constexpr std::string_view kDefaultWindowTitle = "Untitled";

// A window the framework creates at start: every attribute it reads, each at
// the framework's default unless the application sets it. Sizes and
// positions are logical pixels.
struct WindowConfig {
  std::string label = "main";
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<LogicalSize> prevent_overflow;  // the margin kept inside the monitor
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = std::string(kDefaultWindowTitle);
  bool fullscreen = false;
  bool focus = true;  // focused when created
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;  // none: the system's
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  // Replaces the browser arguments the web view would choose itself.
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<std::vector<std::string>> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;  // the label of the owner window
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::filesystem::path> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool create = true;  // created at start
  bool drag_drop_enabled = true;

  bool operator==(const WindowConfig&) const = default;
};

struct SecuritySettings {
  std::optional<std::string> csp;      // the content security policy of the built program
  std::optional<std::string> dev_csp;  // ... and of development runs
  bool operator==(const SecuritySettings&) const = default;
};

struct BuildSettings {
  std::string dev_url;                 // where development runs load the front end (a parsed URL)
  std::filesystem::path frontend_dist;  // the folder embedded as the asset set
  bool operator==(const BuildSettings&) const = default;
};

struct BundleSettings {
  std::vector<std::string> icons;  // the installer's icon files, in order
  bool operator==(const BundleSettings&) const = default;
};

// Each plugin's settings by plugin name: one JSON value, as text, which the
// plugin reads when it is initialised.
using PluginSettings = std::map<std::string, std::string, std::less<>>;

struct ContextConfig {
  std::string product_name;
  std::string version;  // as written
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;
};

struct PackageInfo {
  std::string name;
  semver::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One file of the embedded front end.
struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view content;
};

// The embedded front end: constant data of the program, files sorted by path.
struct AssetSet {
  std::span<const Asset> files;
  std::span<const std::string_view> csp_hashes;  // "'sha256-...'" of the pages' inline scripts
  // The file at `path` ("/index.html" or "index.html"); none when absent.
  const Asset* find(std::string_view path) const;
};

// An RGBA image, 4 bytes a pixel, referring to constant data.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  ContextConfig config;
  AssetSet assets;
  PackageInfo package;
  // Checks every call of the command bridge; it holds the plugins' permission
  // catalogues and the grants, and nothing else keeps them.
  std::shared_ptr<const CommandAuthority> permission_authority;
  std::optional<std::string> app_icon;  // the bytes of an icon file
  Icon default_window_icon;
  std::optional<Icon> tray_icon;
  // Run in every page, in order, before the page's own scripts.
  std::span<const std::string_view> global_scripts;
};

// A context of hidden windows with these labels and nothing else, for tools
// and tests that run the framework without the application's manifest.
AppContext minimal_context(std::string identifier, const std::vector<std::string>& window_labels);

// The deep-link plugin's entry: "desktop"/"schemes".
Result<std::vector<std::string>> deep_link_schemes(const PluginSettings& plugins);

// The update plugin's entry.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode = "passive";  // "basicUi", "quiet" or "passive"
  bool operator==(const UpdaterSettings&) const = default;
};
// None when the context has no "updater" entry.
Result<std::optional<UpdaterSettings>> updater_settings(const PluginSettings& plugins);

}  // namespace dikto::platform
