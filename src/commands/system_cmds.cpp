// The application-shell commands the dispatcher answers itself.

#include "commands/all_commands.hpp"

namespace dikto::commands {
namespace {

struct PanelAppletStatus {
  bool serving = false;
  bool connected = false;
};

void write_json(json::Writer& w, const PanelAppletStatus& s) {
  w.begin_object();
  w.key("serving");
  w.boolean(s.serving);
  w.key("connected");
  w.boolean(s.connected);
  w.end_object();
}

struct LinuxAutoActivateStatus {
  bool identity_available = true;
  bool wayland = false;
  std::string message;
};

void write_json(json::Writer& w, const LinuxAutoActivateStatus& s) {
  w.begin_object();
  w.key("identity_available");
  w.boolean(s.identity_available);
  w.key("wayland");
  w.boolean(s.wayland);
  w.key("message");
  w.string(s.message);
  w.end_object();
}

}  // namespace

void register_system_commands(CommandSet& set, std::string platform) {
  set.sync("get_platform", [platform] { return platform; });
  set.sync("get_desktop_environment", [platform] { return platform; });
  set.sync("get_panel_applet_status", [] { return PanelAppletStatus{}; });
  set.sync("get_linux_auto_activate_status", [] { return LinuxAutoActivateStatus{}; });
  // The page may not see the answer when the application ends first.
  set.sync("quit_app", args(arg::app()), [](platform::AppHandle app) { app->request_exit(0); });
}

}  // namespace dikto::commands
