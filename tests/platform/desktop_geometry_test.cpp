// The desktop the overlay sits on: monitors and the window's current one,
// the cursor and its fallback, and the window's placement and Win32 requests.

#include <gtest/gtest.h>

#include <limits>

#include "platform/sim/sim_cursor.hpp"
#include "platform/sim/sim_monitors.hpp"
#include "platform/window_host.hpp"

namespace dikto::platform {
namespace {

// A primary 1920 x 1080 monitor at scale 1 and a 2560 x 1440 one at 1.5 to
// its right, whose panel takes its top 32 pixels.
std::shared_ptr<sim::SimMonitors> two_monitors() {
  return std::make_shared<sim::SimMonitors>(std::vector<Monitor>{
      sim::SimMonitors::single(),
      {"right", {1920, 0, 2560, 1440}, {1920, 32, 2560, 1408}, 1.5, false},
  });
}

TEST(Monitors, PrimaryAndTheMonitorHoldingAWindow) {
  auto monitors = two_monitors();
  // primary() answers a result that holds an optional monitor; with both monitors present it is
  // the one from single(), named sim-0.
  EXPECT_EQ(monitors->primary().value()->name, "sim-0");

  // A window rectangle in physical pixels and the name of the monitor expected to hold it, none
  // when no monitor does.
  struct Row {
    PhysicalRect window;
    std::optional<std::string> monitor;
  };
  // The boundary between the monitors is x = 1920: a 400-wide window at 1800 has its centre at
  // 2000 and one at 1700 at 1900; the last window spans -900 to -500 and touches no monitor.
  const Row rows[] = {
      {{100, 100, 408, 208}, "sim-0"},
      {{1800, 0, 400, 100}, "right"},     // centre at 2000 on the right one
      {{1700, 0, 400, 100}, "sim-0"},     // centre at 1900 on the left one
      {{-300, -300, 400, 400}, "sim-0"},  // centre off-screen: the largest overlap
      {{-900, -900, 400, 400}, std::nullopt},
  };
  for (const auto& r : rows) {
    auto held = monitors->holding(r.window);
    ASSERT_TRUE(held.has_value());
    // holding() answers an optional monitor inside a result; an empty one maps to nullopt so both
    // outcomes compare against the expected name, and the window's corner labels a failing row.
    EXPECT_EQ(*held ? std::optional((*held)->name) : std::nullopt, r.monitor) << r.window.x << "," << r.window.y;
  }

  // With only this one monitor listed, primary() still succeeds but holds no monitor.
  monitors->set({{"a", {0, 0, 800, 600}, {0, 0, 800, 600}, 1.0, false}});
  EXPECT_FALSE(monitors->primary().value().has_value());
  // Once failed, both queries answer the scripted error instead of a monitor.
  monitors->fail("display gone");
  EXPECT_EQ(monitors->primary().error(), "display gone");
  EXPECT_EQ(monitors->holding({}).error(), "display gone");
}

TEST(Cursor, TheFrameworkReadingStandsInRoundedAndHeldInRange) {
  sim::SimCursor cursor(PhysicalPosition{10, 20});
  EXPECT_EQ(cursor.position().value(), (PhysicalPosition{10, 20}));

  // With the system reading failed, position() falls back to the point given by move_to: halves
  // round away from zero, values beyond int32 clamp to its limits and NaN reads as 0.
  cursor.fail_system("GetCursorPos failed");
  const double big = 1e12;
  struct Row {
    CursorPoint at;
    PhysicalPosition expected;
  };
  const Row rows[] = {
      {{10.5, -10.5}, {11, -11}},
      {{big, -big}, {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}},
      {{std::numeric_limits<double>::quiet_NaN(), 3.4}, {0, 3}},
  };
  for (const auto& r : rows) {
    cursor.move_to(r.at);
    EXPECT_EQ(cursor.position().value(), r.expected) << r.at.x << "," << r.at.y;
  }

  // With both readings failed, the system's error is the one reported.
  cursor.fail_framework("no cursor");
  EXPECT_EQ(cursor.position().error(), "GetCursorPos failed");
}

TEST(Window, PlacementInPhysicalPixelsAndTheMonitorItSitsOn) {
  auto monitors = two_monitors();
  Window w("overlay", false, monitors);
  // The frame puts the inner area 8 and 30 pixels inside the outer corner and makes the outer size
  // 16 and 38 larger: 408 + 16 = 424 and 208 + 38 = 246.
  w.set_frame({8, 30}, {16, 38});
  ASSERT_TRUE(w.set_physical_size({408, 208}));
  ASSERT_TRUE(w.set_position({2500, 600}));
  EXPECT_EQ(w.outer_position().value(), (PhysicalPosition{2500, 600}));
  EXPECT_EQ(w.inner_position().value(), (PhysicalPosition{2508, 630}));
  EXPECT_EQ(w.inner_size().value(), (PhysicalSize{408, 208}));
  EXPECT_EQ(w.outer_size().value(), (PhysicalSize{424, 246}));
  // The outer corner at 2500,600 lies within the right monitor's span of x 1920 to 4480, so its
  // scale of 1.5 is reported.
  EXPECT_EQ(w.current_monitor().value()->name, "right");
  EXPECT_EQ(w.current_monitor_scale().value(), 1.5);

  // A scripted monitor scale stands for the monitors' one.
  w.set_monitor_scale(1.25);
  EXPECT_EQ(w.current_monitor_scale().value(), 1.25);
  // Off every monitor: none.
  w.set_monitor_scale(std::nullopt);
  EXPECT_EQ(w.current_monitor_scale().value(), std::nullopt);
  // A window placed far outside both monitors has no current monitor and no scale.
  Window lost("overlay", false, monitors);
  ASSERT_TRUE(lost.set_position({-5000, -5000}));
  EXPECT_FALSE(lost.current_monitor().value().has_value());
  EXPECT_EQ(lost.current_monitor_scale().value(), std::nullopt);
  // Without a desktop the window reads as on a monitor of scale 1.
  EXPECT_EQ(Window("main", false).current_monitor_scale().value(), 1.0);
}

TEST(Window, RequestsAreLoggedInOrderAndScriptedFailuresChangeNothing) {
  Window w("overlay", false);
  ASSERT_TRUE(w.set_always_on_top(true));
  ASSERT_TRUE(w.set_ignore_cursor_events(true));
  ASSERT_TRUE(w.eval("location.reload()"));
  ASSERT_TRUE(w.show());
  EXPECT_TRUE(w.query_visible().value());
  EXPECT_TRUE(w.is_always_on_top());
  EXPECT_TRUE(w.ignores_cursor_events());
  EXPECT_EQ(w.scripts(), std::vector<std::string>{"location.reload()"});

  // A scripted failure returns its text and leaves the state alone, yet the failed set_position
  // and eval still enter the request log; queries such as query_visible never enter it.
  w.fail_on(WindowRequest::SetPosition, "moved away");
  w.fail_on(WindowRequest::Eval, "page gone");
  w.fail_on(WindowRequest::IsVisible, "no answer");
  EXPECT_EQ(w.set_position({5, 5}).error(), "moved away");
  EXPECT_EQ(w.eval("x()").error(), "page gone");
  EXPECT_EQ(w.query_visible().error(), "no answer");
  EXPECT_EQ(w.outer_position().value(), (PhysicalPosition{0, 0}));
  EXPECT_EQ(w.scripts().size(), 1U);
  EXPECT_EQ(w.requests(), (std::vector<std::string>{"set_always_on_top true", "set_ignore_cursor_events true",
                                                    "eval location.reload()", "show", "set_position 5,5", "eval x()"}));
  w.clear_requests();
  EXPECT_TRUE(w.requests().empty());
}

TEST(Window, Win32RequestsNeedAWin32Handle) {
  Window w("overlay", false);
  // Without a Win32 handle the native-only requests fail with Not Win32 but are still logged,
  // which is why the expected log begins with nudge and show_no_activate.
  EXPECT_EQ(w.native_handle().value().kind, NativeHandleKind::Other);
  EXPECT_EQ(w.nudge().error(), "Not Win32");
  EXPECT_EQ(w.show_no_activate().error(), "Not Win32");
  EXPECT_FALSE(w.is_visible());

  w.set_native_handle({NativeHandleKind::Win32, 0x1234});
  EXPECT_TRUE(w.nudge());
  EXPECT_TRUE(w.reassert_topmost());
  EXPECT_TRUE(w.show_no_activate());
  // is_visible() reads true once the handle is Win32 and show_no_activate has succeeded.
  EXPECT_TRUE(w.is_visible());
  w.fail_on(WindowRequest::NativeHandle, "window destroyed");
  EXPECT_EQ(w.native_handle().error(), "window destroyed");
  EXPECT_EQ(w.requests(), (std::vector<std::string>{"nudge", "show_no_activate", "nudge", "reassert_topmost",
                                                    "show_no_activate"}));
}

TEST(WindowHost, WindowsSitOnTheHostsDesktop) {
  HostServices services;
  services.worker_threads = 1;
  auto monitors = two_monitors();
  services.monitors = monitors;
  services.cursor = std::make_shared<sim::SimCursor>(PhysicalPosition{3000, 700});
  // The built app takes its cursor and monitors from these services, and its windows are placed on
  // those same monitors: 3000,700 lands on the right one.
  auto app = AppBuilder().build(minimal_context("io.dikto.test", {"overlay"}), std::move(services));
  ASSERT_TRUE(app.has_value());
  ASSERT_TRUE((*app)->start());
  EXPECT_EQ((*app)->cursor()->position().value(), (PhysicalPosition{3000, 700}));
  auto overlay = (*app)->window("overlay");
  ASSERT_TRUE(overlay->set_position({3000, 700}));
  EXPECT_EQ(overlay->current_monitor().value()->name, "right");
  EXPECT_EQ((*app)->monitors()->list().value().size(), 2U);
}

}  // namespace
}  // namespace dikto::platform
