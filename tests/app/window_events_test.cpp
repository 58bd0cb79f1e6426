// The shell's entry points: window events, second starts, deep-link events,
// the autostart entry and the exit.

#include "app/window_events.hpp"

#include <gtest/gtest.h>

#include "sim_app.hpp"

namespace dikto::app {
namespace {

using testing::eventually;
using testing::SimApp;

// Each close must be intercepted: main still exists but is hidden, and it is shown again so the
// second close also starts from a visible window. Two closes in one SimApp must still yield
// exactly one notice.
TEST(WindowEvents, ClosingMainHidesItAndShowsTheNoticeOncePerProcess) {
  for (int run = 0; run < 2; ++run) {  // a new run shows the notice again
    SCOPED_TRACE(run);
    SimApp sim;
    ASSERT_EQ(sim.start(), Status(ok()));
    for (int close = 0; close < 2; ++close) {
      sim.app->send_window_event("main", platform::CloseRequested{});
      sim.app->run_pending();
      ASSERT_NE(sim.app->window("main"), nullptr);
      EXPECT_FALSE(sim.app->window("main")->is_visible());
      ASSERT_TRUE(sim.app->window("main")->show().has_value());
    }
    // The first notice is awaited because it can arrive later than run_pending returns. The 50 ms
    // pause gives a second, duplicate notice time to appear before the count is checked against 1.
    ASSERT_TRUE(eventually([&] { return !sim.notifier->shown().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sim.notifier->shown().size(), 1u);
    EXPECT_EQ(sim.notifier->shown()[0].title, "Dikto");
    EXPECT_EQ(sim.notifier->shown()[0].body, kCloseToTrayNotice);
    // Hiding main on close must not turn into a request to leave the run.
    EXPECT_EQ(sim.app->exit_requested(), std::nullopt);
  }
}

// The close sent from inside the setup hook is only queued. run_pending handles it after the
// explicit show below, so main ends up hidden, and this early close produces no notice.
TEST(WindowEvents, ACloseBeforeTheSetUpHidesWithoutNotice) {
  SimApp sim;
  platform::AppBuilder builder = app_builder(sim.services);
  builder.setup([](platform::WindowHost& app) {
    app.send_window_event("main", platform::CloseRequested{});
    return ok();
  });
  // The app is built here from SimApp's services, not through sim.start(), so that the custom
  // setup hook above is the one installed.
  auto app = builder.build(build_app_context().value(), sim.services.host);
  ASSERT_TRUE(app.has_value());
  ASSERT_TRUE((*app)->start().has_value());
  ASSERT_TRUE((*app)->window("main")->show().has_value());
  (*app)->run_pending();
  ASSERT_NE((*app)->window("main"), nullptr);
  EXPECT_FALSE((*app)->window("main")->is_visible());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(sim.notifier->shown().empty());
}

// Scale changes go to both windows, but only main gets its minimum size set back to kMainMinSize.
// A close request on the overlay is passed through, so the overlay is destroyed, and it raises no
// notice.
TEST(WindowEvents, TheOverlayIsLeftToTheFrameworkAndAScaleChangeRestoresMainsMinimum) {
  SimApp sim;
  ASSERT_EQ(sim.start(), Status(ok()));
  sim.app->send_window_event("overlay", platform::ScaleFactorChanged{1.5, {}});
  sim.app->send_window_event("main", platform::ScaleFactorChanged{1.5, {}});
  sim.app->send_window_event("overlay", platform::CloseRequested{});
  sim.app->run_pending();
  EXPECT_EQ(sim.app->window("main")->min_size(), kMainMinSize);
  EXPECT_EQ(sim.app->window("overlay"), nullptr);  // not intercepted: closed
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(sim.notifier->shown().empty());
}

TEST(WindowEvents, AnExitRequestEndsTheRunWithCodeZero) {
  SimApp sim;
  sim.build();
  sim.services.startup.trace = nullptr;
  std::thread quit([&sim] {
    ASSERT_TRUE(eventually([&sim] { return sim.state() != nullptr; }));
    sim.app->request_exit(0);  // the tray's Quit and quit_app
  });
  EXPECT_EQ(sim.app->run(), Result<int>(0));
  quit.join();
}

TEST(SecondInstance, SignInLinksGoToTheSignInThenMainIsShownSizedAndFocused) {
  SimApp sim;
  ASSERT_EQ(sim.start(), Status(ok()));
  auto main = sim.app->window("main");
  ASSERT_TRUE(main->hide().has_value());
  sim.single_instance->second_start(
      {{"/usr/bin/dikto", "dikto://auth?code=one", "notes.txt", "dikto://login?code=x", "dikto://auth?code=two"},
       "/home/ann"});
  sim.app->run_pending();
  EXPECT_EQ(sim.sign_in->links(), (std::vector<std::string>{"dikto://auth?code=one", "dikto://auth?code=two"}));
  EXPECT_TRUE(main->is_visible() && main->is_focused());
  EXPECT_EQ(main->min_size(), kMainMinSize);

  // With show and focus both failing, each failure is logged under its own message. An argument
  // list with no links adds nothing to sign-in.
  main->fail_on(platform::WindowRequest::Show, "gone");
  main->fail_on(platform::WindowRequest::SetFocus, "refused");
  sim.single_instance->second_start({{"/usr/bin/dikto"}, "/"});
  sim.app->run_pending();
  EXPECT_TRUE(sim.logs.contains("Single-instance: failed to show main window: gone"));
  EXPECT_TRUE(sim.logs.contains("Single-instance: failed to focus main window: refused"));
  EXPECT_EQ(sim.sign_in->links().size(), 2u);
}

// When another instance already runs, the arguments are handed to it along with the working
// directory "/". run returns 0 without running setup, and only the single-instance plugin is
// registered.
TEST(SecondInstance, AStartWhileAnotherRunsHandsOverAndEndsWithZero) {
  SimApp sim;
  sim.single_instance->another_running();
  sim.services.host.args = {"/usr/bin/dikto", "dikto://auth?code=1"};
  EXPECT_EQ(sim.build().run(), Result<int>(0));
  EXPECT_EQ(sim.single_instance->handed_over(),
            (std::vector<platform::SecondStart>{{{"/usr/bin/dikto", "dikto://auth?code=1"}, "/"}}));
  EXPECT_TRUE(sim.trace.empty());  // no set-up
  EXPECT_EQ(sim.app->plugins(), std::vector<std::string>{"single-instance"});
}

// The first start's links are announced as a JSON array of texts, whatever
// bytes the command line held.
TEST(DeepLinkEvent, TheFirstStartsLinksAreAnnouncedAsText) {
  // The argument "notes\xFF.txt" is not a link and is dropped. The upper-case scheme still counts
  // as a link. Its invalid byte \xE9 becomes U+FFFD, which is the bytes EF BF BD in the expected
  // JSON. The emitted event has no target window.
  SimApp sim;
  sim.services.host.args = {"/usr/bin/dikto", "dikto://auth?code=1", "notes\xFF.txt", "DIKTO://auth?code=caf\xE9"};
  sim.build();
  EXPECT_EQ(sim.pages->events_named(platform::kDeepLinkEvent),
            (std::vector<platform::EmittedEvent>{
                {std::nullopt, std::string(platform::kDeepLinkEvent),
                 "[\"dikto://auth?code=1\",\"DIKTO://auth?code=caf\xEF\xBF\xBD\"]"}}));
}

TEST(DeepLinkEvent, EverySignInLinkOfAValidPayloadInOrder) {
  struct Case {
    const char* name;
    const char* payload;
    std::vector<std::string> handed;
  };
  const std::vector<Case> cases = {
      {"two links",
       R"(["dikto://auth?code=a", "dikto://auth?code=b"])",
       {"dikto://auth?code=a", "dikto://auth?code=b"}},
      {"other links ignored",
       R"(["https://dikto.io", "dikto://auth?code=c", "dikto://auth?x=1"])",
       {"dikto://auth?code=c"}},
      {"read as a browser reads them",
       R"([" dikto://auth?code=%zz ", "dikto://auth?code=50%"])",
       {" dikto://auth?code=%zz ", "dikto://auth?code=50%"}},
      {"empty array", "[]", {}},
      {"not JSON", "dikto://auth?code=a", {}},
      {"not an array", R"({"url":"dikto://auth?code=a"})", {}},
      {"an element not a string", R"(["dikto://auth?code=a", 3])", {}},
      {"an element not a URL", R"(["dikto://auth?code=a", "not a url"])", {}},
  };
  SimApp sim;
  ASSERT_EQ(sim.start(), Status(ok()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sign-in keeps every link handed to it across cases, so only the tail added by this payload
    // is compared with c.handed.
    auto before = sim.sign_in->links();
    sim.logs.clear();
    on_deep_link_event(*sim.app, c.payload);
    auto after = sim.sign_in->links();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
              c.handed);
    EXPECT_TRUE(sim.logs.lines().empty());
  }
}

// A request goes out on every call, even when the value repeats. The last call shows that a
// failing request is logged with its error text.
TEST(Autostart, EveryCallWritesOrRemovesTheEntry) {
  SimApp sim;
  sim.build();
  for (bool enabled : {true, true, false, false}) sync_autostart(*sim.app, enabled);
  EXPECT_EQ(sim.autostart->requests(), (std::vector<std::string>{"enable", "enable", "disable", "disable"}));
  EXPECT_TRUE(sim.logs.contains("Autostart enabled."));
  EXPECT_TRUE(sim.logs.contains("Autostart disabled."));
  sim.autostart->fail_with("disk full");
  sync_autostart(*sim.app, true);
  EXPECT_TRUE(sim.logs.contains("Failed to sync autostart: disk full"));
}

}  // namespace
}  // namespace dikto::app
