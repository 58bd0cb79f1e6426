// The permission report, the capability summary, the permission requests and
// the version of the application package.

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "commands/all_commands.hpp"
#include "core/semver.hpp"
#include "platform/opener.hpp"
#include "shell/permission_status.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

// Opens the platform's settings page of a permission; a platform without one
// opens nothing.
Status open_permission_page(platform::WindowHost& app, std::string_view platform, std::string_view permission) {
  // The settings URI lookup has three outcomes: an error, which is passed on; no URI for this
  // platform and permission, which succeeds without opening anything; or a URI to open.
  auto uri = shell::settings_uri(platform, permission);
  if (!uri) return std::unexpected(uri.error());
  if (!*uri) return ok();
  auto opener = app.try_state<platform::Opener>();
  if (!opener) return fail("Failed to open settings: no opener is available");
  // The opener's error is wrapped with the prefix "Failed to open settings: ".
  if (Status opened = opener->open(**uri); !opened) return fail("Failed to open settings: ", opened.error());
  return ok();
}

Status request_permission(state::AppState& state, std::string_view platform, std::string_view permission) {
  Status done = ok();
  // The microphone gets no settings page: it lists the input devices under the capture lock
  // instead, and only a failed listing makes the request fail.
  if (permission == "microphone") {
    auto capture = state.audio_capture->lock_blocking();
    auto listed = audio::device::list_input_devices(capture->devices());
    if (!listed) done = fail(listed.error());
  } else {
    done = open_permission_page(*state.app, platform, permission);
  }
  // The tray is refreshed whatever the outcome, failure included, before the result is returned.
  state::refresh_tray(state, state::dictation_enabled_now(state), state::audio_state_now(state));
  return done;
}

}  // namespace

void register_permission_commands(CommandSet& set, std::string platform) {
  // Each command captures its own copy of the platform name given at registration.
  set.sync("get_permission_status", args(arg::state()),
           [platform](state::AppState& state) { return shell::get_permission_status(state, platform); });
  set.sync("get_runtime_capabilities", args(arg::state()), [platform](state::AppState& state) {
    // The capability summary is built from a fresh permission report at every call.
    return shell::runtime_capabilities(shell::get_permission_status(state, platform));
  });
  set.sync("request_system_permission", args(arg::state(), arg::text("permission")),
           [platform](state::AppState& state, std::string permission) {
             return request_permission(state, platform, permission);
           });
  set.sync("open_system_permission_page", args(arg::app(), arg::text("permission")),
           [platform](platform::AppHandle app, std::string permission) {
             return open_permission_page(*app, platform, permission);
           });
  // The permission argument is parsed but unused: the call always succeeds and does nothing.
  set.sync("repair_system_permission", args(arg::text("permission")), [](std::string) {});
  set.sync("get_app_version", args(arg::app()),
           [](platform::AppHandle app) { return semver::format(app->context().package.version); });
}

}  // namespace dikto::commands
