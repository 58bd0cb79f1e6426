// Overlay placement: anchors, the monitor under the cursor, scales, the size
// tiers' hit rectangles.

#include "overlay/placement.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/sim/sim_monitors.hpp"

namespace dikto::overlay {
namespace {

using config::ExpandDirection;
using config::OverlayPosition;
using platform::PhysicalPosition;
using platform::PhysicalRect;
using state::OverlaySize;

const PhysicalRect kWorkArea{0, 0, 1920, 1040};

TEST(PillPlacement, AnchorsOnAFullHdWorkArea) {
  struct Row {
    OverlayPosition position;
    PillPlacement expected;
  };
  // A 408 x 208 window at scale 1 without offsets.
  const Row rows[] = {
      {OverlayPosition::BottomCenter, {756, 808, 960, 1016}},
      {OverlayPosition::BottomLeft, {24, 808, 228, 1016}},
      {OverlayPosition::BottomRight, {1488, 808, 1692, 1016}},
      {OverlayPosition::TopCenter, {756, 24, 960, 24}},
      {OverlayPosition::TopLeft, {24, 24, 228, 24}},
      {OverlayPosition::TopRight, {1488, 24, 1692, 24}},
      {OverlayPosition::CenterLeft, {24, 416, 228, 520}},
      {OverlayPosition::CenterRight, {1488, 416, 1692, 520}},
      {OverlayPosition::Center, {756, 416, 960, 520}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(compute_pill_placement(kWorkArea, r.position, 0, 0, 1.0, 408, 208, expand_direction_for(r.position)),
              r.expected)
        << static_cast<int>(r.position);
  }
  EXPECT_EQ(expand_direction_for(OverlayPosition::TopRight), ExpandDirection::Down);
  EXPECT_EQ(expand_direction_for(OverlayPosition::BottomLeft), ExpandDirection::Up);
  EXPECT_EQ(expand_direction_for(OverlayPosition::CenterRight), ExpandDirection::Center);
}

TEST(PillPlacement, ScaleOffsetsAndASecondMonitor) {
  const PhysicalRect right{1920, 32, 2560, 1408};
  // Scale 1.5: canvas 612 x 312, margin 36, offsets 10 and -20 become 15 and -30.
  EXPECT_EQ(compute_pill_placement(right, OverlayPosition::BottomCenter, 10, -20, 1.5, 612, 312, ExpandDirection::Up),
            (PillPlacement{1920 + 974 + 15, 32 - 30 + 1060, 1920 + 15 + 974 + 306, 32 - 30 + 1060 + 312}));
  // A window smaller than the canvas sits on the canvas's bottom edge, centred.
  EXPECT_EQ(compute_pill_placement(kWorkArea, OverlayPosition::BottomCenter, 0, 0, 1.0, 200, 100, ExpandDirection::Up),
            (PillPlacement{860, 916, 960, 1016}));
  EXPECT_EQ(compute_pill_placement(kWorkArea, OverlayPosition::Center, 0, 0, 1.0, 200, 101, ExpandDirection::Center),
            (PillPlacement{860, 470, 960, 520}));
  // An unusable scale counts as 1; huge offsets saturate.
  EXPECT_EQ(compute_pill_placement(kWorkArea, OverlayPosition::TopLeft, 0, 0, std::numeric_limits<double>::quiet_NaN(),
                                   408, 208, ExpandDirection::Down),
            (PillPlacement{24, 24, 228, 24}));
  const auto far = compute_pill_placement(kWorkArea, OverlayPosition::TopLeft, std::numeric_limits<std::int32_t>::max(),
                                          0, 1.5, 408, 208, ExpandDirection::Down);
  EXPECT_EQ(far.anchor_x, std::numeric_limits<std::int32_t>::max());
}

TEST(MonitorForPoint, LeavesTheCurrentMonitorOnlyWellInsideAnother) {
  const PhysicalRect areas[] = {{0, 0, 1920, 1040}, {1920, 0, 1920, 1040}};
  const PhysicalPosition first{0, 0}, second{1920, 0};
  struct Row {
    PhysicalPosition cursor;
    std::optional<PhysicalPosition> current;
    std::optional<PhysicalPosition> expected;
  };
  const Row rows[] = {
      {{1920 + 50, 500}, first, first},           // 50 px inside the second: stays
      {{1920 + 64, 500}, first, second},          // 64 px: moves
      {{1920 + 100, 40}, first, first},           // near the second's top edge: stays
      {{3840 - 64, 1040 - 64}, first, first},     // at the far inset edge: stays
      {{3840 - 65, 1040 - 65}, first, second},
      {{1920 + 1, 500}, std::nullopt, second},     // start-up: the monitor under the cursor
      {{100, 100}, second, first},                // well inside the first
      {{-5, 100}, first, first},                  // on no monitor: the current one
      {{-5, 100}, std::nullopt, std::nullopt},
      {{1920 + 1, 500}, PhysicalPosition{7, 7}, second},  // the remembered monitor is gone
  };
  for (const auto& r : rows) {
    EXPECT_EQ(monitor_for_point(areas, r.cursor, r.current), r.expected) << r.cursor.x << "," << r.cursor.y;
  }
}

TEST(PlacementScales, PillScaleLayoutScaleAndCanvas) {
  EXPECT_EQ(pill_scale_in_use(2.0), 1.5);
  EXPECT_EQ(pill_scale_in_use(0.5), 0.75);
  EXPECT_EQ(pill_scale_in_use(1.2), 1.2);
  EXPECT_EQ(pill_scale_in_use(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(pill_scale_in_use(std::nullopt), 1.0);

  EXPECT_EQ(layout_scale(1.0, 1.5), 1.5);
  EXPECT_EQ(layout_scale(1.25, 1.5), 1.25);
  EXPECT_EQ(layout_scale(1.0, 1.05), 1.0);
  EXPECT_EQ(layout_scale(0.0, 2.0), 2.0);   // an unusable window scale counts as 1
  EXPECT_EQ(layout_scale(1.0, -1.0), 1.0);  // an unusable monitor scale counts as the window's

  EXPECT_EQ(canvas_size(1.0, 1.0), (platform::PhysicalSize{408, 208}));
  EXPECT_EQ(canvas_size(1.0, 1.5), (platform::PhysicalSize{612, 312}));
  EXPECT_EQ(canvas_size(1.25, 0.75), (platform::PhysicalSize{383, 195}));  // 382.5 and 195 round away from zero
  EXPECT_EQ(canvas_size(0.0, 1.0), (platform::PhysicalSize{1, 1}));
  EXPECT_EQ(tier_from(7), OverlaySize::Full);
  EXPECT_EQ(tier_from(1), OverlaySize::Mini);
}

TEST(PlacementScales, ReadFromTheWindowItsMonitorOrThePrimary) {
  auto monitors = std::make_shared<platform::sim::SimMonitors>(
      std::vector{platform::sim::SimMonitors::single(1920, 1080, 40, 1.5)});
  platform::Window w("overlay", false, monitors);
  EXPECT_EQ(read_scale_factors(w, monitors.get()), (ScaleFactors{1.0, 1.5, 1.5}));
  w.set_scale_factor(1.25);
  EXPECT_EQ(read_scale_factors(w, monitors.get()), (ScaleFactors{1.25, 1.5, 1.25}));
  // On no monitor: the primary's scale; without that, the window's own.
  w.set_scale_factor(1.0);
  w.set_monitor_scale(std::nullopt);
  EXPECT_EQ(read_scale_factors(w, monitors.get()), (ScaleFactors{1.0, 1.5, 1.5}));
  monitors->fail("gone");
  EXPECT_EQ(read_scale_factors(w, monitors.get()), (ScaleFactors{1.0, 1.0, 1.0}));
  w.fail_on(platform::WindowRequest::ScaleFactor, "unreadable");
  EXPECT_EQ(read_scale_factors(w, nullptr).window, 1.0);

  w.set_physical_inner_size({612, 312});
  const auto metrics = collect_visual_metrics(w, nullptr, "x11");
  EXPECT_EQ(metrics.inner_width, 612U);
  EXPECT_EQ(metrics.gdk_backend, "x11");
  EXPECT_EQ(collect_visual_metrics(w, nullptr, "\xff").gdk_backend, std::nullopt);
}

TEST(PillHitRect, ByTierTallStateAndDirection) {
  struct Row {
    OverlaySize tier;
    bool tall;
    ExpandDirection direction;
    state::PillRect expected;
  };
  // Pill scale and layout 1, window at the origin: the 408 x 208 canvas.
  const Row rows[] = {
      {OverlaySize::Full, false, ExpandDirection::Up, {0, 0, 408, 208}},
      {OverlaySize::Mini, false, ExpandDirection::Up, {0, 152, 408, 208}},
      {OverlaySize::Mini, true, ExpandDirection::Up, {0, 84, 408, 208}},
      {OverlaySize::Mini, false, ExpandDirection::Down, {0, 0, 408, 56}},
      {OverlaySize::Mini, false, ExpandDirection::Center, {0, 70, 408, 138}},
      {OverlaySize::Mini, true, ExpandDirection::Center, {0, 36, 408, 172}},
      {OverlaySize::Dormant, false, ExpandDirection::Up, {174, 182, 234, 208}},
      {OverlaySize::Dormant, true, ExpandDirection::Down, {174, 0, 234, 26}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(pill_hit_rect(r.tier, r.tall, r.direction, 1.0, 1.0, {0, 0}), r.expected)
        << static_cast<int>(r.tier) << " tall=" << r.tall << " direction=" << static_cast<int>(r.direction);
  }
  // Pill scale 1.5 on a layout of 1.25, window at (100, 200): the Mini pill is
  // 600 x 66 logical on a 612 x 312 canvas.
  EXPECT_EQ(pill_hit_rect(OverlaySize::Mini, false, ExpandDirection::Up, 1.5, 1.25, {100, 200}),
            (state::PillRect{100, 200 + 293, 100 + 765, 200 + 390}));  // 292.5 rounds up
}

TEST(WindowHitRect, TheWindowGrownByTheScaledMargin) {
  EXPECT_EQ(window_hit_rect({100, 100}, {408, 208}, 1.5), (state::PillRect{82, 82, 526, 326}));
  EXPECT_EQ(window_hit_rect({100, 100}, {0, 0}, 0.0), std::nullopt);
}

}  // namespace
}  // namespace dikto::overlay
