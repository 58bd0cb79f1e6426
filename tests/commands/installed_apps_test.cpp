// The installed-application scan over temporary Start-menu, program and
// system folders, and the executable picker.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "commands/app_lists.hpp"
#include "harness.hpp"
#include "platform/sim/sim_file_dialogs.hpp"
#include "support/shell_link_writer.hpp"
#include "support/temp_dir.hpp"

namespace dikto::commands::system {
namespace {

namespace fs = std::filesystem;
using dikto::testing::LinkFields;
using Entry = std::pair<std::string, std::string>;  // process name, display name

struct Roots {
  dikto::testing::TempDir dir;
  fs::path program_data = dir.path() / "ProgramData";
  fs::path app_data = dir.path() / "Users" / "ana" / "AppData" / "Roaming";
  fs::path program_files = dir.path() / "Program Files";
  fs::path program_files_x86 = dir.path() / "Program Files (x86)";
  fs::path local_app_data = dir.path() / "Users" / "ana" / "AppData" / "Local";
  fs::path windir = dir.path() / "Windows";

  shell::InstalledAppPlaces places() const {
    shell::InstalledAppPlaces p;
    p.program_data = program_data.string();
    p.app_data = app_data.string();
    p.program_files = program_files.string();
    p.program_files_x86 = program_files_x86.string();
    p.local_app_data = local_app_data.string();
    p.windir = windir.string();
    return p;
  }
  static fs::path start_menu(const fs::path& root) { return root / "Microsoft" / "Windows" / "Start Menu" / "Programs"; }
  // An (empty) executable file.
  static fs::path file(const fs::path& path, const char* content = "") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    return path;
  }
  // A shortcut in a Start-menu root pointing at `target`.
  static void link(const fs::path& root, const std::string& name, const fs::path& target,
                   std::optional<std::string> description) {
    dikto::testing::write_shell_link(start_menu(root) / (name + ".lnk"),
                                     {.local_base = target.string(), .name = std::move(description)});
  }
};

std::vector<Entry> entries(const std::vector<AppInfo>& apps) {
  std::vector<Entry> out;
  for (const auto& app : apps) out.emplace_back(app.process_name, app.display_name);
  return out;
}

std::vector<AppInfo> scan(const Roots& roots) {
  return scan_installed_apps(roots.places(), [] { return std::chrono::steady_clock::now(); });
}

TEST(InstalledApps, ShortcutsAndProgramFoldersMergeIntoOneListByName) {
  Roots r;
  const auto pf = r.program_files;
  // Skipped by their file names, whatever they point at.
  for (const char* name : {"Uninstall Foo", "Foo Help", "Helper Tool", "Release Notes", "README"}) {
    Roots::link(r.program_data, name, Roots::file(pf / "Foo" / "bin" / (std::string(name) + ".exe")), name);
  }
  Roots::link(r.program_data, "Foo", Roots::file(pf / "Foo" / "bin" / "foo.exe"), "Foo App");
  // Outside the install locations, or no executable, or no link information.
  Roots::link(r.program_data, "Game", Roots::file(r.dir.path() / "Games" / "Foo" / "game.exe"), "Game");
  Roots::link(r.program_data, "Script", Roots::file(pf / "Tools" / "bin" / "run.bat"), "Script");
  Roots::link(r.program_data, "Missing", pf / "Gone" / "bin" / "gone.exe", "Missing");
  dikto::testing::write_shell_link(Roots::start_menu(r.program_data) / "Store.lnk",
                                   {.name = "Store app", .id_items = {{0x1F, 0x50, 1, 2}}});
  // An extension in capitals; a shortcut one folder down in the user's menu.
  Roots::link(r.app_data, "Toolbox", Roots::file(pf / "Tools" / "bin" / "TOOL.EXE"), "Tool Box");
  dikto::testing::write_shell_link(Roots::start_menu(r.app_data) / "Accessories" / "Notepad.lnk",
                                   {.local_base = Roots::file(r.windir / "System32" / "notepad.exe").string()});
  // Two shortcuts to one executable: the name that mentions it wins.
  Roots::link(r.program_data, "Bar 1", Roots::file(pf / "Bar" / "bin" / "bar.exe"), "Launcher");
  Roots::link(r.app_data, "Bar 2", pf / "Bar" / "bin" / "bar.exe", "Open bar");
  // Shortcut and program folder: the folder's entry (no name) wins only on a
  // strictly higher score.
  Roots::link(r.program_data, "Baz", Roots::file(pf / "Baz" / "baz.exe"), "Bazinga Studio");
  Roots::link(r.program_data, "Qux", Roots::file(pf / "Qux" / "qux.exe"), "Quick Tool");
  // Different executables, one name up to case and spacing.
  Roots::link(r.program_data, "Player 1", Roots::file(r.local_app_data / "Player" / "bin" / "mplayer2.exe"),
              "Media  Player");
  Roots::link(r.program_data, "Player 2", Roots::file(r.local_app_data / "Player" / "bin" / "player.exe"),
              "media player");
  Roots::link(r.program_data, "Zed 1", Roots::file(r.program_files_x86 / "Zed" / "bin" / "zz1.exe"), "Zed Tool");
  Roots::link(r.program_data, "Zed 2", Roots::file(r.program_files_x86 / "Zed" / "bin" / "zzz12.exe"), "zed tool");
  // A one-byte stem never earns the bonus.
  Roots::link(r.program_data, "X", Roots::file(pf / "X" / "bin" / "x.exe"), "Alpha xy");
  Roots::link(r.program_data, "XY", Roots::file(pf / "X" / "bin" / "xy.exe"), "alpha  XY");
  // Eight folder levels are read, not nine.
  fs::path deep = Roots::start_menu(r.program_data);
  for (int level = 1; level <= 9; ++level) {
    deep /= std::to_string(level);
    if (level >= 8) {
      dikto::testing::write_shell_link(
          deep / "Deep.lnk", {.local_base = Roots::file(pf / "Deep" / "bin" / ("deep" + std::to_string(level) + ".exe")).string()});
    }
  }
  // Program folders: named by the version information; files in a root and
  // deeper folders are not looked at.
  fs::create_directories(pf / "Editor");
  fs::copy_file(DIKTO_SOURCE_DIR "/tests/fixtures/pe/editor.exe", pf / "Editor" / "editor.exe");
  Roots::file(pf / "loose.exe");

  const auto apps = scan(r);
  EXPECT_EQ(entries(apps), (std::vector<Entry>{{"xy.exe", "alpha  XY"},
                                               {"baz.exe", "Bazinga Studio"},
                                               {"deep8.exe", "Deep8"},
                                               {"foo.exe", "Foo App"},
                                               {"player.exe", "media player"},
                                               {"editor.exe", "My Editor"},
                                               {"notepad.exe", "Notepad"},
                                               {"bar.exe", "Open bar"},
                                               {"qux.exe", "Qux"},
                                               {"tool.exe", "Tool Box"},
                                               {"zz1.exe", "Zed Tool"}}));
  for (const auto& app : apps) {
    EXPECT_EQ(app.icon_base64, std::nullopt);
    EXPECT_EQ(app.exe_path, std::nullopt);
    EXPECT_TRUE(app.identity_keys.empty());
  }
}

TEST(InstalledApps, ScoresMentionOfTheExecutableThenShortNames) {
  const struct {
    const char* process;
    const char* display;
    std::int32_t score;
  } cases[] = {
      {"foo.exe", "Foo Studio", 193}, {"foo.exe", "Studio", -7}, {"x.exe", "X", -5},
      {"xy.exe", "Alpha XY", 194},    {"foo", "foo", 197},       {".exe", ".exe", -4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installed_app_score({c.process, c.display, {}, {}, {}}), c.score) << c.process << " " << c.display;
  }
}

// Shortcut files are counted before they are read, unreadable ones too, over
// both Start-menu roots: once 2500 are counted the user's menu is not read.
TEST(InstalledApps, TheWalkStopsAfterTwentyFiveHundredShortcutFiles) {
  for (const int counted : {2499, 2500}) {
    Roots r;
    const fs::path menu = Roots::start_menu(r.program_data);
    fs::create_directories(menu);
    for (int i = 0; i < counted; ++i) std::ofstream(menu / ("broken" + std::to_string(i) + ".lnk")) << "no link";
    Roots::link(r.app_data, "Foo", Roots::file(r.program_files / "Foo" / "bin" / "foo.exe"), "Foo");
    Roots::file(r.program_files / "Bar" / "bar.exe");
    // The program folders are read whatever the walk did.
    const std::vector<Entry> expected =
        counted < 2500 ? std::vector<Entry>{{"bar.exe", "Bar"}, {"foo.exe", "Foo"}} : std::vector<Entry>{{"bar.exe", "Bar"}};
    EXPECT_EQ(entries(scan(r)), expected) << counted;
  }
}

// The clock is read on entering each folder and before each entry: when it
// says more than 25 s have passed, the walk ends there.
TEST(InstalledApps, TheWalkStopsAfterTwentyFiveSeconds) {
  Roots r;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "app" + std::to_string(i);
    Roots::link(r.program_data, name, Roots::file(r.program_files / "Apps" / "bin" / (name + ".exe")), name);
  }
  Roots::link(r.app_data, "Late", Roots::file(r.program_files / "Late" / "bin" / "late.exe"), "Late");
  Roots::file(r.program_files / "Bar" / "bar.exe");
  // Each reading of the clock is one second after the one before.
  auto now = std::chrono::steady_clock::time_point{};
  const auto ticking = [&now] { return now += std::chrono::seconds(1); };
  const auto apps = scan_installed_apps(r.places(), ticking);
  // Read at 1 s (the start), 2 s (the first root), 3 s (its folder), then
  // before each entry: the 24th, at 27 s, is 26 s after the start.
  std::size_t from_menu = 0;
  for (const auto& app : apps) {
    if (app.process_name.starts_with("app")) ++from_menu;
    EXPECT_NE(app.process_name, "late.exe");
  }
  EXPECT_EQ(from_menu, 23u);
  EXPECT_TRUE(std::ranges::any_of(apps, [](const AppInfo& a) { return a.process_name == "bar.exe"; }));
}

TEST(InstalledApps, UnsetPlacesAddNothing) {
  EXPECT_TRUE(scan_installed_apps({}, [] { return std::chrono::steady_clock::now(); }).empty());
}

// Restores the environment variables a test sets.
class ScopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The command reads its places from the environment and answers the list.
TEST(InstalledApps, TheCommandScansThePlacesOfTheEnvironment) {
  Roots r;
  Roots::link(r.app_data, "Foo", Roots::file(r.program_files / "Foo" / "bin" / "foo.exe"), "Foo App");
  const fs::path bin = r.dir.path() / "bin";
  Roots::file(bin / "viewer", "#!/bin/sh\n");
  fs::permissions(bin / "viewer", fs::perms::owner_all);
  Roots::file(r.dir.path() / "share" / "applications" / "viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Picture Viewer\nExec=viewer %f\n");
  ScopedEnv env;
  const auto places = r.places();
  env.set("ProgramData", *places.program_data);
  env.set("APPDATA", *places.app_data);
  env.set("ProgramFiles", *places.program_files);
  env.set("XDG_DATA_HOME", (r.dir.path() / "share").string());
  env.set("XDG_DATA_DIRS", (r.dir.path() / "none").string());
  env.set("PATH", bin.string());
  env.set("LC_ALL", "C");
  testing::Harness h;
  EXPECT_EQ(h.call("get_installed_apps"),
            testing::ok(R"([{"process_name":"foo.exe","display_name":"Foo App","icon_base64":null,"exe_path":null,)"
                        R"("identity_keys":[]},{"process_name":"viewer","display_name":"Picture Viewer",)"
                        R"("icon_base64":null,"exe_path":null,"identity_keys":[]}])"));
}

// Desktop files and program names are bytes from outside: one that is not
// UTF-8 is listed with U+FFFD in place of its bad bytes, and the others with it.
TEST(InstalledApps, EntriesThatAreNotUtf8AreListedWithReplacementCharacters) {
  Roots r;
  const fs::path bin = r.dir.path() / "bin";
  for (const char* program : {"viewer", "player", "tool\xFF"}) {
    Roots::file(bin / program, "#!/bin/sh\n");
    fs::permissions(bin / program, fs::perms::owner_all);
  }
  const fs::path apps = r.dir.path() / "share" / "applications";
  Roots::file(apps / "viewer.desktop", "[Desktop Entry]\nType=Application\nName=Caf\xE9 Viewer\nExec=viewer %f\n");
  Roots::file(apps / "player.desktop",
              "[Desktop Entry]\nType=Application\nName=Player\nName[de]=Gr\xFC\xDF" "e\nExec=player\n");
  Roots::file(apps / "tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\xFF\n");
  ScopedEnv env;
  env.set("XDG_DATA_HOME", (r.dir.path() / "share").string());
  env.set("XDG_DATA_DIRS", (r.dir.path() / "none").string());
  env.set("PATH", bin.string());
  env.set("LC_ALL", "de_DE.ISO-8859-1");
  testing::Harness h;
  const auto app = [](const std::string& process, const std::string& display) {
    return R"({"process_name":")" + process + R"(","display_name":")" + display +
           R"(","icon_base64":null,"exe_path":null,"identity_keys":[]})";
  };
  EXPECT_EQ(h.call("get_installed_apps"),
            testing::ok("[" + app("viewer", "Caf\xEF\xBF\xBD Viewer") + "," +
                        app("player", "Gr\xEF\xBF\xBD\xEF\xBF\xBD" "e") + "," + app("tool\xEF\xBF\xBD", "Tool") + "]"));
}

TEST(ExecutablePicker, AsksForOneExecutableAndAnswersItsPath) {
  testing::Harness h;
  EXPECT_EQ(h.call("pick_executable_file"), testing::error("No file dialog is available on this desktop"));
  auto dialogs = std::make_shared<platform::sim::SimFileDialogs>();
  h.t.app->manage(std::shared_ptr<platform::FileDialogs>(dialogs));

  EXPECT_EQ(h.call("pick_executable_file"), testing::ok("null"));  // cancelled
  dialogs->choose("/opt/My Tools/run.AppImage");
  EXPECT_EQ(h.call("pick_executable_file"), testing::ok(R"("/opt/My Tools/run.AppImage")"));
  dialogs->choose(fs::path("/opt/caf\xE9.bin"));  // not valid UTF-8
  EXPECT_EQ(h.call("pick_executable_file"), testing::ok("\"/opt/caf\xEF\xBF\xBD.bin\""));
  dialogs->fail_with("The file chooser could not be opened: no portal");
  EXPECT_EQ(h.call("pick_executable_file"),
            testing::error("Failed to show the file dialog: The file chooser could not be opened: no portal"));

  const platform::OpenDialogRequest expected{
      "Select an application executable",
      {{"Executables", {"exe", "app", "AppImage", "bin"}}, {"All files", {"*"}}}};
  EXPECT_EQ(dialogs->open_requests(), std::vector<platform::OpenDialogRequest>(4, expected));
  EXPECT_TRUE(dialogs->requests().empty());
}

}  // namespace
}  // namespace dikto::commands::system
