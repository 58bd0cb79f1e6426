/*
 * Tests the pure hover logic without windows. hover_period_ms picks the tick wait from the
 * cursor's distance to the pill: 16 ms within 100 px, 33 ms up to 250 px, 100 ms beyond, and 33 ms
 * when the cursor or a non-empty rectangle is missing. HoverTracker.visible turns inputs into a
 * step holding a click-through value to apply only when it changes, whether the cursor just left,
 * and the wait; hidden() makes the next visible step apply its value again without an event.
 */
#include "overlay/hover.hpp"

#include <gtest/gtest.h>

namespace dikto::overlay {
namespace {

// Left and top edges are inside, right and bottom (1100 and 950) outside.
constexpr PillRect kPill{1000, 900, 1100, 950};

HoverInputs at(std::int32_t x, std::int32_t y) {
  HoverInputs in;
  in.rect = kPill;
  // Menu, notch, hold and settle flags stay at their defaults unless a test sets them.
  in.cursor = ScreenPoint{x, y};
  return in;
}

TEST(HoverPeriod, FollowsTheCursorsDistanceFromTheRectangle) {
  struct Case {
    std::optional<ScreenPoint> cursor;
    PillRect rect;
    std::uint32_t want;
  };
  // Distance is taken per axis: (1200,1050) is 100 px off on both axes and still gets 16, which a
  // straight-line distance of about 141 would not. 1050,1200 is 250 below and gets 33, while 1201
  // is 251 below and gets 100.
  const Case cases[] = {
      {ScreenPoint{1050, 920}, kPill, 16},   // on the pill
      {ScreenPoint{900, 850}, kPill, 16},    // 100 px left and above
      {ScreenPoint{1200, 1050}, kPill, 16},  // 100 px right of and below the (exclusive) edges
      {ScreenPoint{899, 920}, kPill, 33},    // 101 px left
      {ScreenPoint{1050, 1200}, kPill, 33},  // 250 px below
      {ScreenPoint{1050, 1201}, kPill, 100},
      {ScreenPoint{700, 920}, kPill, 100},   // 300 px left
      {ScreenPoint{1050, 920}, PillRect{}, 33},          // no rectangle
      {ScreenPoint{1050, 920}, PillRect{5, 5, 5, 9}, 33},  // empty
      {std::nullopt, kPill, 33},                           // no cursor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor ? std::to_string(c.cursor->x) + "," + std::to_string(c.cursor->y) : "none");
    EXPECT_EQ(hover_period_ms(c.rect, c.cursor), c.want);
  }
}

TEST(HoverPeriod, SurvivesTheExtremesOfTheCoordinateRange) {
  const PillRect wide{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  // The gap from INT32_MIN to 0 exceeds the int32 range, yet the result is the far period of 100,
  // not a wrapped small gap.
  EXPECT_EQ(hover_period_ms(PillRect{0, 0, 10, 10}, ScreenPoint{INT32_MIN, INT32_MAX}), 100u);
  // A rectangle covering the whole range still holds INT32_MAX as inside.
  EXPECT_EQ(hover_period_ms(wide, ScreenPoint{INT32_MAX, 0}), 16u);
}

TEST(HoverTracker, TheFirstTickAppliesItsValueWithoutAnEvent) {
  HoverTracker tracker;
  HoverStep first = tracker.visible(at(2000, 2000));
  // The first step has no earlier value, so it applies its value but sends no left event.
  EXPECT_EQ(first.apply_ignore, true);
  EXPECT_FALSE(first.cursor_left);
  HoverStep again = tracker.visible(at(2000, 2000));
  EXPECT_EQ(again.apply_ignore, std::nullopt) << "an unchanged value is not applied again";
}

TEST(HoverTracker, LeavingThePillTurnsClickThroughOnWithOneEvent) {
  HoverTracker tracker;
  EXPECT_EQ(tracker.visible(at(1050, 920)).apply_ignore, false);
  // Leaving turns click-through on, signals once and slows to 100 ms at 300 px.
  HoverStep left = tracker.visible(at(700, 920));  // 300 px away
  EXPECT_EQ(left.apply_ignore, true);
  EXPECT_TRUE(left.cursor_left);
  EXPECT_EQ(left.period_ms, 100u);
  HoverStep still = tracker.visible(at(700, 920));
  // Staying outside repeats neither the event nor the value.
  EXPECT_FALSE(still.cursor_left);
  EXPECT_EQ(still.apply_ignore, std::nullopt);
}

TEST(HoverTracker, EnteringThePillTurnsClickThroughOffWithoutAnEvent) {
  HoverTracker tracker;
  (void)tracker.visible(at(700, 920));
  // Entering applies false without an event and ticks at 16 ms.
  HoverStep over = tracker.visible(at(1050, 920));
  EXPECT_EQ(over.apply_ignore, false);
  EXPECT_FALSE(over.cursor_left);
  EXPECT_EQ(over.period_ms, 16u);
}

TEST(HoverTracker, TheRightAndBottomEdgesAreOutside) {
  for (auto [x, y] : {std::pair{1100, 920}, std::pair{1050, 950}}) {
    HoverTracker tracker;
    // Each edge gets a fresh tracker, so the first step always applies and shows the side chosen.
    EXPECT_EQ(tracker.visible(at(x, y)).apply_ignore, true);
  }
  HoverTracker tracker;
  EXPECT_EQ(tracker.visible(at(1000, 900)).apply_ignore, false) << "left and top are inside";
}

TEST(HoverTracker, MenusNotchAndHoldsKeepClickThroughOffWherever) {
  struct Case {
    const char* name;
    void (*set)(HoverInputs&);
  };
  const Case cases[] = {
      {"menu", [](HoverInputs& in) { in.menu_open = true; }},
      {"notch", [](HoverInputs& in) { in.notch_open = true; }},
      {"hold", [](HoverInputs& in) { in.hold = true; }},
      {"settle", [](HoverInputs& in) { in.settle = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HoverTracker tracker;
    (void)tracker.visible(at(1050, 920));
    HoverInputs far = at(3000, 3000);
    c.set(far);
    HoverStep step = tracker.visible(far);
    // The tracker's last value was false from the first tick, so holding it off applies nothing
    // and sends no event.
    EXPECT_EQ(step.apply_ignore, std::nullopt);
    EXPECT_FALSE(step.cursor_left);
    EXPECT_FALSE(tracker.last_ignore());
  }
}

TEST(HoverTracker, AnUnreadableCursorCountsAsOutside) {
  HoverTracker tracker;
  (void)tracker.visible(at(1050, 920));
  // With the cursor reset the coordinates are unused; only the lack of a cursor matters.
  HoverInputs lost = at(0, 0);
  lost.cursor.reset();
  HoverStep step = tracker.visible(lost);
  EXPECT_EQ(step.apply_ignore, true);
  EXPECT_TRUE(step.cursor_left);
  // The missing cursor gives 33 ms, not the far 100.
  EXPECT_EQ(step.period_ms, 33u);
}

TEST(HoverTracker, AfterTheWindowWasHiddenTheNextTickAppliesWithoutAnEvent) {
  HoverTracker tracker;
  (void)tracker.visible(at(1050, 920));  // over the pill: click-through off
  // Hiding waits 100 ms and leaves the last value in place.
  HoverStep hidden = tracker.hidden();
  EXPECT_EQ(hidden.apply_ignore, std::nullopt) << "hiding leaves click-through alone";
  EXPECT_EQ(hidden.period_ms, 100u);
  // After hiding, the next step applies even though the cursor's side matches no earlier event,
  // and sends none.
  HoverStep shown = tracker.visible(at(3000, 3000));
  EXPECT_EQ(shown.apply_ignore, true);
  EXPECT_FALSE(shown.cursor_left);
  (void)tracker.hidden();
  // Applied again after a second hide although the value is the same true as before.
  EXPECT_EQ(tracker.visible(at(3000, 3000)).apply_ignore, true) << "applied again even when unchanged";
}

}  // namespace
}  // namespace dikto::overlay
