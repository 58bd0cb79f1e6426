// The application's tray on the Linux backend, shown by a tray host on a
// private session bus: a watcher and a menu client written with python3-dbus
// read the tooltip and the menu, click entries and activate the icon, and see
// the refreshed texts.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/sim_app.hpp"
#include "platform/linux/sni_tray.hpp"
#include "shell/app_icon.hpp"
#include "support/audio_tools.hpp"

namespace dikto::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kNoWatcherLine =
    "No StatusNotifierWatcher on the session bus: the tray icon appears when a tray host starts";

// Whether the watcher runs before the tray is built, or starts after it.
struct HostCase {
  const char* name;
  bool watcher_first;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class TrayHostTest : public ::testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override {
    if (!test_audio::have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    // Debian's interpreter, where python3-dbus is installed, else the first on PATH.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
      if (python_.empty() && test_audio::run({python, "-c", "import dbus, gi"}) == 0) python_ = python;
    }
    if (python_.empty()) GTEST_SKIP() << "python3-dbus is not installed";
    const fs::path socket = dir_.path() / "bus";
    address_ = "unix:path=" + socket.string();
    bus_ = test_audio::spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
                             (dir_.path() / "bus.log").string());
    if (!appears(socket)) GTEST_SKIP() << "dbus-daemon could not start";
  }
  void TearDown() override {
    for (pid_t pid : {host_, bus_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  void start_host() {
    host_ = test_audio::spawn({python_, DIKTO_SOURCE_DIR "/tests/app/status_notifier_host.py", address_,
                               dir_.path().string()},
                              (dir_.path() / "host.log").string());
  }
  static bool appears(const fs::path& path) {
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
  }
  json host_report(const char* name) {
    const fs::path path = dir_.path() / name;
    if (!appears(path)) {
      std::ifstream log(dir_.path() / "host.log");
      ADD_FAILURE() << name << " never came; the host said:\n" << std::string(std::istreambuf_iterator<char>(log), {});
      return json::object();
    }
    return json::parse(std::ifstream(path));
  }

  test_audio::TempDir dir_;
  std::string python_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t host_ = -1;
};

// The labels of a reported layout, "-" for separators, "(off)" after disabled ones.
std::vector<std::string> menu_labels(const json& layout) {
  std::vector<std::string> out;
  for (const auto& e : layout["entries"]) {
    out.push_back(e.value("type", "") == "separator" ? "-"
                                                      : e["label"].get<std::string>() + (e["enabled"] ? "" : " (off)"));
  }
  return out;
}

TEST_P(TrayHostTest, TheHostShowsTheTrayAndItsClicksReachTheHandlers) {
  if (GetParam().watcher_first) {
    start_host();
    ASSERT_TRUE(appears(dir_.path() / "ready"));
  }
  SimApp sim;
  sim.with_overlay = false;
  sim.services.startup.tray = std::make_shared<platform::linux_backend::SniTray>(
      platform::linux_backend::SniTrayOptions{.bus_address = address_});
  ASSERT_EQ(sim.start(), Status(ok()));
  if (!GetParam().watcher_first) {
    ASSERT_TRUE(sim.logs.wait_for(kNoWatcherLine));
    start_host();
  }

  const json first = host_report("first.json");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first["registered_by"].get<std::string>().starts_with("org.kde.StatusNotifierItem-"));
  EXPECT_EQ(first["id"], "dikto");
  EXPECT_EQ(first["title"], "Dikto");
  EXPECT_EQ(first["category"], "ApplicationStatus");
  EXPECT_EQ(first["status"], "Active");
  EXPECT_FALSE(first["item_is_menu"]);  // a left click activates, the menu is for the right button
  EXPECT_EQ(first["tooltip"], json::parse(R"(["", [], "Dikto - Ready", ""])"));
  // 512 × 512 ARGB: a pixel's alpha comes first.
  const auto rgba = shell::app_icon_rgba().subspan((256 * 512 + 128) * 4);
  ASSERT_EQ(std::set<std::uint8_t>(rgba.begin(), rgba.begin() + 4).size(), 4u);
  ASSERT_EQ(first["icon"].size(), 1u);
  EXPECT_EQ(first["icon"][0], json({512, 512, 1048576, {rgba[3], rgba[0], rgba[1], rgba[2]}}));
  EXPECT_EQ(first["menu_version"], 3);
  EXPECT_EQ(first["layout"]["root_id"], 0);
  EXPECT_EQ(first["layout"]["root"], json::parse(R"({"children-display": "submenu"})"));
  EXPECT_EQ(menu_labels(first["layout"]),
            (std::vector<std::string>{"Open Dikto", "Turn Dictation Off", "-", "History", "-", "Settings",
                                      "Permissions needed (off)", "Check for Updates", "-", "Quit Dikto"}));
  EXPECT_EQ(first["group_errors"], json({99}));
  EXPECT_EQ(first["unknown_event"], "org.freedesktop.DBus.Error.InvalidArgs");
  // "Settings" alone reached the handler: the separator, the disabled entry
  // and the hover did nothing.
  EXPECT_EQ(sim.pages->events_named("tray-navigate"), (std::vector<platform::EmittedEvent>{
                                                          {std::nullopt, "tray-navigate", "\"settings\""}}));
  auto main = sim.app->window("main");
  EXPECT_TRUE(main->is_visible() && main->is_focused());

  // Dictation switched off: the host hears of the new tooltip and entry, then
  // activates the icon (the window comes back) and quits.
  ASSERT_TRUE(main->hide().has_value());
  sim.state()->config->lock_blocking()->config.dictation_enabled = false;
  state::refresh_tray(*sim.state(), false, state::AudioState::Idle);
  const json second = host_report("second.json");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second["tooltip"], json::parse(R"(["", [], "Dikto - Dictation off", ""])"));
  EXPECT_EQ(second["updated"], json::parse(R"({"2": {"label": "Turn Dictation On", "enabled": true}})"));
  EXPECT_EQ(menu_labels(second["layout"])[1], "Turn Dictation On");
  // Asked for labels only: the separator has none, and the unknown id is left out.
  EXPECT_EQ(second["group"], json::parse(R"([[2, {"label": "Turn Dictation On"}], [3, {}]])"));
  EXPECT_TRUE(main->is_visible());
  EXPECT_EQ(sim.pages->events_named("tray-navigate").size(), 1u);
  EXPECT_EQ(sim.app->exit_requested(), 0);
  EXPECT_EQ(sim.logs.count(kNoWatcherLine), GetParam().watcher_first ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Watcher, TrayHostTest,
                         ::testing::Values(HostCase{"RunningBefore", true}, HostCase{"StartingAfter", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dikto::app::testing
