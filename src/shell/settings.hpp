#pragma once
// The settings of the running program: saving a whole settings record from
// the front end (and the tray's dictation switch), reading it, resetting the
// application, the configuration folder, and finishing onboarding with the
// defaults. Log lines go to the target dikto_voice::commands::settings_cmds.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::shell {

inline constexpr std::string_view kSettingsTarget = "dikto_voice::commands::settings_cmds";

struct SaveSettingsOptions {
  // Selects the hotkey validation rules ("linux", "windows", "macos").
  std::string platform = "linux";
  // Stamps `sync_settings_rev`.
  const time::Clock* clock = &time::system_clock();
};

// Checks the record, selects a changed microphone, stores the record, announces
// it with "settings_updated" and applies what has a running effect (logging,
// overlay, autostart, a recording aborted when dictation is switched off).
// Errors: a hotkey message, "Failed to set audio device: " + cause, or the
// save's error; each leaves the stored settings and config.json unchanged.
boost::asio::awaitable<Status> save_settings(state::AppState& state, config::AppConfig incoming,
                                             SaveSettingsOptions options = {});

// The settings reply: the record with its device normalised and the
// pre-release flags of the build (compact JSON).
boost::asio::awaitable<std::string> get_settings(state::AppState& state);

// Where the configuration folder is (created when missing).
using ConfigDirSource = std::function<Result<std::filesystem::path>()>;
// The folder the application state works in (config.json, data.db), created
// with mode 0700 when missing. Error: "Failed to create directory <path>: <cause>".
ConfigDirSource state_config_dir(state::AppState& state);

struct ResetOptions {
  ConfigDirSource config_dir;
  // Deletes the history database, its legacy files and the recordings.
  std::function<Status(const std::filesystem::path& dir)> delete_history_data;
};

// Deletes config.json and the history, stores the defaults, announces them and
// emits "app_reset". Fails with the folder's error (nothing deleted) or the
// save's error.
boost::asio::awaitable<Status> reset_application(state::AppState& state, ResetOptions options);

// The configuration folder as text (characters that are not UTF-8 replaced).
Result<std::string> get_app_data_path(const ConfigDirSource& config_dir);

// Opens the configuration folder (its absolute path) with the desktop's
// default handler.
Status open_app_data_folder(const ConfigDirSource& config_dir, const std::function<Status(std::string_view)>& open);

// Marks onboarding complete, saves, announces and shows the overlay.
boost::asio::awaitable<Status> skip_onboarding_with_defaults(state::AppState& state);

}  // namespace dikto::shell
