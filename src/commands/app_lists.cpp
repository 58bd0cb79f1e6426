/*
 * Builds the application and window lists that pickers show: running applications that own a
 * titled window, open windows in sorted order up to a cap, cached icons, a resolved target
 * application, OS release details, and a scan of installed applications. Each listing first opens
 * the history database under config_dir and fails with that error. Names and icons come from
 * resolve_application, and a name derived from the process name is used when it fails. The
 * installed scan collects shortcuts, desktop entries and program-folder executables, then removes
 * duplicates twice, by process name and by display key, keeping the higher installed_app_score.
 */
#include "commands/app_lists.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "commands/list_order.hpp"
#include "config/privacy.hpp"
#include "core/encoding.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"
#include "delivery/app_info.hpp"
#include "delivery/browser_url.hpp"
#include "history/applications.hpp"
#include "history/database.hpp"

namespace dikto::commands::system {
namespace {

using StringList = json::ListCodec<json::StringCodec>;
using OptionalString = json::OptionalCodec<json::StringCodec>;

// Matched exactly against the lower-cased file-name form that process_name_of produces.
constexpr std::string_view kExcluded[] = {
    "svchost.exe", "csrss.exe", "smss.exe",     "services.exe",      "lsass.exe", "wininit.exe",
    "winlogon.exe", "explorer.exe", "taskhostw.exe", "kernel",       "registry",  "system interrupts",
    "system",      "launchd",   "kernel_task",  "windowserver",      "dock",      "finder",
    "systemd",     "kthreadd",  "init",         "bash",              "sh",        "zsh"};

// Windows whose width times height is below 400 are dropped; a 19 by 21 window (399) is left out
// and a 20 by 20 window is kept.
constexpr std::int64_t kMinWindowArea = 400;
// Large enough that a name match outweighs the length penalty of any process name shorter than 200
// characters.
constexpr std::int32_t kStemBonus = 200;

std::optional<std::string> icon_text(const std::optional<history::Bytes>& png) {
  if (!png) return std::nullopt;
  return encoding::base64_encode(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

// The process name form: the lower-cased file-name part.
std::string process_name_of(std::string_view name_or_path) {
  // Lower-cased both before and after the file-name part is taken.
  return text::to_lower(history::path_file_name(text::to_lower(name_or_path)));
}

// The cached name and icon, or the name derived from the process name and no
// icon when storing the resolution fails.
std::pair<std::string, std::optional<std::string>> named(db::Connection& conn, std::string_view lookup,
                                                         std::optional<std::string_view> exe_path,
                                                         std::string_view process_name,
                                                         history::AppResolver& resolver) {
  auto resolved = history::resolve_application(conn, lookup, exe_path, resolver);
  // A resolution failure is not reported: the caller still gets a derived name, with no icon.
  if (!resolved) return {history::display_name_from_exe(process_name), std::nullopt};
  return {std::move(resolved->display_name), icon_text(resolved->icon_png)};
}

// A window as the open-window list sorts it.
struct WindowRecord {
  std::string title;
  std::string window_id;
  std::string process_name;
  bool not_foreground = true;
};

struct Candidate {
  std::string title;
  platform::WindowHandle window = 0;
  std::uint32_t pid = 0;
};

// The windows a list may show: visible and not tool windows.
std::vector<platform::WindowHandle> listed_windows(platform::Foreground& windows) {
  std::vector<platform::WindowHandle> out;
  for (const platform::WindowHandle w : windows.top_level_windows()) {
    if (windows.is_visible(w) && !windows.is_tool_window(w)) out.push_back(w);
  }
  return out;
}

std::string window_id_text(platform::WindowHandle window) {
  return std::to_string(static_cast<std::int64_t>(window));
}

std::int64_t window_area(const platform::WindowRect& r) {
  // Differences are taken in 64 bits so 32-bit coordinates cannot overflow; an inverted rectangle
  // gets width or height 0 and so area 0.
  const std::int64_t width = std::max<std::int64_t>(std::int64_t{r.right} - r.left, 0);
  const std::int64_t height = std::max<std::int64_t>(std::int64_t{r.bottom} - r.top, 0);
  return width * height;
}

// The words of a display name joined by single blanks, lower-cased.
std::string display_key(std::string_view name) {
  std::string key;
  std::size_t i = 0;
  while (i < name.size()) {
    // Decodes one code point at a time. Bytes that are not valid UTF-8 are copied unchanged,
    // whitespace runs collapse to one blank, and leading whitespace is dropped; for example "
    // Visual\t\tStudio " becomes "visual studio".
    const auto d = text::decode_utf8_at(name, i);
    if (d.valid && text::is_white_space(d.code_point)) {
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key.append(name.substr(i, d.length));
    }
    i += d.length;
  }
  if (!key.empty() && key.back() == ' ') key.pop_back();
  return text::to_lower(key);
}

// On a key clash the higher score wins; on a tie the entry already stored stays.
void merge(std::map<std::string, AppInfo>& table, std::string key, AppInfo app) {
  const auto it = table.find(key);
  if (it == table.end()) {
    table.emplace(std::move(key), std::move(app));
  } else if (installed_app_score(app) > installed_app_score(it->second)) {
    it->second = std::move(app);
  }
}

}  // namespace

void write_json(dikto::json::Writer& w, const AppInfo& app) {
  // Built on the first call and reused by later calls.
  static const json::RecordDef<AppInfo> def{
      "AppInfo",
      {json::field<&AppInfo::process_name, json::StringCodec>("process_name"),
       json::field<&AppInfo::display_name, json::StringCodec>("display_name"),
       json::field<&AppInfo::icon_base64, OptionalString>("icon_base64"),
       json::field<&AppInfo::exe_path, OptionalString>("exe_path"),
       json::field<&AppInfo::identity_keys, StringList>("identity_keys")}};
  json::write_record(w, app, def);
}

void write_json(dikto::json::Writer& w, const OpenWindowInfo& window) {
  static const json::RecordDef<OpenWindowInfo> def{
      "OpenWindowInfo",
      {json::field<&OpenWindowInfo::window_id, json::StringCodec>("window_id"),
       json::field<&OpenWindowInfo::title, json::StringCodec>("title"),
       json::field<&OpenWindowInfo::process_name, json::StringCodec>("process_name"),
       json::field<&OpenWindowInfo::display_name, json::StringCodec>("display_name"),
       json::field<&OpenWindowInfo::icon_base64, OptionalString>("icon_base64"),
       json::field<&OpenWindowInfo::is_browser, json::BoolCodec>("is_browser"),
       json::field<&OpenWindowInfo::identity_keys, StringList>("identity_keys")}};
  json::write_record(w, window, def);
}

void write_json(dikto::json::Writer& w, const OsReleaseInfo& info) {
  static const json::RecordDef<OsReleaseInfo> def{
      "OsReleaseInfo",
      {json::field<&OsReleaseInfo::name, json::StringCodec>("name"),
       json::field<&OsReleaseInfo::version, json::StringCodec>("version")}};
  json::write_record(w, info, def);
}

bool is_excluded_process(std::string_view process_name) {
  return std::ranges::find(kExcluded, process_name) != std::end(kExcluded);
}

Result<std::vector<AppInfo>> list_running_apps(const std::filesystem::path& config_dir, const Desktop& desktop) {
  // Without a process source the list comes out empty, but the database is still opened, and a
  // failure there is still returned as an error.
  const std::vector<platform::ProcessEntry> processes =
      desktop.processes ? desktop.processes->snapshot() : std::vector<platform::ProcessEntry>{};
  auto conn = history::open_db(config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  std::vector<AppInfo> apps;
  // Without window access or a resolver no application can be matched, so the list is empty.
  if (!desktop.windows || !desktop.resolver) return apps;

  platform::Foreground& windows = *desktop.windows;
  const std::uint32_t own_pid = windows.current_process_id();
  std::set<std::uint32_t> with_window;
  for (const platform::WindowHandle w : listed_windows(windows)) {
    // Untitled windows, and owners with process id 0, do not make a process eligible.
    if (windows.window_title(w).empty()) continue;
    if (const std::uint32_t pid = windows.window_owner(w).process_id; pid != 0) with_window.insert(pid);
  }

  std::set<std::string> taken;
  for (const auto& process : processes) {
    if (process.pid == own_pid || !with_window.contains(process.pid)) continue;
    std::optional<std::string> exe_path;
    if (process.exe_path) exe_path = text::from_utf8_lossy(*process.exe_path);
    const std::string lower = text::to_lower(text::from_utf8_lossy(process.name));
    std::string name = process_name_of(lower);
    // The name is recorded before the exclusion test, so among processes sharing a name only the
    // first is considered, and an excluded name stays excluded.
    if (!taken.insert(name).second || is_excluded_process(name)) continue;
    // The cache is looked up by the full lower-cased name, while the fallback name uses the
    // file-name form.
    auto [display, icon] = named(*conn, lower, exe_path, name, *desktop.resolver);
    apps.push_back({std::move(name), std::move(display), std::move(icon), std::move(exe_path), {}});
  }
  sort_apps_by_name(apps);
  return apps;
}

Result<std::vector<OpenWindowInfo>> list_open_windows(const std::filesystem::path& config_dir,
                                                      const Desktop& desktop) {
  auto conn = history::open_db(config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  std::vector<OpenWindowInfo> out;
  if (!desktop.windows || !desktop.resolver) return out;

  platform::Foreground& windows = *desktop.windows;
  const std::uint32_t own_pid = windows.current_process_id();
  const platform::WindowHandle foreground = windows.foreground_window();
  std::vector<Candidate> candidates;
  for (const platform::WindowHandle w : listed_windows(windows)) {
    const std::uint32_t pid = windows.window_owner(w).process_id;
    // Windows with an unknown owner, or owned by this program, are skipped.
    if (pid == 0 || pid == own_pid) continue;
    std::string title = text::from_utf8_lossy(windows.window_title(w));
    const auto rect = windows.window_rect(w);
    // A window whose rectangle cannot be read is dropped, like a small one.
    if (!rect || window_area(*rect) < kMinWindowArea) continue;
    // A blank title becomes "Window " followed by the handle, for example "Window 1234".
    if (text::is_blank(title)) title = "Window " + window_id_text(w);
    candidates.push_back({std::move(title), w, pid});
  }

  std::vector<WindowRecord> records;
  for (auto& candidate : candidates) {
    // The owner's executable, named as the privacy rules name processes.
    auto image = windows.process_image_path(candidate.pid);
    // Owners whose image path cannot be read are skipped. Whether a process is this program's own
    // is decided by the privacy rules' name check.
    if (!image) continue;
    const auto name = config::privacy::image_file_name(text::from_utf8_lossy(*image));
    if (!name || config::privacy::is_own_process(*name)) continue;
    records.push_back({std::move(candidate.title), window_id_text(candidate.window), process_name_of(*name),
                       candidate.window != foreground});
  }
  // The list is trimmed after sorting, so it keeps the first kMaxOpenWindows in sorted order, and
  // names and icons are resolved only for those.
  sort_open_windows(records);
  if (records.size() > kMaxOpenWindows) records.resize(kMaxOpenWindows);

  for (auto& record : records) {
    auto [display, icon] = named(*conn, record.process_name, std::nullopt, record.process_name, *desktop.resolver);
    const bool browser = delivery::is_browser_process(record.process_name);
    out.push_back({std::move(record.window_id), std::move(record.title), std::move(record.process_name),
                   std::move(display), std::move(icon), browser, {}});
  }
  return out;
}

Result<std::optional<std::string>> app_icon(const std::filesystem::path& config_dir, std::string_view process_name) {
  auto conn = history::open_db(config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto st = conn->prepare("SELECT icon_png FROM applications WHERE process_name = ?1");
  // Only a failure to open the database is an error; a failed prepare gives no icon.
  if (!st) return std::optional<std::string>();
  // The key comes from application_cache_key, so it matches the form under which the cache stores
  // entries.
  st->bind(1, history::application_cache_key(process_name));
  auto row = st->step();
  // A step error, no matching row, or a non-blob value such as NULL all give no icon.
  if (!row || !*row || st->column_type(0) != db::ColumnType::Blob) return std::optional<std::string>();
  return std::optional<std::string>(encoding::base64_encode(st->column_blob(0)));
}

Result<std::pair<std::string, std::optional<std::string>>> resolve_target_app(const std::filesystem::path& config_dir,
                                                                               std::string_view process_name,
                                                                               history::AppResolver& resolver) {
  auto conn = history::open_db(config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto resolved = history::resolve_application(*conn, process_name, std::nullopt, resolver);
  // Unlike the listings, this call returns a resolution failure as an error.
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return std::pair{std::move(resolved->display_name), icon_text(resolved->icon_png)};
}

OsReleaseInfo os_release_info(platform::SystemInfo& system, std::string_view platform) {
  const platform::OsRelease release = system.os_release();
  // An empty string counts as absent for the name and the long version; the short version is used
  // whenever it is present, even if empty.
  const auto given = [](const std::optional<std::string>& value) { return value && !value->empty(); };
  OsReleaseInfo info;
  // With no name given, the caller's platform string is used.
  info.name = given(release.name) ? *release.name : std::string(platform);
  if (given(release.long_version)) {
    info.version = *release.long_version;
  } else if (release.short_version) {
    info.version = *release.short_version;
  }
  return info;
}

AppInfo app_info_from_exe(std::string_view exe_path, const std::optional<std::string>& name) {
  AppInfo app;
  app.process_name = process_name_of(exe_path);
  // Name order: a non-blank explicit name, then the executable's version-info name, then a name
  // derived from the process name.
  if (name && !text::is_blank(*name)) {
    app.display_name = *name;
  } else if (auto described = delivery::version_info_display_name(exe_path)) {
    app.display_name = std::move(*described);
  } else {
    app.display_name = history::display_name_from_exe(app.process_name);
  }
  return app;
}

std::int32_t installed_app_score(const AppInfo& app) {
  std::string_view stem = app.process_name;
  // Only a lower-case ".exe" is stripped, which matches because process names are lower-cased.
  // Example: "code.exe" with display name "Visual Studio Code" gives stem "code", found in "visual
  // studio code", so the score is 200 - 8 = 192; without the match it would be -8.
  if (stem.size() >= 4 && stem.ends_with(".exe")) stem.remove_suffix(4);
  const bool bonus = stem.size() >= 2 && text::to_lower(app.display_name).find(stem) != std::string::npos;
  // Among entries that both earn the bonus or both miss it, the shorter process name wins.
  return (bonus ? kStemBonus : 0) - static_cast<std::int32_t>(app.process_name.size());
}

std::vector<AppInfo> scan_installed_apps(const shell::InstalledAppPlaces& places, const shell::SteadyNow& now) {
  // One budget covers every start menu walk and the desktop-application scan. Once it is spent the
  // remaining roots are skipped, and shortcuts already found are kept.
  shell::WalkBudget budget(now);
  std::vector<shell::StartMenuShortcut> shortcuts;
  for (const auto& root : shell::start_menu_roots(places)) {
    if (budget.spent()) break;
    shell::walk_start_menu(root, 0, shortcuts, budget);
  }
  const std::vector<shell::DesktopApp> desktop_apps = shell::desktop_applications(places, budget);

  // Table A: one entry per process name.
  std::map<std::string, AppInfo> by_process;
  const auto add = [&](AppInfo app) {
    std::string key = app.process_name;  // before the entry moves
    merge(by_process, std::move(key), std::move(app));
  };
  for (const auto& shortcut : shortcuts) {
    // Shortcuts whose target is not accepted are dropped.
    if (auto accepted = shell::resolve_target_path(shortcut.target, places)) {
      add(app_info_from_exe(*accepted, shortcut.name));
    }
  }
  // Shortcuts are added first, so on a tied score a shortcut's entry outlasts a desktop entry or a
  // bare executable with the same process name.
  for (const auto& app : desktop_apps) add(app_info_from_exe(app.program, app.name));
  for (const auto& exe : shell::program_folder_executables(places)) add(app_info_from_exe(exe, std::nullopt));

  // Table B: one entry per display name.
  std::map<std::string, AppInfo> by_name;
  for (auto& [process, app] : by_process) {
    // Entries are moved out of the first table in process-name order and merged again by display
    // key, so two executables with the same display name collapse into the higher-scoring one.
    std::string key = display_key(app.display_name);
    merge(by_name, std::move(key), std::move(app));
  }
  std::vector<AppInfo> apps;
  apps.reserve(by_name.size());
  for (auto& [key, app] : by_name) apps.push_back(std::move(app));
  // The final order comes from sort_apps_by_name, not from the map's key order.
  sort_apps_by_name(apps);
  return apps;
}

}  // namespace dikto::commands::system
