// The application-shell commands the dispatcher answers itself.

#include "commands/all_commands.hpp"

namespace dikto::commands {
namespace {

struct PanelAppletStatus {
  bool serving = false;
  bool connected = false;
};

void write_json(json::Writer& w, const PanelAppletStatus& status) {
  static const json::RecordDef<PanelAppletStatus> def{
      "PanelAppletStatus",
      {json::field<&PanelAppletStatus::serving, json::BoolCodec>("serving"),
       json::field<&PanelAppletStatus::connected, json::BoolCodec>("connected")}};
  json::write_record(w, status, def);
}

struct LinuxAutoActivateStatus {
  bool identity_available = true;
  bool wayland = false;
  std::string message;
};

void write_json(json::Writer& w, const LinuxAutoActivateStatus& status) {
  static const json::RecordDef<LinuxAutoActivateStatus> def{
      "LinuxAutoActivateStatus",
      {json::field<&LinuxAutoActivateStatus::identity_available, json::BoolCodec>("identity_available"),
       json::field<&LinuxAutoActivateStatus::wayland, json::BoolCodec>("wayland"),
       json::field<&LinuxAutoActivateStatus::message, json::StringCodec>("message")}};
  json::write_record(w, status, def);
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
