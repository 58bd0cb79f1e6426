#include "manifest/windows.hpp"

#include "platform/event_sink.hpp"

namespace dikto::manifest {
namespace {

// Both web views start with exactly these browser arguments, in place of the
// ones the web view would choose itself.
constexpr std::string_view kBrowserArgs = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

platform::WindowConfig main_window() {
  platform::WindowConfig w;
  w.label = std::string(platform::kMainWindow);
  w.url = {platform::WindowUrl::Kind::App, "index.html"};
  w.title = "Dikto";
  w.width = 1075;
  w.height = 725;
  w.min_width = 1075;
  w.min_height = 725;
  w.center = true;
  w.visible = false;
  w.additional_browser_args = std::string(kBrowserArgs);
  return w;
}

// Transparent, frameless, without shadow or taskbar button, above every
// window on every desktop; never takes the keyboard focus.
platform::WindowConfig overlay_window() {
  platform::WindowConfig w;
  w.label = std::string(platform::kOverlayWindow);
  w.url = {platform::WindowUrl::Kind::App, "/overlay.html"};
  w.title = "Dikto Overlay";
  w.width = 408;
  w.height = 208;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = false;
  w.closable = false;
  w.focusable = false;
  w.transparent = true;
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.visible_on_all_workspaces = true;
  w.skip_taskbar = true;
  w.shadow = false;
  w.additional_browser_args = std::string(kBrowserArgs);
  return w;
}

}  // namespace

std::vector<platform::WindowConfig> window_configs() { return {main_window(), overlay_window()}; }

}  // namespace dikto::manifest
