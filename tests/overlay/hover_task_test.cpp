/*
 * Drives the overlay's hover and cursor-tracking steps against a simulated window, cursor, clock
 * and pages from the OverlayTasks fixture. pill_hover_tick turns click-through on or off from the
 * cursor's place relative to the pill rectangle stored in the shared state and returns the wait
 * before the next tick. Moves and tier changes hold click-through off for a while and delay cursor
 * tracking. track_pill_hover runs the tick as a task with its waits counted.
 */
#include <gtest/gtest.h>

#include "overlay/hover.hpp"
#include "overlay/placement.hpp"
#include "overlay/recovery_fixture.hpp"

namespace dikto::overlay {
namespace {

using testing::OverlayTasks;

class PillHover : public OverlayTasks {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->set_position({700, 800}));
    ASSERT_TRUE(window->set_physical_size({408, 208}));
    // The pill spans 860 to 1060 across and 990 to 1020 down, inside the window placed at 700,800
    // with size 408 by 208.
    s->pill_rect->value = PillRect{860, 990, 1060, 1020};
  }
  // Returns the wait in milliseconds before the next tick: 16 near the pill, 100 far from it.
  std::uint32_t tick() { return pill_hover_tick(*s, tracker); }
  std::size_t left_events() const { return t.pages->events_named("cursor-left-pill").size(); }
  void cursor_at(std::int32_t x, std::int32_t y) { t.cursor->move_to(platform::PhysicalPosition{x, y}); }

  HoverTracker tracker;
};

TEST_F(PillHover, ClickThroughFollowsTheCursorAcrossThePill) {
  cursor_at(960, 1000);
  EXPECT_EQ(tick(), 16u);
  EXPECT_FALSE(window->ignores_cursor_events());
  // 1300 - 1020 = 280 is past 250, so the wait is 100 ms.
  cursor_at(960, 1300);  // 280 px below
  EXPECT_EQ(tick(), 100u);
  EXPECT_TRUE(window->ignores_cursor_events());
  EXPECT_EQ(left_events(), 1u);
  // The payload is "null" and the event carries no label.
  EXPECT_EQ(t.pages->events_named("cursor-left-pill")[0].payload, "null");
  EXPECT_FALSE(t.pages->events_named("cursor-left-pill")[0].label) << "to every window";
}

TEST_F(PillHover, AHiddenWindowClearsThePillAndTheNextShowAppliesWithoutAnEvent) {
  cursor_at(960, 1000);
  (void)tick();
  ASSERT_TRUE(window->hide());
  EXPECT_EQ(tick(), 100u);
  // Hiding clears the stored pill rectangle.
  EXPECT_EQ(s->pill_rect->value, PillRect{});
  ASSERT_TRUE(window->show());
  cursor_at(100, 100);
  // Clearing first leaves only what the shown window's first tick does: it applies click-through
  // without a cursor-left event.
  window->clear_requests();
  (void)tick();
  EXPECT_EQ(window->requests(), std::vector<std::string>{"set_ignore_cursor_events true"});
  EXPECT_EQ(left_events(), 0u);
}

TEST_F(PillHover, AtFullSizeTheWholeWindowWithAScaledMarginCounts) {
  window->set_scale_factor(1.5);
  s->overlay_size->store(static_cast<std::uint8_t>(state::OverlaySize::Full));
  // The window's left edge is at 700, so 682 lies inside the margin and one pixel more, 681, lies
  // outside.
  cursor_at(700 - 18, 900);  // margin round(12 x 1.5) = 18
  (void)tick();
  EXPECT_FALSE(window->ignores_cursor_events());
  cursor_at(700 - 19, 900);
  (void)tick();
  EXPECT_TRUE(window->ignores_cursor_events());
}

TEST_F(PillHover, AnOpenMenuOrNotchKeepsThePillClickable) {
  cursor_at(960, 1000);
  (void)tick();
  // An open menu keeps click-through off even with the cursor far away, and no cursor-left event
  // is sent.
  s->overlay_menu_open->store(true);
  cursor_at(1800, 100);
  (void)tick();
  EXPECT_FALSE(window->ignores_cursor_events());
  s->overlay_menu_open->store(false);
  s->command_notch_open->store(true);
  (void)tick();
  EXPECT_FALSE(window->ignores_cursor_events());
  EXPECT_EQ(left_events(), 0u);
}

TEST_F(PillHover, AMoveHoldsClickThroughOffFor500ms) {
  cursor_at(960, 1000);
  // The move starts a 500 ms hold: at 499 ms click-through is still off, at 500 it turns on.
  ASSERT_TRUE(update_overlay_position(*s, true));
  cursor_at(100, 100);  // far from the pill
  (void)tick();
  clock->advance(499);
  (void)tick();
  EXPECT_FALSE(window->ignores_cursor_events());
  clock->advance(1);
  (void)tick();
  EXPECT_TRUE(window->ignores_cursor_events());
}

TEST_F(PillHover, ATierChangeHoldsClickThroughOffFor350ms) {
  cursor_at(960, 1000);
  (void)tick();
  // A tier change holds for 350 ms, shorter than a move's 500.
  ASSERT_TRUE(resize_overlay(*s, state::OverlaySize::Mini));
  cursor_at(100, 100);
  clock->advance(349);
  (void)tick();
  EXPECT_FALSE(window->ignores_cursor_events());
  clock->advance(1);
  (void)tick();
  EXPECT_TRUE(window->ignores_cursor_events());
}

TEST_F(PillHover, CursorTrackingWaits460msAfterAMoveAnd260AfterAResize) {
  // The second monitor starts at x = 1920 with the same 1040 px work height as the one the sim
  // gives first.
  t.monitors->set({platform::sim::SimMonitors::single(),
                   platform::Monitor{"sim-1", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1.0, false}});
  cursor_at(960, 540);
  ASSERT_TRUE(update_overlay_position(*s, true));
  cursor_at(1920 + 500, 500);  // well inside the second monitor
  window->clear_requests();
  clock->advance(459);
  cursor_tracking_tick(*s);
  EXPECT_TRUE(window->requests().empty()) << "tracking waits for the layout to settle";
  clock->advance(1);
  cursor_tracking_tick(*s);
  // 2676 - 1920 = 756, the same offset within each monitor as the later move, and y stays 808 on
  // both.
  EXPECT_EQ(count_requests("set_position 2676,808"), 1u) << ::testing::PrintToString(window->requests());

  cursor_at(960, 540);
  ASSERT_TRUE(window->set_physical_size({10, 10}));  // so that the resize sizes the window
  // The full second passes both the earlier move's hold and its tracking delay, so only the
  // resize's 260 ms delay applies.
  clock->advance(1'000);
  ASSERT_TRUE(resize_overlay(*s, state::OverlaySize::Full));
  window->clear_requests();
  clock->advance(259);
  cursor_tracking_tick(*s);
  EXPECT_TRUE(window->requests().empty());
  clock->advance(1);
  cursor_tracking_tick(*s);
  EXPECT_EQ(count_requests("set_position 756,808"), 1u) << ::testing::PrintToString(window->requests());
}

TEST_F(PillHover, TheTaskStartsClickThroughOnAndTicksAfter16ms) {
  // The waits are recorded on the fake clock, so the test reads each pause length the task asked
  // for.
  auto waits = std::make_shared<testing::CountedWaits>(clock, 2);
  s->overlay_waits = waits;
  cursor_at(960, 1000);
  window->clear_requests();
  t.app->runtime().spawn(track_pill_hover(s));
  ASSERT_TRUE(testing::eventually([&] { return waits->pauses().size() == 3; }));
  // The cursor is over the pill throughout, so every wait is 16 ms.
  EXPECT_EQ(waits->pauses(), (std::vector<std::uint64_t>{16, 16, 16}));
  // The task first turns click-through on, then its first tick turns it off for the cursor over
  // the pill.
  EXPECT_EQ(window->requests(), (std::vector<std::string>{"set_ignore_cursor_events true",
                                                          "set_ignore_cursor_events false"}));
}

TEST_F(PillHover, CursorTrackingLeavesAHiddenWindowAlone) {
  ASSERT_TRUE(window->hide());
  window->clear_requests();
  cursor_at(10, 10);
  // A hidden window gets no position request even with the cursor on another spot.
  cursor_tracking_tick(*s);
  EXPECT_TRUE(window->requests().empty());
}

}  // namespace
}  // namespace dikto::overlay
