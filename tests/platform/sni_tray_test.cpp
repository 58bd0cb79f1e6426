// The tray's Linux backend where no session bus can be reached, and the change
// notices of the tray's records that it relies on. Its life on a bus with a
// tray host is tested with the application (tests/app/tray_host_test.cpp).

#include "platform/linux/sni_tray.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace dikto::platform::linux_backend {
namespace {

TEST(SniTray, WithoutASessionBusTheIconStaysARecordAndOneIsAllowed) {
  dikto::testing::LogCapture logs;
  SniTray tray({.bus_address = "unix:path=/nonexistent/dikto-no-bus"});
  auto quit = tray.create_menu_item("quit", "Quit", true);
  ASSERT_TRUE(quit.has_value());
  auto icon = tray.create_icon({.id = "main", .tooltip = "Ready", .menu = {*quit}});
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(tray.icon_by_id("main"), *icon);
  EXPECT_EQ(tray.icon_by_id("other"), nullptr);
  EXPECT_TRUE((*icon)->set_tooltip("Off").has_value());
  EXPECT_EQ((*icon)->tooltip(), "Off");
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].level, log::Level::Warn);
  EXPECT_TRUE(logs.lines()[0].message.starts_with("No tray icon on this desktop: Failed to connect to the session bus: "))
      << logs.lines()[0].message;

  auto second = tray.create_icon({.id = "second"});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "The tray shows one icon, and \"main\" exists already");
}

TEST(TrayRecords, ListenersHearRealChangesOnly) {
  MenuItem item("toggle", "On", true);
  TrayIcon icon({.id = "main", .tooltip = "Ready"});
  int item_changes = 0, icon_changes = 0;
  item.on_change([&] { ++item_changes; });
  icon.on_change([&] { ++icon_changes; });
  EXPECT_TRUE(item.set_text("On").has_value());
  EXPECT_TRUE(item.set_enabled(true).has_value());
  EXPECT_TRUE(icon.set_tooltip("Ready").has_value());
  EXPECT_EQ(item_changes + icon_changes, 0);
  EXPECT_TRUE(item.set_text("Off").has_value());
  EXPECT_TRUE(item.set_enabled(false).has_value());
  EXPECT_TRUE(icon.set_tooltip("Recording").has_value());
  EXPECT_EQ(item_changes, 2);
  EXPECT_EQ(icon_changes, 1);
  // A failed change is no change; a listener may read the record.
  item.fail_changes("gone");
  EXPECT_FALSE(item.set_text("Again").has_value());
  EXPECT_EQ(item_changes, 2);
  item.fail_changes(std::nullopt);
  item.on_change([&] { EXPECT_EQ(item.text(), "Again"); ++item_changes; });
  EXPECT_TRUE(item.set_text("Again").has_value());
  EXPECT_EQ(item_changes, 3);
}

}  // namespace
}  // namespace dikto::platform::linux_backend
