// The application and window lists on a real X desktop: a private X server
// with openbox, a terminal and two message windows (one typed as a utility
// window), checked against wmctrl, xprop, python3-psutil and Python's reading
// of os-release.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "platform/linux/linux_system_info.hpp"
#include "platform/linux/proc_process_table.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "support/audio_tools.hpp"
#include "support/x_tools.hpp"
#include "support/xvfb.hpp"

namespace dikto::commands::testing {
namespace {

using dikto::testing::have_program;
using dikto::testing::run_x_tool;
using dikto::testing::start_x_client;
using nlohmann::json;

// Kills every started client with SIGKILL and waits for each to exit. It is declared after the X
// server, so it is destroyed first and the clients stop before the server does.
struct Started {
  std::vector<pid_t> pids;
  ~Started() {
    for (pid_t pid : pids) {
      kill(pid, SIGKILL);
      (void)dikto::testing::wait_for_exit(pid, 2000);
    }
  }
};

struct WmWindow {
  std::string id;  // decimal
  std::string title;
  auto operator<=>(const WmWindow&) const = default;
};

// wmctrl -lp: "0x00a0000e  0 1234   host Title with spaces".
std::vector<std::pair<WmWindow, std::string>> wmctrl_windows(const std::string& display) {
  std::vector<std::pair<WmWindow, std::string>> out;
  auto listing = run_x_tool(display, {"wmctrl", "-lp"});
  if (!listing) return out;
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string hex, desktop, pid, host;
    // Lines with fewer than four fields before the title are skipped.
    if (!(fields >> hex >> desktop >> pid >> host)) continue;
    std::string title;
    std::getline(fields, title);
    // The title is the rest of the line without its leading spaces. The hex id becomes the decimal
    // string that the commands report as window_id.
    title.erase(0, title.find_first_not_of(' '));
    out.push_back({{std::to_string(std::stoull(hex, nullptr, 16)), title}, hex});
  }
  return out;
}

// python3 with these statements; what it prints.
std::string python(const std::string& code, const std::filesystem::path& out) {
  // python3's output goes to `out` and is read back whole. A non-zero exit fails the test but
  // still returns whatever was written.
  EXPECT_EQ(test_audio::run_to_log({"/usr/bin/python3", "-c", code}, out.string()), 0) << code;
  std::ifstream in(out);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AppListsOnX11, TheListsAgreeWithTheDesktopsOwnTools) {
  for (const char* program : {"openbox", "wmctrl", "xprop", "xterm", "xmessage"}) {
    if (!have_program(program)) GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
  }
  if (test_audio::run({"/usr/bin/python3", "-c", "import psutil"}) != 0) {
    GTEST_SKIP() << "python3-psutil is not installed (scripts/setup installs it)";
  }
  auto server = dikto::testing::Xvfb::start();
  if (!server) GTEST_SKIP() << "No private X server for this test: " << server.error();
  const std::string display = server->display();
  Started started;
  auto wm = start_x_client(display, {"openbox", "--sm-disable"});
  if (!wm) GTEST_SKIP() << "openbox cannot start: " << wm.error();
  started.pids.push_back(*wm);
  std::map<std::string, pid_t> clients;
  for (const auto& [title, argv] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"dikto-term", {"xterm", "-T", "dikto-term", "-e", "sleep", "60"}},
           {"dikto message", {"xmessage", "-title", "dikto message", "hello"}},
           {"dikto palette", {"xmessage", "-title", "dikto palette", "tools"}}}) {
    auto pid = start_x_client(display, argv);
    ASSERT_TRUE(pid) << pid.error();
    started.pids.push_back(*pid);
    clients[title] = *pid;
  }

  // The window manager lists the three windows once it manages them.
  std::vector<std::pair<WmWindow, std::string>> listed;
  // Polls every 100 ms, for about ten seconds at most, until wmctrl shows all three windows.
  for (int i = 0; i < 100 && listed.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listed = wmctrl_windows(display);
  }
  ASSERT_EQ(listed.size(), 3u) << "openbox did not list the windows";
  std::vector<WmWindow> expected;
  for (const auto& [window, hex] : listed) {
    if (window.title != "dikto palette") {
      expected.push_back(window);
      continue;
    }
    // Marks the palette as a utility window and leaves it out of the expected list; every other
    // window is expected as wmctrl shows it.
    ASSERT_TRUE(run_x_tool(display, {"xprop", "-id", hex, "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
                                     "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"}));
  }
  std::ranges::sort(expected);

  Harness h;
  // The foreground source, process table and system info are replaced with the real X and Linux
  // ones, so the commands read this desktop.
  auto keyboard = platform::x11::X11Keyboard::open(display);
  ASSERT_TRUE(keyboard) << keyboard.error();
  auto foreground = (*keyboard)->foreground();
  ASSERT_TRUE(foreground) << foreground.error();
  h.t.state->foreground = *foreground;
  h.t.state->process_table = platform::linux_backend::make_proc_process_table();
  h.t.state->system_info = platform::linux_backend::make_linux_system_info();

  // The utility window goes once its type is set (xprop has returned).
  const json windows = json::parse(h.call("get_open_windows").json);
  std::vector<WmWindow> ours;
  for (const auto& w : windows) {
    // Both lists are sorted before they are compared, because the command puts the foreground
    // window first.
    ours.push_back({w["window_id"], w["title"]});
    EXPECT_TRUE(w["process_name"] == "xterm" || w["process_name"] == "xmessage") << w;
  }
  std::ranges::sort(ours);
  EXPECT_EQ(ours, expected);

  // One entry per executable, with the path the system gives its processes.
  const json apps = json::parse(h.call("get_running_apps").json);
  // The two xmessage processes share one executable, so xterm and xmessage give two entries.
  ASSERT_EQ(apps.size(), 2u) << apps;
  test_audio::TempDir dir;
  for (const auto& app : apps) {
    // Either xmessage pid will do, because both run the same executable.
    const pid_t pid = app["process_name"] == "xterm" ? clients["dikto-term"] : clients["dikto message"];
    const std::string exe = python("import psutil; print(psutil.Process(" + std::to_string(pid) + ").exe(), end='')",
                                   dir.path() / (std::to_string(pid) + ".txt"));
    EXPECT_EQ(app["exe_path"], exe) << app;
    // process_name must be the file name of that path.
    EXPECT_EQ(app["process_name"], std::filesystem::path(exe).filename().string());
  }

  const json release = json::parse(h.call("get_os_release_info").json);
  // Python's own reading of os-release: NAME, and PRETTY_NAME or else VERSION_ID, the same
  // fallback the sim test checks.
  const std::string theirs = python(
      "import json, platform\n"
      "r = platform.freedesktop_os_release()\n"
      "print(json.dumps({'name': r['NAME'], 'version': r.get('PRETTY_NAME') or r.get('VERSION_ID', '')}), end='')",
      dir.path() / "release.txt");
  EXPECT_EQ(release, json::parse(theirs));
}

}  // namespace
}  // namespace dikto::commands::testing
