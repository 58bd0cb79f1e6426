/*
 * Builds the notification-area icon and its menu, and keeps them in step with the application.
 * create_tray makes an AppTray, which builds ten menu entries and the icon, and then installs the
 * tray in the application state. Menu and icon events come back through weak callbacks to
 * on_menu_event and on_tray_icon_event, which open the main window on a route, toggle dictation,
 * check for updates or quit. refresh_tray rewrites the toggle label, the permissions entry and the
 * tooltip. A detached thread marks the icon as shown beside the clock in the shell's icon
 * settings, and it retries while those settings hold no entry for this executable.
 */
#include "app/tray.hpp"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/updates.hpp"
#include "platform/notification.hpp"
#include "shell/settings.hpp"
#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/app_icon.hpp"
#include "shell/permission_status.hpp"
#include "shell/window_min_size.hpp"
#include "state/app_state.hpp"

namespace dikto::app::tray {
namespace {

// Twenty attempts with a 250 ms pause after each failed one, so the thread gives up after about 5
// s of pauses.
constexpr int kPromoteAttempts = 20;
constexpr auto kPromotePause = std::chrono::milliseconds(250);

// The label names the action, not the current state: enabled dictation gives "Turn Dictation Off".
std::string_view toggle_text(bool enabled) { return enabled ? "Turn Dictation Off" : "Turn Dictation On"; }

// UTF-16LE bytes, cut at the first NUL, as UTF-8; none when they are not
// valid UTF-16.
std::optional<std::string> decode_utf16(const std::vector<std::uint8_t>& bytes) {
  // Bytes are paired little-endian, and an odd trailing byte is dropped; for example 41 00 42 00
  // 00 00 gives units 0x41 and 0x42 and stops at the zero unit.
  std::vector<std::uint32_t> units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const std::uint32_t unit = bytes[i] | (std::uint32_t{bytes[i + 1]} << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::string out;
  const auto put = [&out](std::uint32_t cp) { text::append_utf8(out, static_cast<char32_t>(cp)); };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    // A high surrogate needs a low one next; for example 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return std::nullopt;
      put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u < 0xE000) {
      return std::nullopt;
    } else {
      put(u);
    }
  }
  return out;
}

// Removes every leading "\\?\" prefix, however many are repeated, and then trims what remains.
std::string_view strip_path(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\?\\";
  while (path.starts_with(kPrefix)) path.remove_prefix(kPrefix.size());
  return text::trim(path);
}

}  // namespace

// Dictation being off outranks every audio state, and the permissions hint replaces only the idle
// "Ready". The final return covers a value outside the four listed states.
std::string_view tooltip_for(bool dictation_enabled, state::AudioState state, bool permissions_needed) {
  if (!dictation_enabled) return "Dikto - Dictation off";
  switch (state) {
    case state::AudioState::Idle:
      return permissions_needed ? "Dikto - Permissions needed" : "Dikto - Ready";
    case state::AudioState::Starting:
      return "Dikto - Starting...";
    case state::AudioState::Recording:
      return "Dikto - Recording...";
    case state::AudioState::Processing:
      return "Dikto - Processing...";
  }
  return "Dikto - Ready";
}

// Before the state is registered, dictation counts as on.
bool dictation_enabled(platform::AppHandle app) {
  auto state = app->try_state<state::AppState>();
  return !state || state::dictation_enabled_now(*state);
}

// Uses try_lock only, so a config held elsewhere gives "not needed" instead of waiting; the same
// answer comes before onboarding is complete or while dictation is off.
bool permissions_needed(platform::AppHandle app, std::string_view platform) {
  auto state = app->try_state<state::AppState>();
  if (!state) return false;
  bool onboarded = false, enabled = false;
  {
    auto store = state->config->try_lock();
    if (!store) return false;
    onboarded = (*store)->config.onboarding_complete;
    enabled = (*store)->config.dictation_enabled;
  }
  if (!onboarded || !enabled) return false;
  // No device listing here: the refresh runs inside the dictation path.
  return shell::missing_permissions(shell::get_permission_status(*state, platform, /*may_list=*/false)).any();
}

// Asks for the permission status a second time after permissions_needed and returns the fixed
// route only when both checks find something missing.
std::optional<std::string> permissions_route(platform::AppHandle app, std::string_view platform) {
  if (!permissions_needed(app, platform)) return std::nullopt;
  auto state = app->try_state<state::AppState>();
  if (!state || !shell::missing_permissions(shell::get_permission_status(*state, platform, /*may_list=*/false)).any()) {
    return std::nullopt;
  }
  return "permissions_voice";
}

// A missing main window is not an error. Unminimize and min-size failures are ignored, while show
// and focus failures are returned. Route "main" emits nothing; any other route is sent as a JSON
// string, so "history" becomes "\"history\"".
Status show_main_window(platform::AppHandle app, std::string_view route) {
  auto main = app->window(platform::kMainWindow);
  if (!main) return ok();
  (void)main->unminimize();
  if (Status shown = main->show(); !shown) return shown;
  (void)main->set_min_size(shell::kMinMainSize);
  if (Status focused = main->set_focus(); !focused) return focused;
  if (route != "main") (void)app->emit("tray-navigate", nlohmann::json(std::string(route)).dump());
  return ok();
}

AppTray::AppTray(platform::AppHandle app, std::shared_ptr<platform::Tray> tray, TrayOptions options)
    : app_(app), tray_(std::move(tray)), options_(std::move(options)) {
  // Without an injected sleep, the promotion retries block the thread for real time.
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

// The first failed item aborts with its error before any icon exists. The toggle and permissions
// items are kept for refresh_tray, and the permissions entry starts disabled.
Status AppTray::create() {
  const bool enabled = dictation_enabled(app_);
  auto open = tray_->create_menu_item("open", "Open Dikto", true);
  if (!open) return std::unexpected(open.error());
  auto toggle = tray_->create_menu_item("toggle_dictation", std::string(toggle_text(enabled)), true);
  if (!toggle) return std::unexpected(toggle.error());
  toggle_item_.set(*toggle);
  auto history = tray_->create_menu_item("history", "History", true);
  if (!history) return std::unexpected(history.error());
  auto settings = tray_->create_menu_item("settings", "Settings", true);
  if (!settings) return std::unexpected(settings.error());
  auto permissions = tray_->create_menu_item("permissions_needed", "Permissions needed", false);
  if (!permissions) return std::unexpected(permissions.error());
  permissions_item_.set(*permissions);
  // Three separators, because each appears once: after Toggle, after History and before Quit.
  std::shared_ptr<platform::MenuItem> separators[3];
  for (auto& separator : separators) {
    auto made = tray_->create_separator();
    if (!made) return std::unexpected(made.error());
    separator = *made;
  }
  auto updates = tray_->create_menu_item("check_updates", "Check for Updates", true);
  if (!updates) return std::unexpected(updates.error());
  auto quit = tray_->create_menu_item("quit", "Quit Dikto", true);
  if (!quit) return std::unexpected(quit.error());

  platform::TrayIconSpec spec;
  spec.id = std::string(kTrayIconId);
  // This first tooltip ignores permissions; refresh_tray sets the full text later.
  spec.tooltip = enabled ? "Dikto - Ready" : "Dikto - Dictation off";
  spec.menu = {*open, *toggle, separators[0], *history, separators[1], *settings, *permissions, *updates,
               separators[2], *quit};
  spec.menu_on_left_click = false;
  spec.icon_width = spec.icon_height = shell::kAppIconSize;
  spec.icon_rgba = shell::app_icon_rgba();
  // The callbacks hold only a weak pointer, so the platform's handlers never keep the AppTray
  // alive and events after its end are dropped. weak_from_this needs shared ownership, which
  // create_tray provides.
  std::weak_ptr<AppTray> weak = weak_from_this();
  spec.on_menu_event = [weak](std::string_view id) {
    if (auto self = weak.lock()) self->on_menu_event(id);
  };
  spec.on_icon_event = [weak](const platform::TrayIconEvent& event) {
    if (auto self = weak.lock()) self->on_tray_icon_event(event);
  };
  if (auto icon = tray_->create_icon(std::move(spec)); !icon) return std::unexpected(icon.error());

  // The promotion thread shares nothing with the rest of the program.
  std::thread([registry = options_.icon_registry, exe = app_->executable(), sleep = options_.sleep] {
    promote_icon_with_retries(registry.get(), exe, sleep);
  }).detach();
  return ok();
}

// Updates are applied in order and stop at the first failure. The permissions entry is enabled
// only while something is missing, and a missing icon is not an error.
Status AppTray::refresh_tray(bool enabled, state::AudioState state) {
  const bool needed = permissions_needed(app_, options_.platform);
  if (const auto* toggle = toggle_item_.get()) {
    if (Status s = (*toggle)->set_text(std::string(toggle_text(enabled))); !s) return s;
  }
  if (const auto* permissions = permissions_item_.get()) {
    if (Status s = (*permissions)->set_enabled(needed); !s) return s;
    if (Status s = (*permissions)->set_text("Permissions needed"); !s) return s;
  }
  auto icon = tray_->icon_by_id(kTrayIconId);
  if (!icon) return ok();
  return icon->set_tooltip(std::string(tooltip_for(enabled, state, needed)));
}

// Unknown ids are ignored. "permissions_needed" opens Settings first and only then asks the page
// to open the voice-permission fix.
void AppTray::on_menu_event(std::string_view id) {
  const auto show = [this](std::string_view route, std::string_view failure) {
    Status shown = show_main_window(app_, route);
    if (!shown) log::error(kTrayTarget, "{}{}", failure, shown.error());
    return shown.has_value();
  };
  if (id == "open") {
    show("main", "Failed to open main window: ");
  } else if (id == "toggle_dictation") {
    // The toggle runs as a coroutine on the runtime, not inside the menu callback.
    app_->runtime().spawn(toggle_dictation_from_tray(app_, options_.platform));
  } else if (id == "history") {
    show("history", "Failed to show history: ");
  } else if (id == "settings") {
    show("settings", "Failed to show settings: ");
  } else if (id == "permissions_needed") {
    if (show("settings", "Failed to show settings: ") && permissions_route(app_, options_.platform)) {
      (void)app_->emit("open-health-fix", R"({"code":"permissions_voice","mode_id":""})");
    }
  } else if (id == "check_updates") {
    if (options_.check_updates) options_.check_updates(app_);
  } else if (id == "quit") {
    app_->request_exit(0);
  }
}

// Only the release of a left-button click opens the window. Presses and other buttons are ignored,
// since the menu is not bound to the left click.
void AppTray::on_tray_icon_event(const platform::TrayIconEvent& event) {
  if (event.kind != platform::TrayIconEvent::Kind::Click || event.button != platform::TrayIconEvent::Button::Left ||
      !event.button_up) {
    return;
  }
  if (Status shown = show_main_window(app_, "main"); !shown) {
    log::error(kTrayTarget, "Failed to show main window: {}", shown.error());
  }
}

// Fails before building anything when there is no tray. The tray is installed in the state only
// after creation succeeds and only once the state exists.
Result<std::shared_ptr<AppTray>> create_tray(platform::AppHandle app, std::shared_ptr<platform::Tray> tray,
                                             TrayOptions options) {
  if (!tray) return fail("No tray is available");
  auto made = std::make_shared<AppTray>(app, std::move(tray), std::move(options));
  if (Status created = made->create(); !created) return std::unexpected(created.error());
  if (auto state = app->try_state<state::AppState>()) state->tray.install(made);
  return made;
}

boost::asio::awaitable<void> toggle_dictation_from_tray(platform::AppHandle app, std::string platform) {
  auto state = app->try_state<state::AppState>();
  if (!state) co_return;
  // The config is copied under the lock, then flipped and saved after the lock is released.
  config::AppConfig next;
  {
    auto store = co_await state->config->lock();
    next = config::clone_app_config(store->config);
  }
  next.dictation_enabled = !next.dictation_enabled;
  // Named first: a temporary inside co_await is destroyed twice by g++ 12.
  shell::SaveSettingsOptions options{.platform = platform};
  auto save = shell::save_settings(*state, std::move(next), std::move(options));
  Status saved = co_await std::move(save);
  if (!saved) log::error(kTrayTarget, "Failed to toggle dictation from tray: {}", saved.error());
}

// A store install only shows a notice. A failed check shows a notice only when error notifications
// are enabled, and a failed record is only logged.
boost::asio::awaitable<void> check_updates_from_tray(platform::AppHandle app) {
  namespace updates = account::updates;
  if (updates::is_store_install(app)) {
    (void)platform::show_notification(*app, updates::kStoreManaged);
    co_return;
  }
  const auto state = state::app_state(app);
  bool show_errors = false;
  {
    auto store = co_await state->config->lock();
    show_errors = store->config.notifications.show_errors;
  }
  auto found = co_await updates::check_update(app);
  if (!found) {
    if (show_errors) (void)platform::show_notification(*app, updates::kCouldNotCheck);
    log::warn(kTrayTarget, "Update check failed: {}", found.error());
    co_return;
  }
  std::optional<std::string> version;
  // An empty result means no newer version, which leads to the "up to date" notice below.
  if (*found) version = (*found)->version;
  auto recorded = co_await updates::record_update_check(app, version);
  if (!recorded) {
    log::warn(kTrayTarget, "Update check failed: {}", recorded.error());
    co_return;
  }
  if (!version) {
    (void)platform::show_notification(*app, "Dikto is up to date.");
  } else {
    (void)updates::notify_update_available(app, *version);
  }
}

// Compares case-insensitively after stripping, so "\\?\C:\App\dikto.exe" matches
// "c:\app\DIKTO.EXE".
bool same_executable_path(std::string_view registered, std::string_view own) {
  const std::string_view a = strip_path(registered), b = strip_path(own);
  return a.size() == b.size() && text::equals_ascii_ci(a, b);
}

// Returns whether to try again: true when the settings key cannot be opened or the entries end
// without this program. It returns false when the registry or path is missing, on a listing error,
// when the icon is already promoted, on a write failure, and after a success.
bool promote_icon(platform::NotifyIconRegistry* registry, const std::filesystem::path& executable) {
  if (registry == nullptr || executable.empty()) return false;
  std::string own = text::from_utf8_lossy(executable.string());
  // Forward slashes become backslashes so the path can match the stored form.
  std::ranges::replace(own, '/', '\\');
  if (!registry->open_settings_key()) return true;
  for (std::uint32_t index = 0;; ++index) {
    auto name = registry->subkey(index);
    if (!name) return false;
    if (!*name) return true;  // no entry of this program yet
    auto bytes = registry->executable_path(**name);
    // Entries whose path cannot be read, is shorter than one UTF-16 unit or is not valid UTF-16
    // are skipped.
    if (!bytes || bytes->size() < 2) continue;
    auto path = decode_utf16(*bytes);
    if (!path || !same_executable_path(*path, own)) continue;
    auto promoted = registry->is_promoted(**name);
    if (promoted && *promoted) return false;  // the user's placement stays
    if (Status written = registry->set_promoted(**name); !written) {
      log::warn(kTrayTarget, "Failed to show the tray icon beside the clock: {}", written.error());
      return false;
    }
    registry->broadcast_tray_settings_change();
    log::info(kTrayTarget, "Tray icon shown beside the clock");
    return false;
  }
}

// Stops at the first false answer; only twenty answers of true reach the debug log.
void promote_icon_with_retries(platform::NotifyIconRegistry* registry, const std::filesystem::path& executable,
                               const std::function<void(std::chrono::milliseconds)>& sleep) {
  for (int attempt = 1; attempt <= kPromoteAttempts; ++attempt) {
    if (!promote_icon(registry, executable)) return;
    sleep(kPromotePause);
  }
  log::debug(kTrayTarget, "Tray icon stayed in the overflow; Windows had not registered it yet");
}

}  // namespace dikto::app::tray
