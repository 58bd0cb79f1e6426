// Placing and sizing the overlay window of a running application: the anchor
// on the monitor under the cursor, when the window moves, the probe lines and
// deadlines of a move or resize, the hit rectangle that follows.

#include <gtest/gtest.h>

#include "core/async/waits.hpp"
#include "overlay/placement.hpp"
#include "overlay/recording_probe.hpp"
#include "state/test_app.hpp"

namespace dikto::overlay {
namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using state::OverlaySize;

class WindowPlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    t.state->overlay_waits = clock;
    t.state->overlay_probe.install(probe);
    window = t.app->window(platform::kOverlayWindow);
    ASSERT_TRUE(window);
  }
  void set_settings(auto change) { change(t.state->config->lock_blocking()->config); }
  // The window at its canvas size, requests and probe lines forgotten.
  void at_canvas() {
    ASSERT_TRUE(resize_overlay(*t.state, OverlaySize::Dormant));
    window->clear_requests();
    probe->take();
  }
  std::optional<state::ScreenPoint> last_anchor() { return t.state->last_anchor->value; }

  std::shared_ptr<async::VirtualTime> clock = std::make_shared<async::VirtualTime>(10'000);
  std::shared_ptr<testing::RecordingProbe> probe = std::make_shared<testing::RecordingProbe>();
  state::testing::TestApp t;
  std::shared_ptr<platform::Window> window;
};

TEST_F(WindowPlacement, BottomCenterMovesOnceThenOnlyReassertsAfterAShow) {
  at_canvas();
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{756, 808}));
  EXPECT_EQ(last_anchor(), (state::ScreenPoint{960, 1016}));
  EXPECT_EQ(t.state->last_monitor->value, (state::ScreenPoint{0, 0}));
  EXPECT_EQ(probe->take(), (std::vector<std::string>{"set_position 756,808 408x208 force=false",
                                                     "set_always_on_top position-moved"}));
  EXPECT_EQ(t.state->overlay_hover_hold_until->value, 10'500U);
  EXPECT_EQ(t.state->overlay_layout_settle_until->value, 10'460U);
  // The Dormant pill at the bottom centre of the canvas, with its margin.
  EXPECT_EQ(t.state->pill_rect->value, (state::PillRect{756 + 174, 808 + 182, 756 + 234, 808 + 208}));

  // Nothing changed: the window is not touched at all.
  window->clear_requests();
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_TRUE(window->requests().empty());
  EXPECT_TRUE(probe->take().empty());

  // After a show clears the mark, one placement puts it on top again.
  t.state->overlay_position_stale->store(false);
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(window->requests(), std::vector<std::string>{"set_always_on_top true"});
  EXPECT_EQ(probe->take(), std::vector<std::string>{"set_always_on_top position-unasserted"});

  // Forced, or with the placement forgotten: moved again to the same place.
  ASSERT_TRUE(update_overlay_position(*t.state, true));
  EXPECT_EQ(probe->take().front(), "set_position 756,808 408x208 force=true");
  forget_last_placement(*t.state);
  EXPECT_FALSE(last_anchor());
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(probe->take().front(), "set_position 756,808 408x208 force=false");
}

TEST_F(WindowPlacement, AnchorsOffsetsAndTheSlackOfTwoPixels) {
  at_canvas();
  set_settings([](config::AppConfig& c) { c.overlay_position = config::OverlayPosition::TopRight; });
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{1488, 24}));
  // The pill grows down from the top.
  EXPECT_EQ(t.state->pill_rect->value, (state::PillRect{1488 + 174, 24, 1488 + 234, 24 + 26}));

  set_settings([](config::AppConfig& c) { c.overlay_offset_x = -2; });
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{1488, 24}));
  set_settings([](config::AppConfig& c) { c.overlay_offset_x = -3; });
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{1485, 24}));

  // With the settings locked, the placement last read and pill scale 1.
  set_settings([](config::AppConfig& c) {
    c.overlay_position = config::OverlayPosition::BottomLeft;
    c.pill_scale = 1.5;
  });
  {
    auto held = t.state->config->lock_blocking();
    ASSERT_TRUE(update_overlay_position(*t.state, true));
  }
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{1485, 24}));
  EXPECT_EQ(t.state->overlay_placement->value.overlay_position, config::OverlayPosition::TopRight);
}

TEST_F(WindowPlacement, FollowsTheCursorToAnotherMonitorOnlyWellInside) {
  at_canvas();
  t.monitors->set({
      {"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true},
      {"right", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1.0, false},
  });
  t.cursor->move_to(PhysicalPosition{400, 500});
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{756, 808}));

  t.cursor->move_to(PhysicalPosition{1920 + 50, 500});
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{756, 808}));
  t.cursor->move_to(PhysicalPosition{1920 + 64, 500});
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{1920 + 756, 808}));

  // Without a cursor the monitor of the last placement stays; with none
  // remembered either, the primary one.
  t.cursor->fail_system("no pointer");
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{1920 + 756, 808}));
  forget_last_placement(*t.state);
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{756, 808}));

  // Unreadable monitors: no move, the hit rectangle still follows the window.
  t.monitors->fail("display gone");
  ASSERT_TRUE(window->set_position({100, 100}));
  window->clear_requests();
  ASSERT_TRUE(update_overlay_position(*t.state, true));
  EXPECT_TRUE(window->requests().empty());
  EXPECT_EQ(t.state->pill_rect->value.left, 100 + 174);
}

TEST_F(WindowPlacement, AScaledMonitorScalesTheCanvasAndThePlacement) {
  // A monitor at 1.5 while the window still reports 1.0: laid out at 1.5.
  t.monitors->set({platform::sim::SimMonitors::single(2880, 1620, 60, 1.5)});
  at_canvas();
  EXPECT_EQ(window->inner_size().value(), (PhysicalSize{612, 312}));
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  // g = 36, X = (2880 - 612) / 2, Y = 1560 - 312 - 36.
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{1134, 1212}));
}

TEST_F(WindowPlacement, ResizeSizesTheWindowToTheCanvasAtThePillScale) {
  set_settings([](config::AppConfig& c) { c.pill_scale = 1.5; });
  ASSERT_TRUE(resize_overlay(*t.state, OverlaySize::Mini));
  EXPECT_EQ(window->inner_size().value(), (PhysicalSize{612, 312}));
  EXPECT_EQ(probe->take(), (std::vector<std::string>{"set_size 612x312 tier=1", "set_always_on_top resize"}));
  EXPECT_EQ(t.state->overlay_hover_hold_until->value, 10'350U);
  EXPECT_EQ(t.state->overlay_layout_settle_until->value, 10'260U);
  EXPECT_EQ(t.state->overlay_size->load(), 1U);

  // The same tier at the same size: no deadline moves, no window call.
  clock->advance(1'000);
  window->clear_requests();
  ASSERT_TRUE(resize_overlay(*t.state, OverlaySize::Mini));
  EXPECT_TRUE(window->requests().empty());
  EXPECT_EQ(t.state->overlay_hover_hold_until->value, 10'350U);

  // A tier above Full is Full; a size query that fails is the error.
  ASSERT_TRUE(resize_overlay(*t.state, static_cast<OverlaySize>(7)));
  EXPECT_EQ(t.state->overlay_size->load(), 2U);
  window->fail_on(platform::WindowRequest::InnerSize, "window busy");
  EXPECT_EQ(resize_overlay(*t.state, OverlaySize::Dormant).error(), "window busy");
}

TEST_F(WindowPlacement, TheHitRectangleFollowsTierAndRememberedState) {
  at_canvas();
  ASSERT_TRUE(update_overlay_position(*t.state, false));
  ASSERT_TRUE(resize_overlay(*t.state, OverlaySize::Mini));
  EXPECT_EQ(t.state->pill_rect->value, (state::PillRect{756, 808 + 152, 756 + 408, 808 + 208}));
  t.state->last_overlay_state->value = state::overlay_state::Error{"no key", false};
  update_pill_hit_rect(*t.state, config::ExpandDirection::Up);
  EXPECT_EQ(t.state->pill_rect->value, (state::PillRect{756, 808 + 84, 756 + 408, 808 + 208}));

  EXPECT_EQ(overlay_window_hit_rect(*t.state), (state::PillRect{756 - 12, 808 - 12, 756 + 420, 808 + 220}));
  window->fail_on(platform::WindowRequest::InnerSize, "gone");
  EXPECT_EQ(overlay_window_hit_rect(*t.state), std::nullopt);
  store_pill_hit_rect(*t.state, {});
  EXPECT_EQ(t.state->pill_rect->value, state::PillRect{});
}

TEST_F(WindowPlacement, ClickThroughIsTraced) {
  apply_cursor_ignore(*t.state, *window, true);
  EXPECT_TRUE(window->ignores_cursor_events());
  window->fail_on(platform::WindowRequest::SetIgnoreCursorEvents, "refused");
  apply_cursor_ignore(*t.state, *window, false);
  EXPECT_EQ(probe->take(),
            (std::vector<std::string>{"set_ignore_cursor_events true", "set_ignore_cursor_events false"}));
}

TEST_F(WindowPlacement, WithoutTheWindow) {
  t.app->send_window_event(platform::kOverlayWindow, platform::CloseRequested{});
  t.app->run_pending();
  ASSERT_FALSE(t.app->window(platform::kOverlayWindow));
  EXPECT_EQ(update_overlay_position(*t.state, false).error(), "Overlay window not found");
  EXPECT_EQ(position_overlay(*t.state, 408, 208, true).error(), "Overlay window not found");
  EXPECT_TRUE(resize_overlay(*t.state, OverlaySize::Full));
  EXPECT_EQ(t.state->overlay_size->load(), 2U);
  EXPECT_EQ(overlay_window_hit_rect(*t.state), std::nullopt);
}

}  // namespace
}  // namespace dikto::overlay
