#pragma once
// Where installed applications are found: the programs behind the Start
// menu's shortcuts (the machine's and the user's), the executables one folder
// below the program folders, and the desktop entries of the XDG data folders.
// The scan that merges them into one list is commands/app_lists.
//
// The Start-menu and desktop-entry walks share one budget: at most 8 folder
// levels below a root, 2500 distinct files read over every root together,
// and 25 s from the start of the scan. A walk that runs out ends early with
// what it has; nothing else in the scan is bounded by time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dikto::shell {

inline constexpr int kMaxFolderLevel = 8;
inline constexpr int kMaxLinkFiles = 2500;
inline constexpr std::chrono::seconds kWalkTime{25};

// The places of one scan, read from the environment by its caller. A value
// that is unset (or not valid text) drops what depends on it.
struct InstalledAppPlaces {
  std::optional<std::string> program_data;       // ProgramData
  std::optional<std::string> app_data;           // APPDATA
  std::optional<std::string> program_files;      // ProgramFiles
  std::optional<std::string> program_files_x86;  // ProgramFiles(x86)
  std::optional<std::string> local_app_data;     // LocalAppData
  std::optional<std::string> windir;             // WINDIR
  // The "applications" folders of $XDG_DATA_HOME, then of each of
  // $XDG_DATA_DIRS, in order of precedence.
  std::vector<std::filesystem::path> application_dirs;
  // $PATH's folders, in order.
  std::vector<std::filesystem::path> search_path;
  // The locale of messages ($LC_ALL, else $LC_MESSAGES, else $LANG).
  std::string messages_locale;
};

using EnvReader = std::function<std::optional<std::string>(const char* name)>;
// The places as the environment names them; XDG folders that are unset take
// their defaults ($HOME/.local/share; /usr/local/share and /usr/share), and
// relative ones are passed over.
InstalledAppPlaces installed_app_places(const EnvReader& env);

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The bounds one scan's walks share. Folders and files are known by device
// and inode, so that links cannot make a walk go round: a real folder is read
// once per scan, and a file is counted once however many links lead to it.
class WalkBudget {
 public:
  explicit WalkBudget(SteadyNow now) : now_(std::move(now)), start_(now_()) {}
  // More than 25 s have passed since the start, or 2500 files were counted.
  bool spent() const;
  // False when this scan has read the folder already, under this path or
  // another one (a link back into it).
  bool enter_folder(const std::filesystem::path& folder);
  // Counts the file unless this scan counted it already.
  void count_file(const std::filesystem::path& file);
  int files() const { return files_; }

 private:
  using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  SteadyNow now_;
  std::chrono::steady_clock::time_point start_;
  int files_ = 0;
  std::set<FileId> folders_;
  std::set<FileId> counted_;
};

// A file whose name (lower-cased, without extension) names no application:
// it contains "uninstall", "unins", "remove", "repair", "website", "help",
// "readme", "documentation", "license" or "release notes".
bool has_skip_word(std::string_view file_stem);

// One readable shortcut: its target trimmed of white space, and its name
// when the name is not blank.
struct StartMenuShortcut {
  std::string target;
  std::optional<std::string> name;
  friend bool operator==(const StartMenuShortcut&, const StartMenuShortcut&) = default;
};

// ProgramData's, then APPDATA's "Microsoft\Windows\Start Menu\Programs".
std::vector<std::filesystem::path> start_menu_roots(const InstalledAppPlaces& places);
// Appends the shortcuts of `folder` (at `level` below its root) and of its
// sub-folders, in listing order, within the budget.
void walk_start_menu(const std::filesystem::path& folder, int level, std::vector<StartMenuShortcut>& shortcuts,
                     WalkBudget& budget);
// None for a file that is not a readable shell link or has no target.
std::optional<StartMenuShortcut> read_shortcut(const std::filesystem::path& file);

// The canonical path of an executable ("exe" in any case) that exists and
// lies under one of the install locations (the program folders, LocalAppData,
// ProgramData, WINDIR's System32), with its letters as the file system gives
// them; none for anything else, and for network paths ("\\server\...").
// Backslashes are read as folder separators.
std::optional<std::string> resolve_target_path(std::string_view path, const InstalledAppPlaces& places);

// The accepted executables in the folders just below each program folder
// (ProgramFiles, ProgramFiles(x86), LocalAppData), in listing order.
std::vector<std::string> program_folder_executables(const InstalledAppPlaces& places);

// An application of the desktop's menu: the canonical path of the program its
// Exec line starts, and its Name in the messages locale.
struct DesktopApp {
  std::string program;
  std::string name;
  friend bool operator==(const DesktopApp&, const DesktopApp&) = default;
};

// The [Desktop Entry] group of a desktop file: Type, the localised Name and
// the rest as written (escapes in values resolved), or none without the group.
// The name is shown, so bytes of it that are not UTF-8 become U+FFFD; the
// program lines stay as written, since they name files.
struct DesktopEntry {
  std::string type;
  std::string name;
  std::string exec;
  std::string try_exec;
  bool no_display = false;
  bool hidden = false;
};
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string_view messages_locale);

// The program of an Exec value: its first argument, unquoted; none when the
// line is empty, its quotes do not close, or it starts with a field code.
std::optional<std::string> exec_program(std::string_view exec);

// A program named by path, or found in one of `search_path`'s folders, that
// is an executable regular file; its canonical path.
std::optional<std::filesystem::path> find_program(std::string_view program,
                                                  const std::vector<std::filesystem::path>& search_path);

// The shown applications of every desktop file under the application
// folders (sub-folders included, a file's ID being its path below the folder
// with "-" for "/"), within the budget. The first file of an ID decides for
// it, even when it hides the application. Shown: Type=Application, neither
// NoDisplay nor Hidden, TryExec (when given) and Exec's program found.
std::vector<DesktopApp> desktop_applications(const InstalledAppPlaces& places, WalkBudget& budget);

}  // namespace dikto::shell
