// The overlay's recovery requests from the Linux desktop: RandR screen
// changes on a private X server, and logind's sleep and unlock signals from a
// stand-in on a private bus named by DBUS_SYSTEM_BUS_ADDRESS.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "overlay/window_integration.hpp"
#include "platform/linux/linux_desktop_changes.hpp"
#include "recovery_requests.hpp"
#include "state/test_app.hpp"
#include "support/audio_tools.hpp"
#include "support/private_bus.hpp"
#include "support/xvfb.hpp"

namespace dikto::overlay {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

// Sets an environment variable for the test's life, then puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class DesktopChanges : public ::testing::Test {
 protected:
  void SetUp() override { t.state->overlay.install(requests); }
  // The overlay window has no Win32 handle here: the step listens to `changes`.
  void attach(platform::DesktopChanges& changes) {
    install_overlay_native(t.state, *t.app->window("overlay"), nullptr, &changes);
  }
  state::testing::TestApp t;
  std::shared_ptr<testing::RecoveryRequests> requests = std::make_shared<testing::RecoveryRequests>();
  test_audio::TempDir dir{"dikto-desktop-changes"};
};

TEST_F(DesktopChanges, SwitchingTheScreenOffAndOnRequestsOneDisplayRun) {
  if (!test_audio::have_program("xrandr")) GTEST_SKIP() << "xrandr is not installed";
  auto xvfb = dikto::testing::Xvfb::start();
  if (!xvfb) GTEST_SKIP() << "no Xvfb: " << xvfb.error();
  ScopedEnv no_system_bus("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "none").string()).c_str());
  platform::linux_backend::LinuxDesktopChanges changes(xvfb->display());
  attach(changes);
  const std::string log = (dir.path() / "xrandr.log").string();
  // Xvfb refuses the screen size of no output, but switches the output off.
  (void)test_audio::run_to_log({"xrandr", "-display", xvfb->display(), "--output", "screen", "--off"}, log);
  ASSERT_EQ(test_audio::run_to_log({"xrandr", "-display", xvfb->display(), "--output", "screen", "--auto"}, log), 0);
  ASSERT_TRUE(eventually([&] { return !requests->all().empty(); }));
  std::this_thread::sleep_for(600ms);  // longer than a burst: nothing more comes
  EXPECT_EQ(requests->all(), std::vector<std::string>{"display_change 500"});
}

TEST_F(DesktopChanges, LogindsResumeAndUnlockRequestRunsAndGoingToSleepOrAnotherSenderDoesNot) {
  dikto::testing::PrivateBus bus;
  if (auto why = bus.start()) GTEST_SKIP() << *why;
  if (!test_audio::have_program("dbus-send")) GTEST_SKIP() << "dbus-send is not installed";
  const auto ready = bus.dir() / "logind-ready";
  bus.spawn_python({DIKTO_SOURCE_DIR "/tests/overlay/logind_standin.py", bus.address(), ready.string()}, "logind");
  ASSERT_TRUE(dikto::testing::file_appears(ready)) << "the logind stand-in did not start";
  ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  ScopedEnv no_display("DISPLAY", nullptr);
  platform::linux_backend::LinuxDesktopChanges changes;
  attach(changes);
  auto emit = [&](const std::string& what, bool arg) {
    ASSERT_EQ(test_audio::run_to_log({"dbus-send", "--bus=" + bus.address(), "--print-reply",
                                      "--dest=org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.dikto.Test.Emit", "string:" + what,
                                      std::string("boolean:") + (arg ? "true" : "false")},
                                     bus.log("dbus-send")),
              0);
  };
  // The same signal from anyone but logind is not listened to.
  ASSERT_EQ(test_audio::run_to_log({"dbus-send", "--bus=" + bus.address(), "--type=signal", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:false"},
                                   bus.log("dbus-send")),
            0);
  emit("sleep", true);   // going to sleep: nothing
  emit("sleep", false);  // resumed
  emit("unlock", false);
  ASSERT_TRUE(eventually([&] { return requests->all().size() >= 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(requests->all(), (std::vector<std::string>{"power_resume_auto 300", "wts_unlock 300"}));
}

}  // namespace
}  // namespace dikto::overlay
