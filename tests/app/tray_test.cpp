// The tray icon, its menu, tooltip and handlers, the dictation switch, the
// promotion beside the clock, and the main window's size rules and the
// permission notice as the started application runs them.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sim_app.hpp"
#include "app/tray.hpp"
#include "shell/permission_status.hpp"
#include "shell/window_min_size.hpp"

namespace dikto::app::testing {
namespace {

using platform::TrayIconEvent;
using state::AudioState;

// Each test gets a started SimApp without the overlay and the tray icon registered as "main". The
// start is only checked with EXPECT, so a failed start still runs the test body, and icon stays
// null if no icon carries that id.
struct TrayTest : ::testing::Test {
  TrayTest() {
    sim.with_overlay = false;
    EXPECT_EQ(sim.start(), Status(ok()));
    icon = sim.tray->icon_by_id("main");
  }
  // Linear search of the icon's current menu for the first entry with this id. It returns nullptr
  // when no entry has it, so later entries with a duplicate id are never reached.
  std::shared_ptr<platform::MenuItem> item(std::string_view id) {
    for (const auto& entry : icon->spec().menu)
      if (entry->id() == id) return entry;
    return nullptr;
  }
  // Returns a copy taken under the config lock, so the caller can inspect it after the lock is
  // released at the end of the statement.
  config::AppConfig stored() { return config::clone_app_config(sim.state()->config->lock_blocking()->config); }

  SimApp sim;
  std::shared_ptr<platform::TrayIcon> icon;
};

// Separators are written as "-", other entries as "id:text", and disabled entries get " (off)".
// This checks both the order of the menu and which entries start disabled.
TEST_F(TrayTest, MenuAndIconAsCreated) {
  ASSERT_NE(icon, nullptr);
  std::vector<std::string> entries;
  for (const auto& entry : icon->spec().menu) {
    entries.push_back(entry->is_separator() ? "-" : entry->id() + ":" + entry->text() + (entry->is_enabled() ? "" : " (off)"));
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"open:Open Dikto", "toggle_dictation:Turn Dictation Off", "-",
                                               "history:History", "-", "settings:Settings",
                                               "permissions_needed:Permissions needed (off)",
                                               "check_updates:Check for Updates", "-", "quit:Quit Dikto"}));
  EXPECT_EQ(icon->tooltip(), "Dikto - Ready");
  EXPECT_FALSE(icon->spec().menu_on_left_click);
  EXPECT_EQ(icon->spec().icon_width, 512u);
  // 1048576 is 512 × 512 pixels × 4 bytes, one square RGBA image the width of icon_width.
  EXPECT_EQ(icon->spec().icon_rgba.size(), 1048576u);
  EXPECT_EQ(sim.app->window("main")->icon_size(), (platform::PhysicalSize{512, 512}));
}

// The rows fix the priority of the tooltip rules. Dictation off wins over every state and over
// missing permissions. Starting, Recording and Processing win over missing permissions.
// "Permissions needed" shows only when idle, and "Ready" only when nothing else applies.
TEST(TrayTooltip, FirstMatchingRow) {
  const struct {
    bool enabled;
    AudioState state;
    bool needed;
    std::string_view tooltip;
  } rows[] = {
      {false, AudioState::Recording, false, "Dikto - Dictation off"},
      {false, AudioState::Idle, true, "Dikto - Dictation off"},
      {true, AudioState::Idle, true, "Dikto - Permissions needed"},
      {true, AudioState::Idle, false, "Dikto - Ready"},
      {true, AudioState::Starting, true, "Dikto - Starting..."},
      {true, AudioState::Recording, true, "Dikto - Recording..."},
      {true, AudioState::Processing, false, "Dikto - Processing..."},
  };
  for (const auto& r : rows) EXPECT_EQ(tray::tooltip_for(r.enabled, r.state, r.needed), r.tooltip);
}

// The settings lock is held while the tray is refreshed, to show that reading the settings cannot
// block the refresh. While the lock is busy, dictation_enabled reports on even though the stored
// value is false, and permissions_needed reports false.
TEST_F(TrayTest, RefreshNeverWaitsForTheSettings) {
  auto state = sim.state();
  state->config->lock_blocking()->config.dictation_enabled = false;
  {
    auto held = state->config->lock_blocking();
    EXPECT_TRUE(tray::dictation_enabled(*sim.app));  // busy: counts as on
    EXPECT_FALSE(tray::permissions_needed(*sim.app, "linux"));
    state::refresh_tray(*state, tray::dictation_enabled(*sim.app), AudioState::Recording);
  }
  EXPECT_EQ(item("toggle_dictation")->text(), "Turn Dictation Off");
  EXPECT_EQ(icon->tooltip(), "Dikto - Recording...");
  state::refresh_tray(*state, false, AudioState::Recording);
  EXPECT_EQ(item("toggle_dictation")->text(), "Turn Dictation On");
  EXPECT_EQ(icon->tooltip(), "Dikto - Dictation off");

  // A failed change stops the refresh and leaves the earlier texts.
  item("toggle_dictation")->fail_changes("menu gone");
  // The menu entry is changed before the tooltip: when that change fails, refresh_tray returns the
  // error unchanged and the tooltip keeps its earlier text.
  EXPECT_EQ(state->tray.get()->refresh_tray(true, AudioState::Idle), Status(fail("menu gone")));
  EXPECT_EQ(icon->tooltip(), "Dikto - Dictation off");
}

// Needs onboarding_complete. get_permission_status lists devices and stores the result, and
// refresh_tray only reads that stored result.
TEST_F(TrayTest, PermissionsEntryFollowsTheMissingMicrophoneOnLinux) {
  auto state = sim.state();
  state->config->lock_blocking()->config.onboarding_complete = true;
  // The refresh reads what the last report found (it lists no devices itself).
  EXPECT_EQ(shell::get_permission_status(*state, "linux").microphone.state, "needs_action");
  state::refresh_tray(*state, true, AudioState::Idle);
  EXPECT_TRUE(item("permissions_needed")->is_enabled());  // no input device
  EXPECT_EQ(icon->tooltip(), "Dikto - Permissions needed");
  EXPECT_EQ(tray::permissions_route(*sim.app, "linux"), "permissions_voice");

  // The disabled-looking entry is clicked directly. It navigates to settings and asks the page to
  // open the health fix for permissions_voice with an empty mode_id.
  sim.tray->click_menu("main", "permissions_needed");
  EXPECT_EQ(sim.pages->events_named("tray-navigate").back().payload, "\"settings\"");
  ASSERT_EQ(sim.pages->events_named("open-health-fix").size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sim.pages->events_named("open-health-fix")[0].payload),
            nlohmann::json::parse(R"({"code":"permissions_voice","mode_id":""})"));

  sim.devices->add_device({.name = "Mic"});
  state::refresh_tray(*state, true, AudioState::Idle);
  // The microphone was added after the last report, so this refresh still sees "needs_action". The
  // next get_permission_status call lists it, and only the refresh after that clears the entry.
  EXPECT_TRUE(item("permissions_needed")->is_enabled());  // not listed again yet
  EXPECT_EQ(shell::get_permission_status(*state, "linux").microphone.state, "granted");
  state::refresh_tray(*state, true, AudioState::Idle);
  EXPECT_FALSE(item("permissions_needed")->is_enabled());
  EXPECT_EQ(icon->tooltip(), "Dikto - Ready");
  EXPECT_FALSE(tray::permissions_needed(*sim.app, "windows"));  // never on Windows
}

// "open" shows, unminimizes and focuses the window without emitting a navigation. "history" and
// "settings" each emit tray-navigate with the route as a JSON string.
TEST_F(TrayTest, MenuAndIconHandlers) {
  auto main = sim.app->window("main");
  ASSERT_TRUE(main->hide().has_value());
  main->set_minimized(true);
  sim.tray->click_menu("main", "open");
  EXPECT_TRUE(main->is_visible() && main->is_focused() && !main->is_minimized());
  EXPECT_TRUE(sim.pages->events_named("tray-navigate").empty());
  for (const char* route : {"history", "settings"}) {
    sim.tray->click_menu("main", route);
    EXPECT_EQ(sim.pages->events_named("tray-navigate").back().payload, "\"" + std::string(route) + "\"");
  }

  ASSERT_TRUE(main->hide().has_value());
  // Only the last of these events shows the window: a left single click with the flag set. A right
  // click, a left click with the flag false and a double click leave it hidden.
  sim.tray->icon_event("main", {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, true});
  sim.tray->icon_event("main", {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, false});
  sim.tray->icon_event("main", {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left, true});
  EXPECT_FALSE(main->is_visible());
  sim.tray->icon_event("main", {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
  EXPECT_TRUE(main->is_visible());
  const auto navigations = sim.pages->events_named("tray-navigate").size();
  // Two navigations, one from "history" and one from "settings". The icon clicks add none.
  EXPECT_EQ(navigations, 2u);

  // With every Show request failing, each handler logs "Failed to show <target>: no display" and
  // emits nothing. "permissions_needed" reports "settings" as its target and sends no
  // open-health-fix either.
  main->fail_on(platform::WindowRequest::Show, "no display");
  sim.tray->click_menu("main", "history");
  sim.tray->click_menu("main", "permissions_needed");
  sim.tray->icon_event("main", {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
  EXPECT_TRUE(sim.logs.contains("Failed to show history: no display"));
  EXPECT_TRUE(sim.logs.contains("Failed to show settings: no display"));
  EXPECT_TRUE(sim.logs.contains("Failed to show main window: no display"));
  EXPECT_EQ(sim.pages->events_named("tray-navigate").size(), navigations);
  EXPECT_TRUE(sim.pages->events_named("open-health-fix").empty());

  // The failing update check does not stop the following "quit" from requesting exit code 0.
  sim.tray->click_menu("main", "check_updates");  // no updater here: the check fails
  sim.tray->click_menu("main", "quit");
  EXPECT_EQ(sim.app->exit_requested(), 0);
}

// The toggle is saved asynchronously, hence the polling. It writes the config file, emits
// settings_updated, and then refreshes the menu text and tooltip.
TEST_F(TrayTest, ToggleGoesThroughTheSettingsSave) {
  sim.tray->click_menu("main", "toggle_dictation");
  ASSERT_TRUE(eventually([&] { return !sim.pages->events_named("settings_updated").empty(); }));
  EXPECT_FALSE(stored().dictation_enabled);
  EXPECT_NE(sim.read_config().find("\"dictation_enabled\": false"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return item("toggle_dictation")->text() == "Turn Dictation On"; }));
  EXPECT_EQ(icon->tooltip(), "Dikto - Dictation off");

  // A refused save is logged.
  sim.state()->config->lock_blocking()->config.toggle_dictation_hotkey = "Ctrl+Win";
  sim.tray->click_menu("main", "toggle_dictation");
  EXPECT_TRUE(sim.logs.wait_for(
      "Failed to toggle dictation from tray: Toggle dictation hotkey cannot be the same as the hold to dictate "
      "hotkey."));
}

// Failing to create either the quit menu entry or the icon makes start return an error, prefixed
// with "Failed to setup app: " in the first case.
TEST(TrayCreation, AFailingTrayEndsTheStart) {
  SimApp sim;
  sim.tray->fail_creation("quit", "no notification area");
  const Status started = sim.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Failed to setup app: no notification area");
  SimApp icon_fails;
  icon_fails.tray->fail_creation("icon", "no icon");
  EXPECT_FALSE(icon_fails.start().has_value());
}

// The sleep callback records durations instead of waiting. promote_icon returns true when another
// attempt is wanted, and false when it is done or gave up. A null registry answers false at once.
TEST(TrayPromotion, OnTheInMemoryRegistry) {
  using platform::sim::SimIconEntry;
  using platform::sim::utf16_value;
  const std::filesystem::path exe = "C:/Program Files/Dikto/dikto.exe";
  std::vector<std::chrono::milliseconds> sleeps;
  const auto sleep = [&sleeps](std::chrono::milliseconds d) { sleeps.push_back(d); };

  {  // No key yet: 20 attempts 250 ms apart, then the debug line.
    dikto::testing::LogCapture logs;
    platform::sim::SimNotifyIconRegistry registry;
    registry.set_key_missing(true);
    tray::promote_icon_with_retries(&registry, exe, sleep);
    EXPECT_EQ(registry.opens(), 20);
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(20, std::chrono::milliseconds(250)));
    EXPECT_TRUE(logs.contains("Tray icon stayed in the overflow; Windows had not registered it yet"));
  }
  {  // Only other programs: another attempt.
    platform::sim::SimNotifyIconRegistry registry;
    // The entry fields are: id, raw path bytes, the promoted value already stored, and an error
    // code that a write to the entry returns.
    registry.add({"1", utf16_value("C:\\Other\\app.exe"), std::nullopt, std::nullopt});
    EXPECT_TRUE(tray::promote_icon(&registry, exe));
  }
  {  // A prefixed path in other letter case, after an unreadable entry.
    dikto::testing::LogCapture logs;
    platform::sim::SimNotifyIconRegistry registry;
    registry.add({"0", std::nullopt, std::nullopt, std::nullopt});
    // The entry with no readable path is skipped. Matching ignores the "\\?\" prefix and letter
    // case; the match gets value 1 and one broadcast.
    registry.add({"1", utf16_value("\\\\?\\c:\\program files\\DIKTO\\Dikto.EXE"), std::nullopt, std::nullopt});
    EXPECT_FALSE(tray::promote_icon(&registry, exe));
    EXPECT_EQ(registry.promoted_value("1"), 1u);
    EXPECT_EQ(registry.broadcasts(), 1);
    EXPECT_TRUE(logs.contains("Tray icon shown beside the clock"));
  }
  {  // Trailing spaces match; an existing 0 stays and nothing is broadcast.
    platform::sim::SimNotifyIconRegistry registry;
    // A matching entry that already holds 0 is not written. The result is still false, so no retry
    // follows.
    registry.add({"1", utf16_value("C:\\Program Files\\Dikto\\dikto.exe   "), 0u, std::nullopt});
    EXPECT_FALSE(tray::promote_icon(&registry, exe));
    EXPECT_EQ(registry.promoted_value("1"), 0u);
    EXPECT_EQ(registry.broadcasts(), 0);
  }
  {  // A refused write is a warning with the code; an enumeration error ends the thread.
    dikto::testing::LogCapture logs;
    platform::sim::SimNotifyIconRegistry registry;
    // The refused write is logged with its code "5" and ends the attempts without a broadcast.
    registry.add({"1", utf16_value("C:\\Program Files\\Dikto\\dikto.exe"), std::nullopt, "5"});
    EXPECT_FALSE(tray::promote_icon(&registry, exe));
    EXPECT_TRUE(logs.contains("Failed to show the tray icon beside the clock: 5"));
    EXPECT_EQ(registry.broadcasts(), 0);
    platform::sim::SimNotifyIconRegistry failing;
    // Enumeration failing at the first index ends promote_icon_with_retries before any sleep.
    failing.fail_enumeration_at(0);
    sleeps.clear();
    tray::promote_icon_with_retries(&failing, exe, sleep);
    EXPECT_TRUE(sleeps.empty());
  }
  {  // Text that is not UTF-16 (an unpaired surrogate) is skipped.
    platform::sim::SimNotifyIconRegistry registry;
    std::vector<std::uint8_t> broken = {0x00, 0xD8, 0x41, 0x00, 0x00, 0x00};
    registry.add({"1", broken, std::nullopt, std::nullopt});
    // The undecodable path counts as no match, so another attempt is asked for.
    EXPECT_TRUE(tray::promote_icon(&registry, exe));
  }
  // Linux has no registry: one answer, at once.
  EXPECT_FALSE(tray::promote_icon(nullptr, exe));
  // Repeated "\\?\" prefixes and surrounding spaces are stripped, and the comparison ignores case.
  // A longer name such as "A.exe2" does not match.
  EXPECT_TRUE(tray::same_executable_path("\\\\?\\\\\\?\\ C:\\A.exe ", "c:\\a.EXE"));
  EXPECT_FALSE(tray::same_executable_path("C:\\A.exe", "C:\\A.exe2"));
}

// size_clock is a simulated clock: advancing it fires the delayed size enforcement and the
// persistence without real waiting. The first size request is the minimum size, which also centers
// the window.
TEST(MainWindowSize, StartSizeAndResizeEventsOfTheRunningApplication) {
  SimApp sim;
  sim.with_overlay = false;
  ASSERT_EQ(sim.start(), Status(ok()));
  auto main = sim.app->window("main");
  EXPECT_EQ(main->min_size(), shell::kMinMainSize);
  EXPECT_TRUE(main->is_centered());
  ASSERT_FALSE(main->size_requests().empty());
  EXPECT_EQ(main->size_requests().front(), shell::kMinMainSize);
  sim.size_clock->advance(shell::kEnforceDelayMs);

  sim.app->send_window_event("main", platform::Resized{{900, 800}});
  sim.app->run_pending();
  // A resize to 900 × 800 is answered with a request for 1075 × 800: the width is raised and the
  // height kept.
  EXPECT_EQ(main->size_requests().back(), (platform::LogicalSize{1075, 800}));
  main->set_physical_inner_size({1300, 900});
  sim.app->send_window_event("main", platform::Resized{{1300, 900}});
  sim.app->run_pending();
  // Only after the persist delay has passed are the 1300 × 900 inner size values stored in the
  // config.
  sim.size_clock->advance(shell::kPersistDelayMs);
  const auto stored = config::clone_app_config(sim.state()->config->lock_blocking()->config);
  EXPECT_EQ(stored.window_width, 1300);
  EXPECT_EQ(stored.window_height, 900);
}

TEST(PermissionNotice, ShownOnceOnboardedWithoutAMicrophone) {
  SimApp sim(R"({"onboarding_complete": true})");
  // A zero delay lets the notice run right after start; it is still asynchronous, hence the
  // polling.
  sim.services.startup.permission_notice_delay = std::chrono::milliseconds(0);
  ASSERT_EQ(sim.start(), Status(ok()));
  ASSERT_TRUE(eventually([&] { return !sim.notifier->shown().empty(); }));
  EXPECT_EQ(sim.notifier->shown()[0].body, "Dikto didn't find a microphone. Open Settings \u2192 Voice Input.");
  EXPECT_TRUE(sim.logs.wait_for("startup permission notice: Dikto didn't find a microphone. Open Settings \u2192 "
                                "Voice Input."));

  SimApp refused(R"({"onboarding_complete": true})");
  refused.services.startup.permission_notice_delay = std::chrono::milliseconds(0);
  // A refused notification does not fail the start; it only logs the skip with the notifier's
  // message.
  refused.notifier->fail_with("Notifications not authorized");
  ASSERT_EQ(refused.start(), Status(ok()));
  EXPECT_TRUE(refused.logs.wait_for("startup permission notice skipped: Notifications not authorized"));
}

TEST(PermissionNotice, NoneWithAChosenConfigFolderOrAMicrophone) {
  {
    SimApp sim(R"({"onboarding_complete": true})");
    sim.services.startup.permission_notice_delay = std::chrono::milliseconds(0);
    ::setenv("DIKTO_CONFIG_DIR", sim.dir.path().c_str(), 1);
    ASSERT_EQ(sim.start(), Status(ok()));
    ::unsetenv("DIKTO_CONFIG_DIR");
    // An absent notice can only be checked after a wait; 100 ms gives the zero-delay notice time
    // to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(sim.notifier->shown().empty());
  }
  SimApp sim(R"({"onboarding_complete": true})");
  sim.devices->add_device({.name = "Mic"});
  sim.services.startup.permission_notice_delay = std::chrono::milliseconds(0);
  ASSERT_EQ(sim.start(), Status(ok()));
  // The notice refreshes the tray before it decides.
  EXPECT_TRUE(eventually([&] { return sim.tray->icon_by_id("main")->tooltip() == "Dikto - Ready"; }));
  // The refreshed tooltip proves the notice already ran its tray refresh, so the wait below covers
  // the decision that follows it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(sim.notifier->shown().empty());
}

}  // namespace
}  // namespace dikto::app::testing
