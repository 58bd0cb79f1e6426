/*
 * Lists installed applications in two ways. Windows-style folders yield Start Menu shortcuts, plus
 * .exe files whose canonical path lies under a known install location; freedesktop application
 * folders yield .desktop entries whose program is found on the search path. installed_app_places
 * reads the environment once into the InstalledAppPlaces that every other step takes. The
 * recursive walks share a WalkBudget, which caps the files counted and the time spent and enters
 * each folder identity once, so links that loop end there.
 */
#include "shell/installed_apps.hpp"

#include <sys/stat.h>

#include <map>
#include <set>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "shell/shell_link.hpp"

namespace dikto::shell {
namespace {

namespace fs = std::filesystem;

// Matched as substrings of the lower-cased stem, so "unins" also catches a name such as
// "unins000".
constexpr std::string_view kSkipWords[] = {"uninstall", "unins",  "remove",        "repair",  "website",
                                           "help",      "readme", "documentation", "license", "release notes"};

// Desktop files are a few kilobytes; anything much larger is not one.
constexpr std::uintmax_t kMaxDesktopFileBytes = 1 << 20;

// Windows paths name folders with "\": read them with this system's separator.
fs::path local_path(std::string_view path) {
  // Only separators change; a drive prefix such as "C:" stays as part of the path text.
  std::string local(path);
  for (char& c : local) {
    if (c == '\\') c = '/';
  }
  return fs::path(local);
}

bool has_extension(const fs::path& file, std::string_view extension) {
  const std::string ext = file.extension().string();
  // The extension keeps its leading dot, hence the +1; the comparison ignores case, so ".LNK"
  // matches "lnk".
  return ext.size() == extension.size() + 1 && text::equals_ascii_ci(std::string_view(ext).substr(1), extension);
}

std::string lossy(const fs::path& path) { return text::from_utf8_lossy(path.string()); }

// Visits the files with `extension` in `folder` and its sub-folders, in
// listing order, within the budget: a file whose name holds a skip word is
// passed over, any other is counted before it is visited. `relative` is the
// folder's path below the walk's root.
template <class Visit>
void walk(const fs::path& folder, const fs::path& relative, int level, std::string_view extension,
          WalkBudget& budget, Visit& visit) {
  // enter_folder refuses a device and inode already entered, so a link back to an ancestor ends
  // the descent instead of repeating it until the level limit.
  if (level > kMaxFolderLevel || budget.spent() || !budget.enter_folder(folder)) return;
  std::error_code ec;
  // A folder that cannot be listed is passed over; an error while advancing ends the listing of
  // this folder only, not the whole walk.
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (budget.spent()) return;
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    // is_directory follows links, so a linked folder is walked as well, under the same identity
    // check.
    const bool is_folder = entry.is_directory(entry_ec);
    if (entry_ec) continue;
    if (is_folder) {
      walk(entry.path(), relative / entry.path().filename(), level + 1, extension, budget, visit);
      continue;
    }
    if (!has_extension(entry.path(), extension)) continue;
    const std::string stem = entry.path().stem().string();
    // A stem that is not valid UTF-8 is tested as an empty string, which holds no skip word, so
    // such a file is still visited.
    if (has_skip_word(text::validate_utf8(stem) ? text::to_lower(stem) : std::string())) continue;
    // Counted before the visit, whether or not the visit keeps the file; one reached twice through
    // links counts once, one whose identity cannot be read counts every time.
    budget.count_file(entry.path());
    visit(entry.path(), relative / entry.path().filename());
  }
}

// The canonical form of a location, ASCII-lower-cased.
std::optional<std::string> canonical_lower(const fs::path& path) {
  std::error_code ec;
  // Fails for a location that does not exist, which sends install_locations to its raw fallback.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return text::to_ascii_lower(lossy(canonical));
}

// The lower-cased prefixes that an accepted executable must start with: the four program folders,
// canonical when they resolve and otherwise the raw value lower-cased, and System32 under WINDIR
// only when it resolves.
std::vector<std::string> install_locations(const InstalledAppPlaces& places) {
  std::vector<std::string> out;
  for (const auto* value : {&places.program_files, &places.program_files_x86, &places.local_app_data,
                            &places.program_data}) {
    if (!*value) continue;
    out.push_back(canonical_lower(local_path(**value)).value_or(text::to_ascii_lower(**value)));
  }
  if (places.windir) {
    if (auto system32 = canonical_lower(local_path(*places.windir) / "System32")) out.push_back(*system32);
  }
  return out;
}

// The status follows links; any one of the three execute bits is enough, whoever owns the file.
bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  constexpr auto kAnyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (status.permissions() & kAnyExec) != fs::perms::none;
}

// Splits a colon-separated list and keeps only absolute parts, e.g. "/a::b:/c" gives /a and /c.
std::vector<fs::path> split_folders(std::string_view list) {
  std::vector<fs::path> out;
  while (true) {
    const std::size_t colon = list.find(':');
    const fs::path folder(std::string(list.substr(0, colon)));
    if (folder.is_absolute()) out.push_back(folder);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

// "\s", "\n", "\t", "\r" and "\\" of a desktop-entry value; any other
// backslash stays as written.
std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[i + 1];
      // A backslash before any other character, or at the very end, is copied unchanged, and the
      // next character is handled on the next pass.
      const char plain = next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r'
                         : next == '\\' ? '\\' : '\0';
      if (plain != '\0') {
        out += plain;
        ++i;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The keys to try for a localised value, most specific first:
// lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang (the encoding is
// never part of them). None for the C and POSIX locales.
std::vector<std::string> locale_keys(std::string_view locale) {
  // Example: "sr_RS.UTF-8@latin" gives modifier "@latin", lang "sr" and country "_RS", hence the
  // keys sr_RS@latin, sr_RS, sr@latin and sr.
  std::string modifier;
  if (const auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = std::string(locale.substr(at));
    locale = locale.substr(0, at);
  }
  locale = locale.substr(0, locale.find('.'));
  std::string country;
  if (const auto underscore = locale.find('_'); underscore != std::string_view::npos) {
    country = std::string(locale.substr(underscore));
    locale = locale.substr(0, underscore);
  }
  const std::string lang(locale);
  if (lang.empty() || lang == "C" || lang == "POSIX") return {};
  std::vector<std::string> keys;
  if (!country.empty() && !modifier.empty()) keys.push_back(lang + country + modifier);
  if (!country.empty()) keys.push_back(lang + country);
  if (!modifier.empty()) keys.push_back(lang + modifier);
  keys.push_back(lang);
  return keys;
}

// The device and inode of what the path leads to, links followed.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_id(const fs::path& path) {
  // stat follows links, so a link and its target share one identity.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

std::optional<std::string> read_small_file(const fs::path& file) {
  std::error_code ec;
  // The size is checked before reading, so an oversized file is never loaded; a size that cannot
  // be read rejects the file too.
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxDesktopFileBytes) return std::nullopt;
  auto content = files::read_file(file);
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace

// The Windows variables are stored as read, even when empty; only the freedesktop variables go
// through non_empty.
InstalledAppPlaces installed_app_places(const EnvReader& env) {
  InstalledAppPlaces places;
  places.program_data = env("ProgramData");
  places.app_data = env("APPDATA");
  places.program_files = env("ProgramFiles");
  places.program_files_x86 = env("ProgramFiles(x86)");
  places.local_app_data = env("LocalAppData");
  places.windir = env("WINDIR");

  const auto non_empty = [&](const char* name) {
    auto value = env(name);
    return value && !value->empty() ? value : std::nullopt;
  };
  std::vector<fs::path> data_dirs;
  // XDG_DATA_HOME counts only when it is absolute; otherwise HOME/.local/share is used, and with
  // neither no user folder is added.
  if (auto home = non_empty("XDG_DATA_HOME"); home && fs::path(*home).is_absolute()) {
    data_dirs.emplace_back(*home);
  } else if (auto user = non_empty("HOME")) {
    data_dirs.push_back(fs::path(*user) / ".local" / "share");
  }
  // The built-in list applies only when XDG_DATA_DIRS is unset or empty.
  const auto system_dirs = split_folders(non_empty("XDG_DATA_DIRS").value_or("/usr/local/share/:/usr/share/"));
  data_dirs.insert(data_dirs.end(), system_dirs.begin(), system_dirs.end());
  // The user folder comes first, so its entries claim their ids before the system folders in
  // desktop_applications.
  for (const auto& dir : data_dirs) places.application_dirs.push_back(dir / "applications");

  if (auto path = non_empty("PATH")) places.search_path = split_folders(*path);
  // The first non-empty of LC_ALL, LC_MESSAGES and LANG wins; with none, messages_locale is left
  // as it was.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto locale = non_empty(name)) {
      places.messages_locale = *locale;
      break;
    }
  }
  return places;
}

// Spent once kMaxLinkFiles files have been counted or more than kWalkTime has passed on the now_
// clock since start_.
bool WalkBudget::spent() const { return files_ >= kMaxLinkFiles || now_() - start_ > kWalkTime; }

bool WalkBudget::enter_folder(const fs::path& folder) {
  // A folder whose identity cannot be read is listed all the same.
  const auto id = file_id(folder);
  return !id || folders_.insert(*id).second;
}

void WalkBudget::count_file(const fs::path& file) {
  const auto id = file_id(file);
  if (!id || counted_.insert(*id).second) ++files_;
}

// A case-sensitive substring test, so the caller passes an already lower-cased stem.
bool has_skip_word(std::string_view file_stem) {
  for (const std::string_view word : kSkipWords) {
    if (file_stem.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The shared Start Menu from ProgramData first, then the user's from APPDATA, each only when its
// variable is set.
std::vector<fs::path> start_menu_roots(const InstalledAppPlaces& places) {
  std::vector<fs::path> roots;
  for (const auto* value : {&places.program_data, &places.app_data}) {
    if (*value) roots.push_back(local_path(**value) / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  }
  return roots;
}

void walk_start_menu(const fs::path& folder, int level, std::vector<StartMenuShortcut>& shortcuts,
                     WalkBudget& budget) {
  auto visit = [&](const fs::path& file, const fs::path&) {
    if (auto shortcut = read_shortcut(file)) shortcuts.push_back(std::move(*shortcut));
  };
  // Shortcuts are kept in walk order; read_shortcut drops the unreadable ones and those without a
  // target.
  walk(folder, {}, level, "lnk", budget, visit);
}

std::optional<StartMenuShortcut> read_shortcut(const fs::path& file) {
  auto link = read_shell_link(file);
  if (!link || !link->target) return std::nullopt;
  // The target is trimmed; a missing or blank link name leaves the shortcut's name empty.
  StartMenuShortcut shortcut{std::string(text::trim(*link->target)), std::nullopt};
  if (link->name && !text::is_blank(*link->name)) shortcut.name = std::move(link->name);
  return shortcut;
}

// Accepts only a local .exe that exists and whose canonical path, lower-cased, starts with an
// install location; the path is returned with its case kept.
std::optional<std::string> resolve_target_path(std::string_view path, const InstalledAppPlaces& places) {
  const std::string target = text::from_utf8_lossy(path);
  // Network paths, which start with two backslashes, are refused before any file access.
  if (target.starts_with("\\\\")) return std::nullopt;
  const fs::path file = local_path(target);
  if (!has_extension(file, "exe")) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(file, ec) || ec) return std::nullopt;
  const fs::path canonical = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  const std::string found = lossy(canonical);
  const std::string lower = text::to_ascii_lower(found);
  for (const auto& location : install_locations(places)) {
    if (lower.starts_with(location)) return found;
  }
  return std::nullopt;
}

std::vector<std::string> program_folder_executables(const InstalledAppPlaces& places) {
  std::vector<std::string> out;
  for (const auto* value : {&places.program_files, &places.program_files_x86, &places.local_app_data}) {
    if (!*value) continue;
    std::error_code ec;
    for (fs::directory_iterator root(local_path(**value), ec); !ec && root != fs::directory_iterator();
         root.increment(ec)) {
      std::error_code entry_ec;
      if (!root->is_directory(entry_ec) || entry_ec) continue;
      std::error_code folder_ec;
      for (fs::directory_iterator it(root->path(), folder_ec); !folder_ec && it != fs::directory_iterator();
           it.increment(folder_ec)) {
        std::error_code file_ec;
        if (it->is_directory(file_ec) || file_ec || !has_extension(it->path(), "exe")) continue;
        if (auto accepted = resolve_target_path(lossy(it->path()), places)) out.push_back(std::move(*accepted));
      }
    }
  }
  return out;
}

// Reads the key=value lines of the first [Desktop Entry] group; a later copy of a key replaces the
// earlier one. A text without that group gives none.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string_view messages_locale) {
  std::map<std::string, std::string, std::less<>> keys;
  bool in_group = false;
  bool found = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim_ascii(text.substr(0, end));
    // Lines end at '\n'; the trim removes a '\r' left by CRLF endings.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only the first [Desktop Entry] group counts.
      if (in_group) break;
      // A group before [Desktop Entry] is skipped without ending the scan; any group after it ends
      // the scan.
      in_group = line == "[Desktop Entry]";
      found = found || in_group;
      continue;
    }
    if (!in_group) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    keys[std::string(trim_ascii(line.substr(0, equals)))] = unescape_value(trim_ascii(line.substr(equals + 1)));
  }
  if (!found) return std::nullopt;
  const auto get = [&](std::string_view key) {
    const auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
  };
  // Missing keys read as empty strings; NoDisplay and Hidden count only when exactly "true".
  DesktopEntry entry{get("Type"), get("Name"), get("Exec"), get("TryExec"), get("NoDisplay") == "true",
                     get("Hidden") == "true"};
  // The most specific Name[...] present replaces Name; e.g. with "de_DE.UTF-8", Name[de_DE] is
  // tried before Name[de].
  for (const auto& suffix : locale_keys(messages_locale)) {
    if (const auto it = keys.find("Name[" + suffix + "]"); it != keys.end()) {
      entry.name = it->second;
      break;
    }
  }
  entry.name = text::from_utf8_lossy(entry.name);
  return entry;
}

// The program is the first word of the Exec value. A quoted word ends at the next unescaped quote,
// and an unclosed quote gives none. An unquoted word ends at a space, and a field code such as
// "%U" inside it gives none.
std::optional<std::string> exec_program(std::string_view exec) {
  std::size_t i = 0;
  while (i < exec.size() && exec[i] == ' ') ++i;
  std::string program;
  if (i < exec.size() && exec[i] == '"') {
    // Inside quotes a backslash escapes ", `, $ and itself.
    for (++i;; ++i) {
      if (i >= exec.size()) return std::nullopt;
      if (exec[i] == '"') break;
      if (exec[i] == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        ++i;
      }
      program += exec[i];
    }
  } else {
    for (; i < exec.size() && exec[i] != ' '; ++i) {
      if (exec[i] == '%') {
        // "%%" is a percent sign; any other field code cannot name the program.
        if (i + 1 >= exec.size() || exec[i + 1] != '%') return std::nullopt;
        ++i;
      }
      program += exec[i];
    }
  }
  if (program.empty()) return std::nullopt;
  return program;
}

// A name holding a slash must be absolute; a bare name is tried in each search-path folder in
// order, and the first executable wins. The result is canonical, so a link yields its target.
std::optional<fs::path> find_program(std::string_view program, const std::vector<fs::path>& search_path) {
  const auto canonical = [](const fs::path& candidate) -> std::optional<fs::path> {
    if (!is_executable_file(candidate)) return std::nullopt;
    std::error_code ec;
    fs::path found = fs::canonical(candidate, ec);
    if (ec) return std::nullopt;
    return found;
  };
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    const fs::path path{std::string(program)};
    return path.is_absolute() ? canonical(path) : std::nullopt;
  }
  for (const auto& folder : search_path) {
    if (auto found = canonical(folder / std::string(program))) return found;
  }
  return std::nullopt;
}

// An entry's id is its path below the application folder with "/" turned to "-"; e.g.
// kde/org.app.desktop becomes kde-org.app.desktop.
std::vector<DesktopApp> desktop_applications(const InstalledAppPlaces& places, WalkBudget& budget) {
  std::vector<DesktopApp> apps;
  std::set<std::string> seen;
  auto visit = [&](const fs::path& file, const fs::path& relative) {
    std::string id = relative.generic_string();
    for (char& c : id) {
      if (c == '/') c = '-';
    }
    // The id is claimed before the checks, so a hidden or rejected entry in an earlier folder
    // still hides a later one of the same id.
    if (!seen.insert(std::move(id)).second) return;
    const auto content = read_small_file(file);
    if (!content) return;
    const auto entry = parse_desktop_entry(*content, places.messages_locale);
    if (!entry || entry->type != "Application" || entry->no_display || entry->hidden) return;
    // A TryExec that is set must name a program found on the search path, or the entry is dropped.
    if (!entry->try_exec.empty() && !find_program(entry->try_exec, places.search_path)) return;
    const auto program = exec_program(entry->exec);
    if (!program) return;
    const auto found = find_program(*program, places.search_path);
    if (!found) return;
    // Stores the canonical program path with the localised name.
    apps.push_back({lossy(*found), entry->name});
  };
  for (const auto& dir : places.application_dirs) walk(dir, {}, 0, "desktop", budget, visit);
  return apps;
}

}  // namespace dikto::shell
