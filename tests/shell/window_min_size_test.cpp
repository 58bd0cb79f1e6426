// The main window's size rules with a sim window and a hand-moved clock.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/log_capture.hpp"
#include "shell/window_min_size.hpp"
#include "state/app_state.hpp"
#include "state/test_app.hpp"

namespace dikto::shell {
namespace {

using platform::LogicalSize;
using platform::PhysicalSize;

TEST(MainWindowScaleFactor, WindowOrMonitor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double window;
    std::optional<double> monitor;
    double want;
  } rows[] = {
      {1.0, 1.5, 1.5},         // a window still at 1.0 on a 150 % monitor
      {1.0, 1.08, 1.0},        // within 0.08
      {1.0, 1.09, 1.09},
      {1.25, 1.5, 1.25},       // the window knows its own scale
      {1.0, std::nullopt, 1.0},
      {2.0, 1.0, 2.0},
      {nan, 1.5, 1.5},         // unusable window factor: 1.0
      {0.005, 1.0, 1.0},
      {1.0, nan, 1.0},
  };
  for (const auto& r : rows) {
    platform::Window w("main", false);
    w.set_scale_factor(r.window);
    w.set_monitor_scale(r.monitor);
    EXPECT_DOUBLE_EQ(main_window_scale_factor(w), r.want) << r.window;
  }
  // A failing scale query falls back to the monitor's 2.0; once the monitor query fails too, the
  // result is 1.0.
  platform::Window failing("main", false);
  failing.set_monitor_scale(2.0);
  failing.fail_on(platform::WindowRequest::ScaleFactor, "gone");
  EXPECT_DOUBLE_EQ(main_window_scale_factor(failing), 2.0);
  failing.fail_on(platform::WindowRequest::CurrentMonitor, "no monitor");
  EXPECT_DOUBLE_EQ(main_window_scale_factor(failing), 1.0);
}

// Rules and test share a ManualClock, so enforcement and save timers fire only when the test
// advances it.
struct SizeRulesTest : ::testing::Test {
  SizeRulesTest() { window = t.app->window("main"); }

  // Start-up sizing, then the enforcement step.
  void start() {
    rules->apply_min_size_at_start(*t.app, *window, 1400.0, 900.0);
    // Advancing by exactly kEnforceDelayMs runs the enforcement step, which arms saving.
    clock->advance(kEnforceDelayMs);
    ASSERT_TRUE(rules->persist_armed());
  }
  // Sets the sim window's physical size and reports it to the rules, as a platform resize event
  // would.
  void resize(std::uint32_t w, std::uint32_t h) {
    window->set_physical_inner_size({w, h});
    rules->clamp_to_min_size(*t.app, *window, w, h);
  }
  std::optional<double> saved_width() { return t.state->config->lock_blocking()->config.window_width; }
  std::optional<double> saved_height() { return t.state->config->lock_blocking()->config.window_height; }

  state::testing::TestApp t;
  std::shared_ptr<hotkey::ManualClock> clock = std::make_shared<hotkey::ManualClock>();
  std::shared_ptr<WindowSizeRules> rules = std::make_shared<WindowSizeRules>(clock);
  std::shared_ptr<platform::Window> window;
};

// Start-up sets the minimum, requests it once and centres the window, but does not arm saving.
// Resizes before the enforcement step are corrected without starting a save (generation stays 0),
// and the step itself requests the start size again.
TEST_F(SizeRulesTest, StartSizesCentresAndArmsAfterTheEnforcementStep) {
  rules->apply_min_size_at_start(*t.app, *window, 1400.0, 900.0);
  EXPECT_EQ(window->min_size(), kMinMainSize);
  EXPECT_EQ(window->size_requests(), std::vector<LogicalSize>{kMinMainSize});
  EXPECT_TRUE(window->is_centered());
  EXPECT_EQ(rules->startup_size(), kMinMainSize);
  EXPECT_FALSE(rules->persist_armed());

  // Resizes in the first 750 ms are corrected but never saved.
  resize(1300, 900);
  resize(900, 900);
  // No save timer was started by the pre-arm resizes.
  EXPECT_EQ(rules->resize_generation(), 0u);
  clock->advance(kEnforceDelayMs - 1);
  EXPECT_FALSE(rules->persist_armed());
  clock->advance(1);
  EXPECT_TRUE(rules->persist_armed());
  clock->advance(1000);
  EXPECT_FALSE(saved_width().has_value());
  EXPECT_EQ(window->size_requests().back(), kMinMainSize);  // the start size again

  platform::Window other("settings", false);
  // A window not named "main" gets no minimum.
  rules->apply_min_size_at_start(*t.app, other, std::nullopt, std::nullopt);
  EXPECT_FALSE(other.min_size().has_value());
}

TEST_F(SizeRulesTest, EnforcementRecordsWhatTheWindowMeasuresAndSkipsMaximisedOrMissingWindows) {
  window->set_scale_factor(1.25);
  window->set_monitor_scale(1.25);
  start();
  // 1344 x 906 physical: 1075.2 x 724.8, within half a pixel of the minimum.
  ASSERT_TRUE(rules->startup_size().has_value());
  EXPECT_DOUBLE_EQ(rules->startup_size()->width, 1075.2);
  EXPECT_DOUBLE_EQ(rules->startup_size()->height, 724.8);

  auto maximised = std::make_shared<WindowSizeRules>(clock);
  window->set_maximized(true);
  const auto requests = window->size_requests().size();
  maximised->apply_min_size_at_start(*t.app, *window, std::nullopt, std::nullopt);
  clock->advance(kEnforceDelayMs);
  EXPECT_TRUE(maximised->persist_armed());
  EXPECT_EQ(window->size_requests().size(), requests + 1);  // only the start-up request
}

// A dimension is corrected when it is at least half a logical pixel below the minimum. 5373/5 =
// 1074.6 is kept, while 5372/5 = 1074.4 and 2149/2 = 1074.5 are raised to 1075; the other
// dimension keeps its own logical size.
TEST_F(SizeRulesTest, CorrectionOnlyBelowTheMinimumByHalfAPixel) {
  start();
  const struct {
    double scale;
    PhysicalSize physical;
    std::optional<LogicalSize> corrected;
  } rows[] = {
      {1.0, {1000, 900}, LogicalSize{1075, 900}},       // only the dimension that is too small
      {1.0, {1200, 600}, LogicalSize{1200, 725}},
      {5.0, {5373, 3625}, std::nullopt},                // 0.4 below: kept
      {5.0, {5372, 3625}, LogicalSize{1075, 725}},      // 0.6 below
      {2.0, {2149, 1450}, LogicalSize{1075, 725}},      // exactly 0.5 below
      {1.0, {1075, 725}, std::nullopt},
  };
  for (const auto& r : rows) {
    window->set_scale_factor(r.scale);
    window->set_monitor_scale(r.scale);
    const auto before = window->size_requests().size();
    resize(r.physical.width, r.physical.height);
    const auto requests = window->size_requests();
    if (r.corrected) {
      ASSERT_EQ(requests.size(), before + 1) << r.physical.width;
      EXPECT_EQ(requests.back(), *r.corrected);
    } else {
      EXPECT_EQ(requests.size(), before) << r.physical.width;
    }
  }
}

// Maximised or full-screen resizes neither request a size nor start a save. A failing IsMaximized
// query counts as not maximised, so 900 x 900 is corrected to 1075 x 900.
TEST_F(SizeRulesTest, MaximisedAndFullScreenAreNeverCorrectedNorSaved) {
  start();
  for (int which = 0; which < 2; ++which) {
    window->set_maximized(which == 0);
    window->set_fullscreen(which == 1);
    const auto before = window->size_requests().size();
    resize(900, 600);
    resize(1900, 1000);
    EXPECT_EQ(window->size_requests().size(), before);
  }
  EXPECT_EQ(rules->resize_generation(), 0u);
  // A failed query counts as "no".
  window->set_maximized(false);
  window->set_fullscreen(false);
  window->fail_on(platform::WindowRequest::IsMaximized, "gone");
  resize(900, 900);
  EXPECT_EQ(window->size_requests().back(), (LogicalSize{1075, 900}));
}

// The first save needs a change of at least 8 px from the start size 1075 x 725 in one dimension:
// 1082 x 732 is 7 px, 1075 x 733 is 8. After that every size is saved, except one below the
// minimum, and no settings_updated event is sent.
TEST_F(SizeRulesTest, FirstSaveNeedsEightPixelsThenEverySizeIsSaved) {
  start();
  dikto::testing::LogCapture logs;
  resize(1082, 732);  // 7 px: nothing yet
  clock->advance(kPersistDelayMs);
  EXPECT_FALSE(saved_width().has_value());
  resize(1075, 733);  // 8 px in one dimension
  clock->advance(kPersistDelayMs);
  EXPECT_EQ(saved_width(), 1075);
  EXPECT_EQ(saved_height(), 733);
  resize(1076, 733);  // once saved, every size
  clock->advance(kPersistDelayMs);
  EXPECT_EQ(saved_width(), 1076);
  // Below the minimum: never saved.
  resize(1000, 800);
  clock->advance(kPersistDelayMs);
  EXPECT_EQ(saved_width(), 1076);
  EXPECT_TRUE(t.pages->events_named("settings_updated").empty());
}

// Resizes 100 ms apart restart the persist timer, so only the last size is written, once. 1501 /
// 1.25 = 1200.8 and 1001 / 1.25 = 800.8 are stored with their fractions.
TEST_F(SizeRulesTest, ABurstOfResizesSavesTheLastSizeOnceWithFractions) {
  window->set_scale_factor(1.25);
  window->set_monitor_scale(1.25);
  start();
  dikto::testing::LogCapture logs;
  resize(1400, 1000);
  clock->advance(100);
  resize(1450, 1000);
  clock->advance(100);
  resize(1501, 1001);  // 1200.8 x 800.8 logical
  clock->advance(kPersistDelayMs);
  EXPECT_EQ(logs.count("Config saved successfully to " + (t.dir.path() / "config.json").string()), 1u);
  EXPECT_DOUBLE_EQ(*saved_width(), 1200.8);
  EXPECT_DOUBLE_EQ(*saved_height(), 800.8);
  EXPECT_TRUE(t.pages->events_named("settings_updated").empty());
}

TEST_F(SizeRulesTest, FailedSaveIsLogged) {
  start();
  // A folder at the temporary path makes the write fail; the failure surfaces only as a warning.
  std::filesystem::create_directory(t.dir.path() / "config.json.tmp");
  dikto::testing::LogCapture logs;
  resize(1300, 900);
  clock->advance(kPersistDelayMs);
  bool warned = false;
  for (const auto& line : logs.lines()) {
    warned |= line.level == log::Level::Warn && line.message.starts_with("Failed to persist main window size: ");
  }
  EXPECT_TRUE(warned);
  EXPECT_FALSE(saved_width().has_value());
}

}  // namespace
}  // namespace dikto::shell
