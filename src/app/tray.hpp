#pragma once
// The tray icon and its menu: open the main window, switch dictation on and
// off, jump to the history or the settings, the permissions entry, the
// update check and quit. The tooltip and two entries mirror the dictation
// state and the `dictation_enabled` setting (refresh_tray, installed in
// AppState::tray). Right after the icon is built a thread asks the shell,
// once, to show it beside the clock. Log target: dikto_voice::tray.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "core/set_once.hpp"
#include "platform/notify_icon_registry.hpp"
#include "platform/tray.hpp"
#include "platform/window_host.hpp"
#include "state/tray.hpp"

namespace dikto::app::tray {

inline constexpr std::string_view kTrayTarget = "dikto_voice::tray";
inline constexpr std::string_view kTrayIconId = "main";

struct TrayOptions {
  // The platform the permission report is built for.
  std::string platform = "linux";
  // The shell's icon settings; none (Linux): the icon is never promoted.
  std::shared_ptr<platform::NotifyIconRegistry> icon_registry;
  // The "Check for Updates" action; none: the entry does nothing.
  std::function<void(platform::AppHandle app)> check_updates;
  // How the promotion thread waits between its attempts (tests).
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The tooltip for the setting, the dictation state and whether permissions
// are needed.
std::string_view tooltip_for(bool dictation_enabled, state::AudioState state, bool permissions_needed);

// The settings' `dictation_enabled` read without waiting: true while the
// state is not registered or the settings lock is busy.
bool dictation_enabled(platform::AppHandle app);
// Onboarding done, dictation on and something missing in the permission
// report; false while the state is missing or the settings lock is busy.
bool permissions_needed(platform::AppHandle app, std::string_view platform);
// "permissions_voice" while permissions are needed.
std::optional<std::string> permissions_route(platform::AppHandle app, std::string_view platform);

// Brings "main" forward (unminimised, shown, its minimum size, focused) and,
// for a route other than "main", emits "tray-navigate" with the route.
Status show_main_window(platform::AppHandle app, std::string_view route);

// The icon, its menu and its handlers; installs the refresh in the state.
class AppTray final : public state::TrayService, public std::enable_shared_from_this<AppTray> {
 public:
  AppTray(platform::AppHandle app, std::shared_ptr<platform::Tray> tray, TrayOptions options);

  // Builds the entries, the menu and the icon (the framework's first error is
  // returned), then starts the promotion thread.
  Status create();
  Status refresh_tray(bool dictation_enabled, state::AudioState state) override;

  void on_menu_event(std::string_view id);
  void on_tray_icon_event(const platform::TrayIconEvent& event);

 private:
  platform::AppHandle app_;
  std::shared_ptr<platform::Tray> tray_;
  TrayOptions options_;
  SetOnce<std::shared_ptr<platform::MenuItem>> toggle_item_;
  SetOnce<std::shared_ptr<platform::MenuItem>> permissions_item_;
};

// tray::create_tray: the icon built and the refresh installed in the
// registered state; an error fails the start.
Result<std::shared_ptr<AppTray>> create_tray(platform::AppHandle app, std::shared_ptr<platform::Tray> tray,
                                             TrayOptions options);

// Flips `dictation_enabled` in a copy of the settings and saves it as the
// front end would; a failure is logged.
boost::asio::awaitable<void> toggle_dictation_from_tray(platform::AppHandle app, std::string platform);

// The "Check for Updates" entry: a store installation is only told that its
// store updates it; otherwise the check is recorded and its outcome shown
// ("Dikto is up to date.", the new version, or "Could not check for
// updates." when `show_errors` is on; failures are logged).
boost::asio::awaitable<void> check_updates_from_tray(platform::AppHandle app);

// --- moving the icon out of the overflow

// One attempt: true when no entry of this program was found yet (try again).
bool promote_icon(platform::NotifyIconRegistry* registry, const std::filesystem::path& executable);
// At most 20 attempts, `sleep` 250 ms after each that asks for another.
void promote_icon_with_retries(platform::NotifyIconRegistry* registry, const std::filesystem::path& executable,
                               const std::function<void(std::chrono::milliseconds)>& sleep);
// The two paths name the same program: every leading "\\?\" and surrounding
// white space removed, then equal ignoring ASCII case.
bool same_executable_path(std::string_view registered, std::string_view own);

}  // namespace dikto::app::tray
