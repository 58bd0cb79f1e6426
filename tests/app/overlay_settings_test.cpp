// A settings save resizes and re-places the application's own overlay at the
// new pill scale.

#include <gtest/gtest.h>

#include "config/codec/app_config_codec.hpp"
#include "core/async/runtime.hpp"
#include "hotkey/engine.hpp"
#include "shell/settings.hpp"
#include "sim_app.hpp"

namespace dikto::app {
namespace {

TEST(OverlaySettings, ASaveAtPillScaleOneAndAHalfResizesAndMovesThePill) {
  config::AppConfig start = config::default_app_config();
  start.onboarding_complete = true;
  std::string text;
  config::serialize_app_config_pretty(start, text);
  testing::SimApp sim(text);
  sim.with_overlay = false;
  ASSERT_EQ(sim.start(), Status(ok()));
  auto overlay = sim.app->window("overlay");
  ASSERT_EQ(overlay->inner_size(), Result<platform::PhysicalSize>(platform::PhysicalSize{408, 208}));

  auto state = sim.state();
  config::AppConfig incoming = config::clone_app_config(state->config->lock_blocking()->config);
  incoming.pill_scale = 1.5;
  const Status saved = sim.app->runtime().spawn_future(shell::save_settings(*state, incoming, {.platform = "linux"})).get();
  hotkey::engine().reset(nullptr, nullptr, false);  // the save handed the hotkeys to the process-wide engine
  ASSERT_EQ(saved, Status(ok()));

  EXPECT_EQ(overlay->inner_size(), Result<platform::PhysicalSize>(platform::PhysicalSize{612, 312}));
  // BottomCenter on the 1920 x 1040 work area at scale 1.5: X = (1920 - 612) / 2, Y = 1040 - 312 - 36.
  EXPECT_EQ(overlay->outer_position(), Result<platform::PhysicalPosition>(platform::PhysicalPosition{654, 692}));
}

}  // namespace
}  // namespace dikto::app
