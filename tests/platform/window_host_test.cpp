// The framework stand-in: plugins in order, windows and their events, events
// to pages and listeners, managed state, the loop's exit and restart.

#include "platform/window_host.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/sim_event_sink.hpp"

namespace dikto::platform {
namespace {

// Two windows, labelled main then overlay in that order; the tests compare window_labels() against
// this order.
AppContext two_windows() { return minimal_context("io.dikto.test", {"main", "overlay"}); }

// pages is the sink that receives emitted events, and null gives the host none. Every host these
// tests build runs with one worker thread.
HostServices services_with(std::shared_ptr<EventSink> pages = nullptr) {
  HostServices s;
  s.pages = std::move(pages);
  s.worker_threads = 1;
  return s;
}

TEST(WindowHost, PluginsStartInOrderAndAnExitDuringTheBuildStopsTheRest) {
  std::vector<std::string> ran;
  // Each plugin records its name when its init runs. With exits set, it also calls request_exit(0)
  // from inside the build.
  auto plugin = [&ran](std::string name, bool exits = false) {
    return Plugin{name, [&ran, name, exits](WindowHost& app) {
                    ran.push_back(name);
                    if (exits) app.request_exit(0);
                    return ok();
                  }};
  };
  AppBuilder normal;
  normal.plugin(plugin("a")).plugin(plugin("b")).plugin(plugin("c"));
  // build runs each plugin's init in the order added, so ran already holds a, b and c before run
  // is ever called.
  auto app = normal.build(two_windows(), services_with());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ((*app)->plugins(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));

  ran.clear();
  bool set_up = false;
  AppBuilder second;
  // Plugin a asks to exit while the build is still running plugins, so b's init never runs and the
  // setup hook is not called either.
  second.plugin(plugin("a", /*exits=*/true)).plugin(plugin("b")).setup([&set_up](WindowHost&) {
    set_up = true;
    return ok();
  });
  auto handed_over = second.build(two_windows(), services_with());
  ASSERT_TRUE(handed_over.has_value());
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
  // A host whose exit was requested during the build still builds. Its run returns that exit code
  // at once, without calling setup or creating any window.
  EXPECT_EQ((*handed_over)->run(), Result<int>(0));
  EXPECT_FALSE(set_up);
  EXPECT_TRUE((*handed_over)->window_labels().empty());

  AppBuilder failing;
  // A plugin that returns a failure makes build itself fail, with the plugin's name and its
  // message joined into one error.
  failing.plugin({"broken", [](WindowHost&) { return Status(fail("no service")); }});
  auto broken = failing.build(two_windows(), services_with());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "failed to initialise plugin broken: no service");
}

TEST(WindowHost, RunCreatesHiddenWindowsCallsSetUpAndEndsWithTheRequestedCode) {
  std::thread::id setup_thread;
  std::thread::id task_thread;
  std::thread other;
  AppBuilder builder;
  builder.setup([&](WindowHost& app) {
    setup_thread = std::this_thread::get_id();
    EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "overlay"}));
    EXPECT_FALSE(app.window("main")->is_visible());
    // The task is posted from a thread other than the one in run. It still runs on run's thread,
    // and its request_exit(0) is what ends run.
    other = std::thread([&app, &task_thread] {
      app.post([&app, &task_thread] {
        task_thread = std::this_thread::get_id();
        app.request_exit(0);
      });
    });
    return ok();
  });
  auto app = builder.build(two_windows(), services_with());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ((*app)->run(), Result<int>(0));
  // The thread is joined only after run returns; a std::thread still joinable when destroyed would
  // end the process.
  other.join();
  EXPECT_EQ(setup_thread, std::this_thread::get_id());
  EXPECT_EQ(task_thread, std::this_thread::get_id());

  AppBuilder failing;
  // A failing setup hook does not fail the build. The failure becomes run's error, prefixed with
  // "Failed to setup app: ".
  failing.setup([](WindowHost&) { return Status(fail("settings unreadable")); });
  auto refused = failing.build(two_windows(), services_with());
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)->run(), Result<int>(std::unexpected("Failed to setup app: settings unreadable")));
}

// Each window as its record describes it; a record that says not to create
// its window at start gives none.
TEST(WindowHost, StartCreatesTheWindowsTheirRecordsDescribe) {
  AppContext context = two_windows();
  WindowConfig& main = context.config.windows[0];
  main.width = 1075;
  main.height = 725;
  main.min_width = 1075;
  main.min_height = 725;
  main.center = true;
  // overlay keeps the default sizes but is made unfocusable; main gets a fixed size, a minimum of
  // the same size and centring.
  context.config.windows[1].focusable = false;
  WindowConfig later;
  later.label = "later";
  later.create = false;
  context.config.windows.push_back(later);
  auto app = AppBuilder().build(std::move(context), services_with());
  ASSERT_TRUE(app.has_value());
  // start creates the windows without entering the loop, so the test can inspect them straight
  // away.
  ASSERT_TRUE((*app)->start().has_value());
  EXPECT_EQ((*app)->window_labels(), (std::vector<std::string>{"main", "overlay"}));
  const auto created = (*app)->window("main");
  EXPECT_FALSE(created->is_visible());
  // The inner size is physical and the minimum is logical, yet both equal the configured 1075 by
  // 725 here.
  EXPECT_EQ(created->inner_size(), Result<PhysicalSize>(PhysicalSize{1075, 725}));
  EXPECT_EQ(created->min_size(), (LogicalSize{1075, 725}));
  EXPECT_TRUE(created->is_centered());
  // main's record never set focusable, so it keeps the default of focusable; only overlay's record
  // turned it off.
  EXPECT_TRUE(created->is_focusable());
  EXPECT_FALSE((*app)->window("overlay")->is_focusable());
  // overlay's record set no minimum, so min_size returns none at all rather than a zero size.
  EXPECT_EQ((*app)->window("overlay")->min_size(), std::nullopt);
}

TEST(WindowHost, RestartRunsTheExecutableAgainWithTheSameArguments) {
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> execs;
  HostServices s = services_with();
  s.args = {"/opt/dikto/dikto", "--flag"};
  // Replacing exec records the call instead of replacing the test process.
  s.exec = [&execs](const std::filesystem::path& exe, const std::vector<std::string>& args) {
    execs.emplace_back(exe, args);
  };
  AppBuilder builder;
  builder.setup([](WindowHost& app) {
    app.request_restart();
    return ok();
  });
  auto app = builder.build(two_windows(), std::move(s));
  ASSERT_TRUE(app.has_value());
  // run ends with code 0 after a restart requested in setup, having called exec exactly once.
  EXPECT_EQ((*app)->run(), Result<int>(0));
  ASSERT_EQ(execs.size(), 1u);
  // The executable is the running binary as /proc/self/exe resolves it, not the first argument.
  // The arguments pass through whole, the first one included.
  EXPECT_EQ(execs[0].first, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(execs[0].second, (std::vector<std::string>{"/opt/dikto/dikto", "--flag"}));
}

TEST(WindowHost, AnUnpreventedCloseDestroysTheWindowAndAPreventedOneKeepsIt) {
  std::vector<std::string> seen;
  AppBuilder builder;
  builder.on_window_event([&seen](WindowHost&, Window& window, WindowEvent& event) {
    seen.push_back(window.label());
    // The handler sees each event for an existing window and prevents the close of main only.
    if (auto* close = std::get_if<CloseRequested>(&event); close && window.label() == "main") close->prevent_close();
  });
  auto app = builder.build(two_windows(), services_with());
  ASSERT_TRUE(app.has_value());
  WindowHost& host = **app;
  ASSERT_TRUE(host.start().has_value());
  // send_window_event only queues the event; nothing reaches the handler until run_pending
  // processes the queue.
  host.send_window_event("main", CloseRequested{});
  host.send_window_event("overlay", CloseRequested{});
  // An event for a label with no window is dropped before the handler, so seen never holds
  // nowhere.
  host.send_window_event("nowhere", CloseRequested{});
  host.run_pending();
  EXPECT_EQ(seen, (std::vector<std::string>{"main", "overlay"}));
  EXPECT_NE(host.window("main"), nullptr);
  // overlay's close was not prevented, so its window is gone and the lookup returns null.
  EXPECT_EQ(host.window("overlay"), nullptr);
}

TEST(WindowHost, EventsReachThePagesAndTheListenersOfTheirName) {
  auto pages = std::make_shared<SimEventSink>();
  auto app = AppBuilder().build(two_windows(), services_with(pages));
  ASSERT_TRUE(app.has_value());
  std::vector<std::string> heard;
  (*app)->listen("deep-link://new-url", [&heard](std::string_view payload) { heard.emplace_back(payload); });
  // emit delivers to the listeners of that exact name and to the pages, with no target window.
  // settings_updated has no listener, so it reaches only the pages.
  ASSERT_TRUE((*app)->emit("deep-link://new-url", R"(["dikto://a"])").has_value());
  ASSERT_TRUE((*app)->emit("settings_updated", "{}").has_value());
  // emit_to passes its window label on to the pages, where a plain emit passes none. The listener,
  // being of another name, hears neither of the last two events.
  ASSERT_TRUE((*app)->emit_to("overlay", "overlay-state", "{}").has_value());
  EXPECT_EQ(heard, std::vector<std::string>{R"(["dikto://a"])"});
  EXPECT_EQ(pages->events(), (std::vector<EmittedEvent>{{std::nullopt, "deep-link://new-url", R"(["dikto://a"])"},
                                                        {std::nullopt, "settings_updated", "{}"},
                                                        {"overlay", "overlay-state", "{}"}}));
}

TEST(WindowHost, ManagedStateHoldsOneValuePerType) {
  auto app = AppBuilder().build(two_windows(), services_with());
  ASSERT_TRUE(app.has_value());
  // Nothing is managed at first, so try_state gives null instead of failing.
  EXPECT_EQ((*app)->try_state<int>(), nullptr);
  auto first = std::make_shared<int>(1);
  EXPECT_TRUE((*app)->manage(first));
  // A second value of a type already managed is refused and the first one stays, so state<int>
  // still returns the same pointer.
  EXPECT_FALSE((*app)->manage(std::make_shared<int>(2)));
  EXPECT_EQ((*app)->state<int>(), first);
  EXPECT_EQ((*app)->try_state<double>(), nullptr);
}

TEST(Window, ScriptedFailuresLeaveTheRecordUnchanged) {
  Window w("main", false);
  // While a Show failure is scripted, show returns that message as its error and the window stays
  // hidden.
  w.fail_on(WindowRequest::Show, "window is gone");
  EXPECT_EQ(w.show(), Status(std::unexpected("window is gone")));
  EXPECT_FALSE(w.is_visible());
  w.fail_on(WindowRequest::Show, std::nullopt);
  ASSERT_TRUE(w.show().has_value());
  ASSERT_TRUE(w.set_focus().has_value());
  EXPECT_TRUE(w.is_visible() && w.is_focused());
  // hide clears focus as well as visibility.
  ASSERT_TRUE(w.hide().has_value());
  EXPECT_FALSE(w.is_visible() || w.is_focused());
}

}  // namespace
}  // namespace dikto::platform
