// The key capture on a private X server: a key sent through XTest by another
// client is recorded, in local time, as the page will read it.

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "diagnostics/key_capture.hpp"
#include "env_guard.hpp"
#include "platform/linux/posix_process_launcher.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "support/x_tools.hpp"
#include "support/xvfb.hpp"

namespace dikto::diagnostics {
namespace {

KeyboardHookFactory x11_hooks(std::string display) {
  return [display]() -> std::unique_ptr<platform::KeyboardHook> {
    auto keyboard = platform::x11::X11Keyboard::open(display);
    return keyboard ? (*keyboard)->make_hook() : nullptr;
  };
}

// The probe's handle is the number of the hook's own connection; without a
// display it fails at the first step with code 1.
TEST(X11HookProbe, HandleOrNoDisplay) {
  const auto absent = probe_keyboard_hook(x11_hooks(":4095"));
  EXPECT_FALSE(absent.success);
  EXPECT_EQ(absent.error_message, "GetModuleHandleW failed (error 1)");

  auto xvfb = dikto::testing::Xvfb::start();
  if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
  const auto probe = probe_keyboard_hook(x11_hooks(xvfb->display()));
  ASSERT_TRUE(probe.success) << probe.error_message;
  EXPECT_EQ(probe.hook_handle.rfind("0x", 0), 0u);
  EXPECT_GT(std::stoul(probe.hook_handle.substr(2), nullptr, 16), 2ul) << "a descriptor of its own";
}

TEST(X11KeyCapture, AnXTestKeyInLocalTime) {
  if (!dikto::testing::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  auto xvfb = dikto::testing::Xvfb::start();
  if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
  struct ZoneBack {
    ~ZoneBack() { ::tzset(); }  // after the guard below has put TZ back
  } zone_back;
  testing::EnvGuard env;
  env.set("TZ", "Asia/Kolkata");
  ::tzset();

  const std::string display = xvfb->display();
  CaptureServices services;
  services.make_hook = x11_hooks(display);
  services.wait = [&](std::chrono::seconds window) {
    const auto end = std::chrono::steady_clock::now() + window;
    auto sent = dikto::testing::run_x_tool(display, {"xdotool", "key", "a"});
    EXPECT_TRUE(sent) << sent.error();
    std::this_thread::sleep_until(end);
  };
  auto events = capture_keys(services, 1);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].event_type, "KeyDown");
  EXPECT_EQ((*events)[1].event_type, "KeyUp");
  for (const auto& e : *events) {
    EXPECT_EQ(e.key, "KeyA");
    auto launcher = platform::linux_backend::make_posix_process_launcher();
    auto read = launcher->run_to_end(
        {.program = "python3",
         .args = {"-c", "import sys, datetime; print(datetime.datetime.fromisoformat(sys.argv[1]).utcoffset())",
                  e.timestamp}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->out, "5:30:00\n") << e.timestamp << read->err;
  }
}

}  // namespace
}  // namespace dikto::diagnostics
