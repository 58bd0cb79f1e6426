// The applications of the desktop's menu, from the desktop files of the XDG
// data folders, named and chosen as python3-xdg reads the same files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "shell/installed_apps.hpp"
#include "support/audio_tools.hpp"

namespace dikto::shell {
namespace {

namespace fs = std::filesystem;
using Named = std::pair<std::string, std::string>;

// Creates any missing parent folders and overwrites the file if it exists.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

void executable(const fs::path& file) {
  write(file, "#!/bin/sh\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Every entry built here already has the group header and Type=Application; the link and nogroup
// files are written by hand to break those rules.
std::string entry(const std::string& keys) { return "[Desktop Entry]\nType=Application\n" + keys; }

// Compares desktop_applications with python3-xdg reading the same files, both as a fixed expected
// list and as a live run of a Python helper. The test is skipped when the module cannot be
// imported.
TEST(DesktopEntries, TheMenuAsPythonXdgReadsIt) {
  if (test_audio::run({"/usr/bin/python3", "-c", "import xdg.DesktopEntry"}) != 0) {
    GTEST_SKIP() << "python3-xdg is not installed";
  }
  test_audio::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  for (const char* program : {"editor", "viewer", "player", "tool with space", "realterm"}) executable(bin / program);
  // The expected program for Terminal is realterm, not x-term, so programs found on the search
  // path are reported with the symlink resolved.
  fs::create_symlink(bin / "realterm", bin / "x-term");
  write(bin / "not-executable", "data");
  const fs::path home = dir.path() / "home" / "applications";
  const fs::path system = dir.path() / "system" / "applications";
  const fs::path other = dir.path() / "other" / "applications";

  // The user's files hide or replace the system's files of the same ID.
  write(home / "hidden-sys.desktop", entry("Name=Hidden\nExec=editor\nHidden=true\n"));
  write(home / "override.desktop", entry("Name=User Viewer\nExec=viewer %f\n"));
  write(system / "hidden-sys.desktop", entry("Name=Should Not Show\nExec=editor\n"));
  write(system / "override.desktop", entry("Name=System Viewer\nExec=viewer\n"));
  // Names in the messages locale; field codes and quoted programs.
  write(system / "editor.desktop",
        entry("Name=Editor\nName[sr]=Uredjivac\nName[sr@latin]=Uredjivac Latin\nName[de]=Bearbeiter\n"
              "Exec=editor %F\n# a comment\n\n[Desktop Action New]\nName=New Window\n"));
  // A quoted path containing spaces yields the whole quoted path as the program, and Name[sr_RS]
  // is chosen for this entry.
  write(system / "player.desktop",
        entry("Name=Player\nName[sr_RS]=Plejer\nExec=\"" + (bin / "tool with space").string() + "\" --play %U\n"));
  write(system / "tryexec-ok.desktop", entry("Name=Player Two\nTryExec=player\nExec=player --flag\n"));
  // The kde4 subfolder gives this file the ID kde4-term. System is searched before other, so it
  // shadows other/kde4-term.desktop, and the spaces around = are trimmed from the name.
  write(system / "kde4" / "term.desktop", entry("Name = Terminal\nExec=x-term -e %u\n"));
  write(other / "kde4-term.desktop", entry("Name=Shadowed Terminal\nExec=x-term\n"));
  // Not shown.
  write(system / "nodisplay.desktop", entry("Name=Settings Helper\nExec=editor\nNoDisplay=true\n"));
  write(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Web Site\nURL=https://example.com/\n");
  // TryExec names a program that is not on the search path, so the entry is dropped even though
  // Exec would resolve.
  write(system / "tryexec.desktop", entry("Name=Try\nTryExec=not-installed\nExec=editor\n"));
  write(system / "uninstall-editor.desktop", entry("Name=Remove Editor\nExec=editor\n"));
  // This Exec names a program that is absent from the search path.
  write(other / "noexec.desktop", entry("Name=Missing Program\nExec=not-installed\n"));
  write(other / "plain-file.desktop", entry("Name=Plain File\nExec=not-executable\n"));
  // Keys with no [Desktop Entry] group do not make an entry.
  write(other / "nogroup.desktop", "Name=No Group\nExec=editor\n");

  InstalledAppPlaces places;
  places.application_dirs = {home, system, other};
  places.search_path = {bin};
  places.messages_locale = "sr_RS.UTF-8@latin";
  // The budget's clock is real time.
  WalkBudget budget([] { return std::chrono::steady_clock::now(); });
  std::vector<Named> ours;
  for (const auto& app : desktop_applications(places, budget)) {
    ours.emplace_back(fs::path(app.program).filename().string(), app.name);
  }
  std::ranges::sort(ours);
  EXPECT_EQ(ours, (std::vector<Named>{{"editor", "Uredjivac Latin"},
                                      {"player", "Player Two"},
                                      {"realterm", "Terminal"},
                                      {"tool with space", "Plejer"},
                                      {"viewer", "User Viewer"}}));

  const fs::path out = dir.path() / "python.json";
  // LANGUAGE and LC_MESSAGES are unset and LC_ALL is set, so Python resolves localized names with
  // the same locale given to places.messages_locale. The helper takes the output file, the search
  // folder, and then the application folders in priority order.
  ASSERT_EQ(test_audio::run({"env", "-u", "LANGUAGE", "-u", "LC_MESSAGES", "LC_ALL=" + places.messages_locale,
                             "/usr/bin/python3", DIKTO_SOURCE_DIR "/tests/shell/desktop_apps.py", out.string(),
                             bin.string(), home.string(), system.string(), other.string()}),
            0);
  std::vector<Named> theirs;
  // The helper writes a JSON array of [program, name] pairs.
  for (const auto& pair : nlohmann::json::parse(std::ifstream(out))) theirs.emplace_back(pair[0], pair[1]);
  std::ranges::sort(theirs);
  EXPECT_EQ(ours, theirs);
}

// Links back into a folder already read are passed over, and a file met
// again through a link is counted once: the user's loops cannot spend the
// budget the system folders need.
TEST(DesktopEntries, LinkLoopsAreReadOnce) {
  test_audio::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  for (const char* program : {"editor", "viewer"}) executable(bin / program);
  const fs::path user = dir.path() / "home" / "applications";
  const fs::path system = dir.path() / "system" / "applications";
  write(user / "editor.desktop", entry("Name=Editor\nExec=editor\n"));
  // The alias is a separate ID, so Editor is listed twice, but it reaches the same file and adds
  // nothing to the budget's file count.
  fs::create_symlink("editor.desktop", user / "editor-alias.desktop");
  for (const char* loop : {"loop1", "loop2", "loop3"}) fs::create_directory_symlink(".", user / loop);
  write(system / "viewer.desktop", entry("Name=Viewer\nExec=viewer\n"));

  // Only the data roots are given; the expected results show installed_app_places adding
  // applications beneath them and taking the search path from PATH.
  const std::map<std::string, std::string> environment{{"XDG_DATA_HOME", (dir.path() / "home").string()},
                                                       {"XDG_DATA_DIRS", (dir.path() / "system").string()},
                                                       {"PATH", bin.string()}};
  const InstalledAppPlaces places = installed_app_places([&](const char* name) -> std::optional<std::string> {
    const auto it = environment.find(name);
    return it == environment.end() ? std::nullopt : std::optional(it->second);
  });
  WalkBudget budget([] { return std::chrono::steady_clock::now(); });
  std::vector<Named> apps;
  for (const auto& app : desktop_applications(places, budget)) {
    apps.emplace_back(fs::path(app.program).filename().string(), app.name);
  }
  std::ranges::sort(apps);
  EXPECT_EQ(apps, (std::vector<Named>{{"editor", "Editor"}, {"editor", "Editor"}, {"viewer", "Viewer"}}));
  // Two files, editor.desktop and viewer.desktop, despite the alias and the three loops back to
  // the same folder.
  EXPECT_EQ(budget.files(), 2);
}

TEST(DesktopEntries, ExecLinesAndValues) {
  // The program is the first word of Exec, with quotes removed, backslash escapes undone inside
  // quotes, and %% turned into %. A lone field code, an unclosed quote or an empty line gives no
  // program.
  const std::pair<const char*, std::optional<std::string>> programs[] = {
      {"editor %F", "editor"},
      {"  /usr/bin/editor --new-window", "/usr/bin/editor"},
      {"\"/opt/My App/run\" %u", "/opt/My App/run"},
      {R"("/opt/a \"quoted\" \$name\\run" x)", R"(/opt/a "quoted" $name\run)"},
      {"100%%tool", "100%tool"},
      {"%f", std::nullopt},
      {"\"/opt/unclosed", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [exec, program] : programs) EXPECT_EQ(exec_program(exec), program) << exec;

  // CRLF line ends and spaces around = are accepted, and lines before the group are skipped.
  // Name[fr_FR] is chosen for fr_FR.UTF-8 and keeps its \x escape as written. The Name in [Other]
  // does not override it.
  const auto parsed = parse_desktop_entry(
      "# comment\n[Desktop Entry]\r\nType = Application\nName=Two\\sWords\\tand\\\\more\nName[fr_FR]=Fran\\xe7\n"
      "NoDisplay=true\nExec=run\n[Other]\nName=Elsewhere\n",
      "fr_FR.UTF-8");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->type, "Application");
  EXPECT_EQ(parsed->name, "Fran\\xe7");
  EXPECT_TRUE(parsed->no_display);
  EXPECT_FALSE(parsed->hidden);
  const auto plain = parse_desktop_entry("[Desktop Entry]\nName=Two\\sWords\\tand\\\\more\nName[fr]=Deux\n", "C");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "Two Words\tand\\more");
  EXPECT_FALSE(parse_desktop_entry("Name=No group\nExec=run\n", "C").has_value());
}

}  // namespace
}  // namespace dikto::shell
