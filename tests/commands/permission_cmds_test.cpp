// The permission commands over sim devices, opener and tray.

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "audio/device.hpp"
#include "commands/harness.hpp"
#include "core/version.hpp"
#include "platform/sim/sim_shell.hpp"
#include "state/app_state.hpp"
#include "state/recording_tray.hpp"

namespace dikto::commands {
namespace {

using namespace testing;

// Builds a harness holding every command for the given platform, then swaps in a simulated opener
// and a recording tray so tests can see which targets were opened and how often the tray was
// refreshed. The constructor body runs after opener and tray are initialized, so using them there
// is fine even though they are declared after h.
struct Permissions {
  explicit Permissions(std::string platform) : h(all_commands({.platform = std::move(platform)})) {
    h.t.app->manage<platform::Opener>(opener);
    h.t.state->tray.install(tray);
  }
  Harness h;
  std::shared_ptr<platform::sim::SimOpener> opener = std::make_shared<platform::sim::SimOpener>();
  std::shared_ptr<state::testing::RecordingTray> tray = std::make_shared<state::testing::RecordingTray>();
};

TEST(PermissionCommands, WindowsPagesAndRequests) {
  Permissions p("windows");
  EXPECT_EQ(p.h.call("open_system_permission_page", R"({"permission":"microphone"})"), ok("null"));
  EXPECT_EQ(p.opener->opened(), std::vector<std::string>{"ms-settings:privacy-microphone"});
  // On Windows these two requests succeed without opening anything; the opened list still holds
  // only the microphone page afterwards.
  for (const char* name : {"accessibility", "notifications"}) {
    EXPECT_EQ(p.h.call("request_system_permission", nlohmann::json{{"permission", name}}.dump()), ok("null"));
  }
  EXPECT_EQ(p.opener->opened().size(), 1u);
  EXPECT_EQ(p.h.call("request_system_permission", R"({"permission":"camera"})"),
            error("Unknown permission: camera"));
  EXPECT_EQ(p.h.call("open_system_permission_page", R"({"permission":"camera"})"),
            error("Unknown permission: camera"));
  EXPECT_EQ(p.tray->count(), 3);  // every request refreshes the tray, failed ones too
  // From here on the opener fails with this text, and the command puts its own prefix in front of
  // it.
  p.opener->fail_with("no handler");
  EXPECT_EQ(p.h.call("open_system_permission_page", R"({"permission":"microphone"})"),
            error("Failed to open settings: no handler"));
  // On Windows the repair command accepts any permission name, even one the other commands reject,
  // and replies null.
  EXPECT_EQ(p.h.call("repair_system_permission", R"({"permission":"anything"})"), ok("null"));
  EXPECT_EQ(p.h.call("get_app_version"), ok("\"" + std::string(APP_VERSION) + "\""));
}

TEST(PermissionCommands, MicrophoneRequestListsTheDevices) {
  Permissions p("windows");
  // A failed device listing fails the microphone request with the listing's text unchanged, and
  // the tray is still refreshed once.
  p.h.t.devices->fail_listing("no audio service");
  EXPECT_EQ(p.h.call("request_system_permission", R"({"permission":"microphone"})"), error("no audio service"));
  EXPECT_EQ(p.tray->count(), 1);
  p.h.t.devices->fail_listing(std::nullopt);
  EXPECT_EQ(p.h.call("request_system_permission", R"({"permission":"microphone"})"), ok("null"));
  // The flag is process-wide, so its value carries into later tests in the same run; after a good
  // listing, status reports granted with no actions and capture is allowed with no next steps.
  EXPECT_TRUE(audio::device::MICROPHONE_CONFIRMED.load());
  const auto status = nlohmann::json::parse(p.h.call("get_permission_status").json);
  EXPECT_EQ(status["microphone"]["state"], "granted");
  EXPECT_EQ(status["steps"][0]["actions"].size(), 0u);
  const auto caps = nlohmann::json::parse(p.h.call("get_runtime_capabilities").json);
  EXPECT_EQ(caps["can_capture_audio"], true);
  EXPECT_TRUE(caps["next_steps"].empty());
}

TEST(PermissionCommands, OnLinuxTheMicrophoneStepMeansAnInputDeviceExists) {
  Permissions p("linux");
  // On Linux the confirmed flag alone is not enough: with no input device listed the microphone
  // step still needs action and capture is not possible.
  audio::device::MICROPHONE_CONFIRMED.store(true);
  auto status = nlohmann::json::parse(p.h.call("get_permission_status").json);
  EXPECT_EQ(status["platform"], "linux");
  EXPECT_EQ(status["microphone"]["state"], "needs_action");
  auto caps = nlohmann::json::parse(p.h.call("get_runtime_capabilities").json);
  EXPECT_EQ(caps["can_capture_audio"], false);

  p.h.t.devices->add_device({.name = "Mic"});
  status = nlohmann::json::parse(p.h.call("get_permission_status").json);
  EXPECT_EQ(status["microphone"]["state"], "granted");
  // With an input device present, the Linux page command replies null but hands nothing to the
  // opener.
  EXPECT_EQ(p.h.call("open_system_permission_page", R"({"permission":"microphone"})"), ok("null"));
  EXPECT_TRUE(p.opener->opened().empty());
}

}  // namespace
}  // namespace dikto::commands
