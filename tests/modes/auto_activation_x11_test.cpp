// Mode auto-activation on a real X desktop: a private X server with a window
// manager and two terminal windows that the user brings to the front.

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async/runtime.hpp"
#include "modes/auto_activation_task.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "state/app_state.hpp"
#include "state/test_app.hpp"
#include "support/x_tools.hpp"
#include "support/xvfb.hpp"

namespace dikto::modes {
namespace {

using dikto::testing::have_program;
using dikto::testing::run_x_tool;
using dikto::testing::start_x_client;

// Processes this test started, ended when it ends.
struct Started {
  // Processes are stored in start order: the window manager, then the two terminals. Because
  // `started` is declared after `server`, it is destroyed first, so every client is killed with
  // SIGKILL and waited on before the private X server goes away.
  std::vector<pid_t> pids;
  ~Started() {
    for (pid_t pid : pids) {
      kill(pid, SIGKILL);
      (void)dikto::testing::wait_for_exit(pid, 2000);
    }
  }
};

// The first window matches no rule and leaves the default mode, the second matches a title rule
// and switches to coding, and going back to the first restores the default.
TEST(AutoActivationOnX11, TitleRuleAndReturnFollowTheActiveWindow) {
  // A missing tool makes the test skip rather than fail.
  for (const char* program : {"openbox", "xterm", "xdotool"}) {
    if (!have_program(program)) GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
  }
  auto server = dikto::testing::Xvfb::start();
  if (!server) GTEST_SKIP() << "No private X server for this test: " << server.error();
  const std::string display = server->display();
  Started started;
  // Each pid is stored as soon as its process starts, so an early return from a later ASSERT still
  // leaves it to be killed.
  auto wm = start_x_client(display, {"openbox", "--sm-disable"});
  if (!wm) GTEST_SKIP() << "openbox cannot start: " << wm.error();
  started.pids.push_back(*wm);
  for (const char* title : {"dikto-first", "dikto-second"}) {
    // `-T` sets the window title that the rule and xdotool match on, and `sleep 60` keeps each
    // terminal window open for the whole test.
    auto term = start_x_client(display, {"xterm", "-T", title, "-e", "sleep", "60"});
    ASSERT_TRUE(term) << term.error();
    started.pids.push_back(*term);
  }

  auto keyboard = platform::x11::X11Keyboard::open(display);
  ASSERT_TRUE(keyboard) << keyboard.error();
  // The state takes its foreground source from this display, so passes see the private server's
  // windows and not the desktop the test runs on.
  auto foreground = (*keyboard)->foreground();
  ASSERT_TRUE(foreground) << foreground.error();

  state::testing::TestApp t;
  t.state->foreground = *foreground;
  {
    // The config lock is held only inside this block and is released at the brace, before any pass
    // below takes it again.
    auto store = t.state->config->lock_blocking();
    store->config.dictation_enabled = true;
    auto coding = std::ranges::find(store->config.modes, "coding", &config::DictationMode::id);
    ASSERT_NE(coding, store->config.modes.end());
    // The pattern is anchored at both ends and typed as a window title, so only the window titled
    // exactly dikto-second matches it.
    coding->auto_activate_rules = {{.app_pattern = "^dikto-second$", .pattern_type = config::PatternType::WindowTitle}};
  }
  auto services = std::make_shared<AutoActivationServices>();
  // Fixed stubs keep the readiness checks out of the result: every voice reports ready and no
  // local model does.
  services->voice_ready = [](const config::AppConfig&, const config::DictationMode&) { return true; };
  services->local_model_ready = [] { return false; };
  // The same pass serves every activation below, so whatever it keeps between runs carries through
  // the sequence.
  AutoActivationPass pass(services);

  // Brings the titled window to the front, then runs passes until the
  // active mode is `want` (the window manager answers in its own time).
  auto activate_until = [&](const std::string& title, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string active;
    while (std::chrono::steady_clock::now() < deadline) {
      (void)run_x_tool(display, {"xdotool", "search", "--name", "^" + title + "$", "windowactivate"});
      // The test thread blocks until the pass has finished on the runtime.
      t.app->runtime().spawn_future(pass.run(*t.state)).get();
      active = t.state->config->lock_blocking()->config.active_mode_id;
      // When the ten-second deadline passes, the last mode seen is returned, so a failing EXPECT
      // shows what was active.
      if (active == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return active;
  };

  // No switch event is expected here, because the count checked below is one.
  EXPECT_EQ(activate_until("dikto-first", "default"), "default");
  EXPECT_EQ(activate_until("dikto-second", "coding"), "coding");
  EXPECT_TRUE(t.state->auto_activate_active->load());
  const auto switched = t.pages->events_named("auto-activate-switched");
  ASSERT_EQ(switched.size(), 1U);
  // The event names the application, xterm, and not the window title that matched. is_restore is
  // false because this is a switch into the rule's mode.
  EXPECT_EQ(switched[0].payload, R"({"mode_name":"Coding","triggered_by_app":"xterm","is_restore":false})");

  // Returning to the unmatched window restores the default mode, clears the active flag and emits
  // a second event.
  EXPECT_EQ(activate_until("dikto-first", "default"), "default");
  EXPECT_FALSE(t.state->auto_activate_active->load());
  EXPECT_EQ(t.pages->events_named("auto-activate-switched").size(), 2U);
}

}  // namespace
}  // namespace dikto::modes
