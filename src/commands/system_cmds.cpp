// The application-shell commands the dispatcher answers itself, and the
// application and window lists the user picks applications from.

#include <chrono>
#include <exception>

#include "commands/all_commands.hpp"
#include "commands/app_lists.hpp"
#include "commands/reply_payloads.hpp"
#include "core/env.hpp"
#include "core/text.hpp"
#include "delivery/app_info.hpp"
#include "platform/file_dialogs.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

// The Desktop holds raw pointers to the state's foreground and process table and to the resolver.
// The resolver must therefore outlive every use of the result, which is why callers keep it in the
// same scope.
system::Desktop desktop_of(state::AppState& s, history::AppResolver& resolver) {
  return {s.foreground.get(), s.process_table.get(), &resolver};
}

// The picker's dialog: one file, executables first.
platform::OpenDialogRequest executable_dialog() {
  // Two filters: the executable extensions first, then a catch-all for any file.
  return {"Select an application executable",
          {{"Executables", {"exe", "app", "AppImage", "bin"}}, {"All files", {"*"}}}};
}

// There are three outcomes. A missing dialog service or a dialog error gives a failure, a cancel
// gives an empty optional, and a chosen path is converted lossily to UTF-8 text.
Result<std::optional<std::string>> pick_executable(platform::WindowHost& app) {
  auto dialogs = app.try_state<platform::FileDialogs>();
  if (!dialogs) return fail("No file dialog is available on this desktop");
  auto chosen = dialogs->open_file(executable_dialog());
  if (!chosen) return fail("Failed to show the file dialog: ", chosen.error());
  if (!*chosen) return std::optional<std::string>();
  return std::optional<std::string>(text::from_utf8_lossy((*chosen)->string()));
}

// Always answered with its defaults, so get_panel_applet_status reports both flags as false.
struct PanelAppletStatus {
  bool serving = false;
  bool connected = false;
};

// Found by write_reply's write_json lookup. Members follow the table order, giving
// {"serving":false,"connected":false}.
void write_json(json::Writer& w, const PanelAppletStatus& status) {
  static const json::RecordDef<PanelAppletStatus> def{
      "PanelAppletStatus",
      {json::field<&PanelAppletStatus::serving, json::BoolCodec>("serving"),
       json::field<&PanelAppletStatus::connected, json::BoolCodec>("connected")}};
  json::write_record(w, status, def);
}

// get_linux_auto_activate_status returns this type default-built: identity_available true, wayland
// false and an empty message.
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
  // get_platform and get_desktop_environment both answer the platform string given at
  // registration.
  set.sync("get_platform", [platform] { return platform; });
  set.sync("get_desktop_environment", [platform] { return platform; });
  set.sync("get_panel_applet_status", [] { return PanelAppletStatus{}; });
  set.sync("get_linux_auto_activate_status", [] { return LinuxAutoActivateStatus{}; });
  set.sync("get_os_release_info", args(arg::state()), [platform](state::AppState& s) {
    // Without system info, the answer carries only the platform, with an empty second field.
    if (!s.system_info) return system::OsReleaseInfo{platform, ""};
    return system::os_release_info(*s.system_info, platform);
  });
  set.sync("get_app_icon", args(arg::state(), arg::text("processName")),
           [](state::AppState& s, std::string name) { return system::app_icon(s.config_dir, name); });
  set.sync("resolve_target_app", args(arg::state(), arg::text("processName")),
           [](state::AppState& s, std::string name) -> Result<JsonText> {
             delivery::ExecutableAppResolver resolver;
             auto resolved = system::resolve_target_app(s.config_dir, name, resolver);
             // A resolve failure and a serialization failure both become the command's error. A
             // success is answered as the ready-made body [name, icon or null].
             if (!resolved) return std::unexpected(std::move(resolved.error()));
             auto body = serialize_string_and_optional_string_response(std::move(*resolved));
             if (!body) return std::unexpected(std::move(body.error()));
             return JsonText{std::move(*body)};
           });
  set.sync("get_running_apps", args(arg::state()), [](state::AppState& s) {
    delivery::ExecutableAppResolver resolver;
    // The resolver lives until list_running_apps returns, which the pointer inside desktop_of's
    // result needs.
    return system::list_running_apps(s.config_dir, desktop_of(s, resolver));
  });
  // The blocking pool runs both scans; whatever escapes one is its failure.
  set.async("get_open_windows", args(arg::state()),
            [](state::AppState& s) -> Result<std::vector<system::OpenWindowInfo>> {
              // An exception from the scan becomes a failed Result prefixed "open windows: "
              // instead of escaping the handler.
              try {
                delivery::ExecutableAppResolver resolver;
                return system::list_open_windows(s.config_dir, desktop_of(s, resolver));
              } catch (const std::exception& e) {
                return fail("open windows: ", e.what());
              }
            });
  set.async("get_installed_apps", []() -> Result<std::vector<system::AppInfo>> {
    try {
      // The scan gets its places from environment variables through env::read, and gets the steady
      // clock as a callback for its time source.
      return system::scan_installed_apps(shell::installed_app_places([](const char* name) { return env::read(name); }),
                                         [] { return std::chrono::steady_clock::now(); });
    } catch (const std::exception& e) {
      return fail("installed apps scan: ", e.what());
    }
  });
  // Takes the application handle rather than the state, since only the window host's dialog
  // service is needed.
  set.async("pick_executable_file", args(arg::app()), [](platform::AppHandle app) { return pick_executable(*app); });
  // The page may not see the answer when the application ends first.
  set.sync("quit_app", args(arg::app()), [](platform::AppHandle app) { app->request_exit(0); });
}

}  // namespace dikto::commands
