#pragma once
// The applications and windows the user picks from for per-application
// rules: the running applications (those with a visible, titled window), the
// open windows, the installed applications, and one application's name and
// icon. Names and icons come from the applications cache of data.db: a
// process name met for the first time is resolved once and stored.
//
// A process name is the lower-cased file name of an executable ("xterm",
// "chrome.exe"); every list and lookup here is keyed by it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/writer.hpp"
#include "core/result.hpp"
#include "history/app_info.hpp"
#include "platform/foreground.hpp"
#include "platform/process_table.hpp"
#include "platform/system_info.hpp"
#include "shell/installed_apps.hpp"

namespace dikto::commands::system {

// One application. Every key is always written; absent values as null.
struct AppInfo {
  std::string process_name;
  std::string display_name;
  std::optional<std::string> icon_base64;  // PNG bytes, standard Base64
  std::optional<std::string> exe_path;
  std::vector<std::string> identity_keys;  // always empty in these lists
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};
void write_json(dikto::json::Writer& w, const AppInfo& app);

// One top-level window.
struct OpenWindowInfo {
  std::string window_id;  // the handle in decimal
  std::string title;      // as read, or "Window <id>" when blank
  std::string process_name;
  std::string display_name;
  std::optional<std::string> icon_base64;
  bool is_browser = false;
  std::vector<std::string> identity_keys;
  friend bool operator==(const OpenWindowInfo&, const OpenWindowInfo&) = default;
};
void write_json(dikto::json::Writer& w, const OpenWindowInfo& window);

struct OsReleaseInfo {
  std::string name;
  std::string version;
};
void write_json(dikto::json::Writer& w, const OsReleaseInfo& info);

// The process names get_running_apps never lists (system processes, shells).
bool is_excluded_process(std::string_view process_name);

// The most windows get_open_windows lists.
inline constexpr std::size_t kMaxOpenWindows = 120;

// What the lists read: the desktop's windows and processes, and how a new
// process name is resolved. Without a desktop or a process table the lists
// are empty.
struct Desktop {
  platform::Foreground* windows = nullptr;
  platform::ProcessTable* processes = nullptr;
  history::AppResolver* resolver = nullptr;
};

// The applications that own a visible, titled window that is not a tool
// window, one per process name (the first process met wins), without this
// program's process and the excluded names, sorted by display name. Fails
// only when data.db cannot be opened.
Result<std::vector<AppInfo>> list_running_apps(const std::filesystem::path& config_dir, const Desktop& desktop);

// The visible windows of at least 400 square pixels that are not tool
// windows, of processes that can be named and are not this program: the
// foreground window first, then by title; at most 120. Fails only when
// data.db cannot be opened.
Result<std::vector<OpenWindowInfo>> list_open_windows(const std::filesystem::path& config_dir,
                                                      const Desktop& desktop);

// The cached icon of a process name or executable path; none when there is
// no row, no icon or the row cannot be read. Never resolves anything.
Result<std::optional<std::string>> app_icon(const std::filesystem::path& config_dir, std::string_view process_name);

// [display name, icon] of a process name, resolved and stored on a miss.
Result<std::pair<std::string, std::optional<std::string>>> resolve_target_app(const std::filesystem::path& config_dir,
                                                                               std::string_view process_name,
                                                                               history::AppResolver& resolver);

// The system's name and version; the name falls back to `platform`, the
// version to the short version, then to "".
OsReleaseInfo os_release_info(platform::SystemInfo& system, std::string_view platform);

// An entry of the installed list: the executable's lower-cased file name,
// named by `name` when it is not blank, else by its version information,
// else by its file name. No icon and no path.
AppInfo app_info_from_exe(std::string_view exe_path, const std::optional<std::string>& name);

// 200 when the lower-cased display name contains the process name's stem
// (without ".exe", at least 2 bytes), minus the process name's byte length.
std::int32_t installed_app_score(const AppInfo& app);

// The installed applications: the Start menu's shortcuts, the desktop
// entries and the program folders' executables, one entry per process name,
// then one per display name (the higher score wins, the earlier on a tie),
// sorted by display name. Never fails.
std::vector<AppInfo> scan_installed_apps(const shell::InstalledAppPlaces& places, const shell::SteadyNow& now);

}  // namespace dikto::commands::system
