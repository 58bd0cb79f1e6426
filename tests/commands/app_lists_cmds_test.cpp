// The running-application and open-window lists, one application's name and
// icon and the system's release, through the bridge on the sim desktop with a
// real data.db.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "config/own_exe.hpp"
#include "harness.hpp"
#include "history/database.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace dikto::commands::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A Harness with helpers that place processes and windows on the sim desktop and read the
// commands' JSON answers.
class AppListCommands : public ::testing::Test {
 protected:
  // A running process of this executable, in the process table and on the desktop.
  std::uint32_t process(const std::string& image) {
    // The pid comes from the desktop, and the process table then gets the same pid with the file
    // name after the last slash or backslash. With neither separator, find_last_of returns npos,
    // npos + 1 wraps to 0, and the whole image is kept.
    const std::uint32_t pid = h.t.desktop->add_process(image);
    const auto slash = image.find_last_of("\\/");
    h.t.processes->add_process({pid, image.substr(slash + 1), image});
    return pid;
  }
  platform::WindowHandle window(std::uint32_t pid, std::string title, platform::WindowRect rect = {0, 0, 800, 600},
                                bool tool = false) {
    // Defaults to an 800×600 window at the origin that is not a tool window.
    platform::sim::SimWindowSpec spec{.class_name = "Window", .title = std::move(title), .rect = rect};
    spec.tool_window = tool;
    return h.t.desktop->add_window(pid, spec);
  }
  json call(const std::string& name, std::string_view payload = "{}") {
    const auto answer = h.call(name, payload);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    // A failed call fails the test and yields JSON null instead of the error text.
    return answer.ok ? json::parse(answer.json) : json();
  }
  static std::vector<std::string> values(const json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item[key].get<std::string>());
    return out;
  }

  Harness h;
};

TEST_F(AppListCommands, WhichWindowsAndApplicationsAreListed) {
  auto& desktop = *h.t.desktop;
  const auto writer = process("C:\\Program Files\\Writer\\writer.exe");
  const auto writer_window = window(writer, "notes.txt - Writer");
  const auto blank = process("C:\\Tools\\blank.exe");
  const auto blank_window = window(blank, "");
  const auto spaces = process("C:\\Tools\\spaces.exe");
  const auto spaces_window = window(spaces, "   ");
  const auto small = process("C:\\Tools\\small.exe");
  // Rectangles are left, top, right, bottom: 19 × 21 = 399 square pixels is too small for the
  // window list, while 20 × 20 = 400 is listed.
  window(small, "399 square pixels", {0, 0, 19, 21});
  const auto square = process("C:\\Tools\\square.exe");
  window(square, "400 square pixels", {10, 10, 30, 30});
  const auto flipped = process("C:\\Tools\\flipped.exe");
  window(flipped, "negative width", {100, 0, 0, 600});
  const auto palette = process("C:\\Tools\\palette.exe");
  window(palette, "Palette", {0, 0, 300, 300}, true);
  window(desktop.own_process(), "Dikto");
  const auto twin = process("D:\\Other\\" + config::privacy::OWN_EXE_NAME());
  window(twin, "Another instance");
  const auto shell = process("C:\\Windows\\explorer.exe");
  window(shell, "Documents");
  const auto shouting = process("C:\\Windows\\EXPLORER.EXE");
  window(shouting, "Downloads");
  const auto hidden = process("C:\\Tools\\hidden.exe");
  desktop.add_window(hidden, {.class_name = "Hidden", .title = "Hidden", .visible = false});
  const auto second_writer = process("C:\\Portable\\Writer\\WRITER.exe");
  window(second_writer, "todo.txt - Writer");
  const auto browser = process("C:\\Program Files\\Mozilla Firefox\\firefox.exe");
  window(browser, "Mozilla Firefox");
  const auto unqueried = desktop.add_process(std::nullopt);  // its image cannot be read
  window(unqueried, "Protected");
  desktop.activate(writer_window);

  const json windows = call("get_open_windows");
  const std::string blank_id = std::to_string(blank_window);
  const std::string spaces_id = std::to_string(spaces_window);
  // The foreground window first, then by title without regard to case.
  EXPECT_EQ(values(windows, "title"),
            (std::vector<std::string>{"notes.txt - Writer", "400 square pixels", "Documents", "Downloads",
                                      "Mozilla Firefox", "todo.txt - Writer",
                                      "Window " + blank_id, "Window " + spaces_id}));
  // The window id is sent as a string, not a number, and the entry has neither an icon nor
  // identity keys.
  EXPECT_EQ(windows[0], json::parse(R"({"window_id":")" + std::to_string(writer_window) +
                                    R"(","title":"notes.txt - Writer","process_name":"writer.exe",)"
                                    R"("display_name":"Writer","icon_base64":null,"is_browser":false,)"
                                    R"("identity_keys":[]})"));
  EXPECT_EQ(values(windows, "process_name"),
            (std::vector<std::string>{"writer.exe", "square.exe", "explorer.exe", "explorer.exe", "firefox.exe",
                                      "writer.exe", "blank.exe", "spaces.exe"}));
  // Index 4 is the Firefox window, the only one marked as a browser.
  EXPECT_EQ(windows[4]["is_browser"], true);

  // Running applications need a titled window: the blank one does not count,
  // the one of spaces does; excluded names go whatever their case.
  const json apps = call("get_running_apps");
  // Unlike the window list, small and flipped are kept here, so size and shape do not matter. Both
  // explorer images, the blank-titled process, the tool palette, the hidden window and the
  // unreadable process are absent. One entry carries this program's own executable name.
  EXPECT_EQ(values(apps, "process_name"),
            (std::vector<std::string>{"firefox.exe", "flipped.exe", "small.exe", "spaces.exe", "square.exe",
                                      config::privacy::OWN_EXE_NAME(), "writer.exe"}));
  for (const auto& app : apps) EXPECT_EQ(app["identity_keys"], json::array());
  const auto writer_app = std::find_if(apps.begin(), apps.end(), [](const json& a) { return a["process_name"] == "writer.exe"; });
  ASSERT_NE(writer_app, apps.end());
  // Two processes of one executable name give one entry.
  EXPECT_TRUE((*writer_app)["exe_path"] == "C:\\Program Files\\Writer\\writer.exe" ||
              (*writer_app)["exe_path"] == "C:\\Portable\\Writer\\WRITER.exe");
}

TEST_F(AppListCommands, AtMostOneHundredTwentyWindowsForegroundFirst) {
  const auto many = process("C:\\Tools\\many.exe");
  // The 130 titles are "Doc " plus a letter cycling a–z plus the index. With the foreground window
  // that makes 131, of which 120 are returned.
  for (int i = 0; i < 130; ++i) window(many, "Doc " + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i));
  const auto last = window(many, "zzz the foreground");
  h.t.desktop->activate(last);
  const json windows = call("get_open_windows");
  ASSERT_EQ(windows.size(), 120u);
  EXPECT_EQ(windows[0]["title"], "zzz the foreground");
  auto titles = values(windows, "title");
  std::vector<std::string> rest(titles.begin() + 1, titles.end());
  // The other 119 follow in title order. "Doc a0" comes first because its '0' sorts before the '1'
  // of "Doc a104".
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
  EXPECT_EQ(rest.front(), "Doc a0");
}

// A name is resolved once and kept as resolved: a row stored without an icon
// stays without one, even once the executable's path is known.
TEST_F(AppListCommands, NamesAndIconsComeFromTheCache) {
  const fs::path folder = h.t.dir.path() / "apps";
  fs::create_directories(folder);
  // Two copies of one fixture executable under different names; its version information names it
  // "My Editor".
  fs::copy_file(DIKTO_SOURCE_DIR "/tests/fixtures/pe/editor.exe", folder / "my_tool.exe");
  fs::copy_file(DIKTO_SOURCE_DIR "/tests/fixtures/pe/editor.exe", folder / "editor.exe");

  // Asked by name alone, before any process exists: there is no icon, and the name is made from
  // the file name. This answer is what my_tool.exe keeps from then on.
  EXPECT_EQ(call("get_app_icon", R"({"processName":"my_tool.exe"})"), json());
  EXPECT_EQ(call("resolve_target_app", R"({"processName":"my_tool.exe"})"), json::parse(R"(["My Tool",null])"));
  const auto tool = process((folder / "my_tool.exe").string());
  window(tool, "Tool");
  const auto editor = process((folder / "editor.exe").string());
  window(editor, "Editor");

  const json apps = call("get_running_apps");
  ASSERT_EQ(apps.size(), 2u);
  // Met first with its path: named by its version information, with its icon.
  EXPECT_EQ(apps[0]["display_name"], "My Editor");
  EXPECT_EQ(apps[0]["exe_path"], (folder / "editor.exe").string());
  ASSERT_TRUE(apps[0]["icon_base64"].is_string());
  const std::string icon = apps[0]["icon_base64"];
  EXPECT_TRUE(icon.starts_with("iVBORw0KGgo")) << icon.substr(0, 16);  // a PNG
  EXPECT_EQ(apps[1], json::parse(R"({"process_name":"my_tool.exe","display_name":"My Tool","icon_base64":null,)"
                                 R"("exe_path":")" + (folder / "my_tool.exe").string() + R"(","identity_keys":[]})"));

  // The icon by process name or by any path to it; never resolved here.
  EXPECT_EQ(call("get_app_icon", R"({"processName":"C:\\Tools\\EDITOR.EXE"})"), icon);
  EXPECT_EQ(call("get_app_icon", R"({"processName":"editor.exe"})"), icon);
  EXPECT_EQ(call("get_app_icon", R"({"processName":"unknown.exe"})"), json());
  // A POSIX path with a differently cased name resolves to the stored editor entry, name and icon.
  EXPECT_EQ(call("resolve_target_app", R"({"processName":"/opt/x/Editor.EXE"})"), json::array({"My Editor", icon}));
  // processName is required.
  EXPECT_EQ(h.call("resolve_target_app", "{}").ok, false);
}

TEST_F(AppListCommands, TheSystemsReleaseWithItsFallbacks) {
  using Release = platform::OsRelease;
  // The version is the second release value when it is non-empty, otherwise the third. An empty or
  // missing name becomes "linux", and with no usable version the version is the empty string.
  struct Case {
    Release release;
    const char* expected;
  } cases[] = {
      {{"Debian GNU/Linux", "Debian GNU/Linux 12 (bookworm)", "12"},
       R"x({"name":"Debian GNU/Linux","version":"Debian GNU/Linux 12 (bookworm)"})x"},
      {{"Fedora Linux", "", "40"}, R"({"name":"Fedora Linux","version":"40"})"},
      {{"", std::nullopt, std::nullopt}, R"({"name":"linux","version":""})"},
      {{std::nullopt, std::nullopt, ""}, R"({"name":"linux","version":""})"},
  };
  for (const auto& c : cases) {
    // Each case sets a fresh Identity with only the release filled in.
    auto identity = platform::sim::SimSystemInfo::Identity{};
    identity.release = c.release;
    h.t.system_info->set_identity(identity);
    EXPECT_EQ(h.call("get_os_release_info"), ok(c.expected));
  }
}

// Without data.db nothing is listed: each command answers the database's error.
TEST_F(AppListCommands, ADatabaseThatCannotBeOpenedIsTheAnswer) {
  // A regular file stands where a directory must be, so no database can be created under
  // file/below.
  const fs::path file = h.t.dir.path() / "a-file";
  std::ofstream(file) << "x";
  h.t.state->config_dir = file / "below";
  // Opening it directly gives the error that each command must repeat word for word.
  const auto expected = history::open_db(file / "below");
  ASSERT_FALSE(expected);
  for (const auto& [name, payload] : std::vector<std::pair<std::string, std::string>>{
           {"get_running_apps", "{}"},
           {"get_open_windows", "{}"},
           {"get_app_icon", R"({"processName":"a.exe"})"},
           {"resolve_target_app", R"({"processName":"a.exe"})"}}) {
    EXPECT_EQ(h.call(name, payload), error(expected.error())) << name;
  }
}

}  // namespace
}  // namespace dikto::commands::testing
