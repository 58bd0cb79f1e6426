// The overlay page's commands: the caller check, sizes and the menu, the
// state the page loads with, liveness reports, the fix request handed to the
// main window, the dismissed voice-command notch and the timed message log.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/harness.hpp"
#include "commands/overlay_cmds.hpp"
#include "core/files.hpp"
#include "overlay/message_log.hpp"
#include "overlay/overlay_core.hpp"
#include "platform/sim/sim_window_messages.hpp"
#include "state/quiet_overlay.hpp"

namespace dikto::commands {
namespace {

using namespace testing;
using state::OverlaySize;

// Marks a call as coming from the overlay window; the liveness commands refuse any call without
// it.
const CallOptions kFromOverlay{.window = "overlay"};

// The overlay calls the commands make, in order: "resize Full", "show",
// "cancel peek", "ignore true", "reset".
class CallsOverlay final : public state::testing::NotedOverlay {
 public:
  // Records the request and, when show_error is set, fails with that text so tests can check that
  // the command hands the error back.
  Status show_overlay_inner(bool force) override {
    note(force ? "show forced" : "show");
    return show_error ? Status(fail(*show_error)) : Status{};
  }
  Status resize_overlay(OverlaySize size) override {
    // Indexed by the enum's integer value, so this order has to match the order of OverlaySize's
    // members.
    const char* names[] = {"Dormant", "Mini", "Full"};
    note(std::string("resize ") + names[static_cast<int>(size)]);
    return resize_error ? Status(fail(*resize_error)) : Status{};
  }
  void cancel_idle_peek() override { note("cancel peek"); }
  void apply_cursor_ignore(bool ignore) override { note(ignore ? "ignore true" : "ignore false"); }

  // Unset means the matching call succeeds; once set, its text becomes that call's failure.
  std::optional<std::string> show_error;
  std::optional<std::string> resize_error;
};

class OverlayCommands : public ::testing::Test {
 protected:
  // Installing the recording overlay routes every overlay call the commands make into take().
  OverlayCommands() { h.t.state->overlay.install(overlay); }
  // The message log is stopped through a free function with no handle, so it is stopped here to
  // keep a log started by one test from running into the next.
  ~OverlayCommands() override { overlay::stop_message_log(); }

  using Calls = std::vector<std::string>;
  state::AppState& s() { return *h.t.state; }
  // Edits the live config in place while holding its lock.
  void settings(const std::function<void(config::AppConfig&)>& edit) { edit(s().config->lock_blocking()->config); }
  platform::Window& window(std::string_view label) { return *h.t.app->window(label); }
  // run_pending processes the queued close, so the window is gone before the next call.
  void close(std::string_view label) {
    h.t.app->send_window_event(label, platform::CloseRequested{});
    h.t.app->run_pending();
  }

  Harness h;
  std::shared_ptr<CallsOverlay> overlay = std::make_shared<CallsOverlay>();
};

TEST_F(OverlayCommands, OnlyTheOverlayPageMayReportItsLiveness) {
  // None of these calls carries the overlay window option, so each is refused and none of the
  // state checked below changes.
  for (const char* command : {"overlay_heartbeat", "overlay_frontend_ready", "report_overlay_visual_metrics"}) {
    EXPECT_EQ(h.call(command, R"({"pillPresent":false,"devicePixelRatio":2})"),
              error(std::string(command) + " is only valid from the overlay webview"));
  }
  EXPECT_FALSE(s().last_heartbeat_at->value.has_value());
  EXPECT_FALSE(s().pill_presence_at->value.has_value());
  EXPECT_FALSE(s().overlay_frontend_ready->load());
  EXPECT_EQ(overlay->take(), Calls{});
}

TEST_F(OverlayCommands, HeartbeatsKeepTheFirstReportOfAMissingPill) {
  // Virtual time starting at 1000 ms; the three heartbeats land at 1000, 1500 and 2000.
  auto time = std::make_shared<async::VirtualTime>(1000);
  s().overlay_waits = time;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(h.call("overlay_heartbeat", R"({"pillPresent":false})", kFromOverlay), ok("null"));
    time->advance(500);
  }
  // pill_presence_at keeps the first missing-pill time, 1000, while last_heartbeat_at follows each
  // beat up to 2000.
  EXPECT_EQ(s().pill_presence_at->value, 1000U);
  EXPECT_EQ(s().last_heartbeat_at->value, 2000U);
  // A heartbeat without pillPresent leaves the missing-pill time as it was; only the beat time
  // moves on to 2500.
  EXPECT_EQ(h.call("overlay_heartbeat", "{}", kFromOverlay), ok("null"));
  EXPECT_EQ(s().pill_presence_at->value, 1000U);
  EXPECT_EQ(s().last_heartbeat_at->value, 2500U);
  // Reporting the pill present clears the missing-pill time.
  EXPECT_EQ(h.call("overlay_heartbeat", R"({"pillPresent":true})", kFromOverlay), ok("null"));
  EXPECT_FALSE(s().pill_presence_at->value.has_value());
}

TEST_F(OverlayCommands, VisualMetricsOfTheCallingWindow) {
  // The caller's window gets scale 2, so the reply has to reflect the calling window.
  window("overlay").set_scale_factor(2.0);
  const auto reply = h.call("report_overlay_visual_metrics", R"({"devicePixelRatio":2})", kFromOverlay);
  ASSERT_TRUE(reply.ok) << reply.json;
  // ordered_json keeps the reply's key order, which the next check compares in full.
  const auto metrics = nlohmann::ordered_json::parse(reply.json);
  std::vector<std::string> keys;
  for (const auto& item : metrics.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"overlayScale", "monitorScale", "layoutScale", "innerWidth", "innerHeight",
                                            "canvasWidth", "canvasHeight", "gdkBackend", "pageZoomApplied"}));
  EXPECT_EQ(metrics["overlayScale"], 2.0);
  EXPECT_EQ(metrics["canvasWidth"], 408.0);
  EXPECT_EQ(metrics["canvasHeight"], 208.0);
  EXPECT_EQ(h.call("report_overlay_visual_metrics", "{}", kFromOverlay),
            error("invalid args `devicePixelRatio` for command `report_overlay_visual_metrics`: command "
                  "report_overlay_visual_metrics missing required key devicePixelRatio"));
}

TEST_F(OverlayCommands, SizesByTheirWholeNames) {
  // Names must match exactly; forceCanvas may be absent, true or null.
  EXPECT_EQ(h.call("resize_overlay_to", R"({"size":"Full"})"), ok("null"));
  EXPECT_EQ(h.call("resize_overlay_to", R"({"size":"Mini","forceCanvas":true})"), ok("null"));
  EXPECT_EQ(h.call("resize_overlay_to", R"({"size":"Dormant","forceCanvas":null})"), ok("null"));
  EXPECT_EQ(overlay->take(), (Calls{"resize Full", "resize Mini", "resize Dormant"}));
  // Lower case and a trailing space are both rejected, and neither reaches the overlay.
  EXPECT_EQ(h.call("resize_overlay_to", R"({"size":"mini"})"), error("Unknown overlay size: mini"));
  EXPECT_EQ(h.call("resize_overlay_to", R"({"size":"Full "})"), error("Unknown overlay size: Full "));
  EXPECT_EQ(h.call("resize_overlay_to", "{}"),
            error("invalid args `size` for command `resize_overlay_to`: command resize_overlay_to missing required "
                  "key size"));
  EXPECT_EQ(overlay->take(), Calls{});
  // The overlay's own failure text is answered unchanged.
  overlay->resize_error = "Overlay window not found";
  EXPECT_EQ(h.call("resize_overlay_to", R"({"size":"Full"})"), error("Overlay window not found"));
}

TEST_F(OverlayCommands, TheMenuResizesOnlyWhenItOpensOrCloses) {
  // The stored size is Mini, so every resize the menu causes is recorded as resize Mini.
  s().overlay_size->store(static_cast<std::uint8_t>(OverlaySize::Mini));
  const std::string prefix = "invalid args `rect` for command `set_overlay_menu_open`: ";
  // The cases run in order against one shared menu state: the first opens it, the second opens it
  // again without a resize, the third closes it and the fourth reopens it; the three malformed
  // payloads fail before any resize.
  const struct {
    const char* payload;
    std::string answer;  // "null" or the error
    Calls calls;
  } cases[] = {
      {R"({"open":true})", "null", {"resize Mini"}},
      {R"({"open":true,"rect":null})", "null", {}},
      {R"({"open":false,"rect":{"x":1,"y":2.5,"width":300,"height":40}})", "null", {"resize Mini"}},
      {R"({"open":true,"rect":[1,2.5,300,40]})", "null", {"resize Mini"}},
      {R"({"open":false,"rect":"1,2.5,300,40"})", prefix + R"(invalid type: string "1,2.5,300,40", expected struct OverlayMenuShapeRect)", {}},
      {R"({"open":false,"rect":[1,2.5,300]})",
       prefix + "invalid length 3, expected struct OverlayMenuShapeRect with 4 elements", {}},
      {R"({"rect":[1,2.5,300,40]})",
       "invalid args `open` for command `set_overlay_menu_open`: command set_overlay_menu_open missing required key "
       "open",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // A rect may be null, an object or a four-number array; a string or a three-element array
    // fails to parse.
    EXPECT_EQ(h.call("set_overlay_menu_open", c.payload), c.answer == "null" ? ok("null") : error(c.answer));
    EXPECT_EQ(overlay->take(), c.calls);
  }
  // The fourth case was the last one to succeed, so the menu is left open.
  EXPECT_TRUE(s().overlay_menu_open->load());
  // A failed resize answers its error; the menu stays closed all the same.
  overlay->resize_error = "Overlay window not found";
  EXPECT_EQ(h.call("set_overlay_menu_open", R"({"open":false})"), error("Overlay window not found"));
  EXPECT_FALSE(s().overlay_menu_open->load());
}

TEST_F(OverlayCommands, ShowHideAndClickThrough) {
  // show_overlay_window goes through the overlay's show, whose error comes back to the caller.
  overlay->show_error = "show refused";
  EXPECT_EQ(h.call("show_overlay_window"), error("show refused"));
  // The window is shown directly so the hide below has something to hide.
  ASSERT_TRUE(window("overlay").show().has_value());
  EXPECT_EQ(h.call("hide_overlay_window"), ok("null"));
  EXPECT_FALSE(window("overlay").is_visible());
  window("overlay").fail_on(platform::WindowRequest::Hide, "hide refused");
  EXPECT_EQ(h.call("hide_overlay_window"), error("hide refused"));
  EXPECT_EQ(h.call("set_overlay_cursor_ignore", R"({"ignore":true})"), ok("null"));
  // Each hide cancelled the idle peek, the refused one included.
  EXPECT_EQ(overlay->take(), (Calls{"show", "cancel peek", "cancel peek", "ignore true"}));

  close("overlay");
  // Once the window is closed, the hide answers that it is missing, and across these two calls
  // only one cancel peek and no ignore false are recorded.
  EXPECT_EQ(h.call("hide_overlay_window"), error("Overlay window not found"));
  EXPECT_EQ(h.call("set_overlay_cursor_ignore", R"({"ignore":false})"), ok("null"));
  EXPECT_EQ(overlay->take(), Calls{"cancel peek"});
}

TEST_F(OverlayCommands, TheReadyPageIsShownOnce) {
  // The second report shows nothing because the page is already marked ready.
  EXPECT_EQ(h.call("overlay_frontend_ready", "{}", kFromOverlay), ok("null"));
  EXPECT_EQ(h.call("overlay_frontend_ready", "{}", kFromOverlay), ok("null"));
  EXPECT_EQ(overlay->take(), Calls{"show"});
  EXPECT_TRUE(s().overlay_frontend_ready->load());

  // After the start-up's fallback marked the page ready, a late report shows nothing.
  Harness late;
  auto late_overlay = std::make_shared<CallsOverlay>();
  late.t.state->overlay.install(late_overlay);
  // The ready flag set beforehand stands for the start-up's fallback having run.
  late.t.state->overlay_frontend_ready->store(true);
  EXPECT_EQ(late.call("overlay_frontend_ready", "{}", kFromOverlay), ok("null"));
  EXPECT_EQ(late_overlay->take(), Calls{});

  // A failed show is answered; the page stays ready.
  Harness failing;
  auto failing_overlay = std::make_shared<CallsOverlay>();
  failing_overlay->show_error = "Overlay window not found";
  failing.t.state->overlay.install(failing_overlay);
  // The flag is set even though the show failed, so, as in the late case above, a repeated report
  // would not show again.
  EXPECT_EQ(failing.call("overlay_frontend_ready", "{}", kFromOverlay), error("Overlay window not found"));
  EXPECT_TRUE(failing.t.state->overlay_frontend_ready->load());
}

TEST_F(OverlayCommands, TheInitialStateFollowsOnboardingTheStoredStateAndTheLock) {
  // Stores the last overlay state under its own mutex, where the command reads it.
  const auto remember = [&](state::OverlayState st) {
    std::lock_guard lock(s().last_overlay_state->mu);
    s().last_overlay_state->value = std::move(st);
  };
  const std::string hidden = R"({"kind":"Hidden"})";
  remember(state::overlay_state::Recording{});
  s().overlay_frontend_ready->store(true);
  settings([](config::AppConfig& c) {
    c.onboarding_complete = false;
    c.dictation_enabled = true;
    c.overlay_idle_behavior = config::OverlayIdleBehavior::Visible;
  });
  // Incomplete onboarding outweighs the stored Recording: the answer is Hidden and the overlay is
  // not shown.
  EXPECT_EQ(h.call("get_overlay_initial_state"), ok(hidden));
  EXPECT_EQ(overlay->take(), Calls{});

  settings([](config::AppConfig& c) { c.onboarding_complete = true; });
  // With onboarding done, the stored Recording comes back and the overlay is shown.
  const auto recording = h.call("get_overlay_initial_state");
  ASSERT_TRUE(recording.ok) << recording.json;
  EXPECT_EQ(nlohmann::json::parse(recording.json)["kind"], "Recording");
  EXPECT_EQ(overlay->take(), Calls{"show"});

  // A stored Hidden gives way to the idle look.
  remember(state::overlay_state::Hidden{});
  settings([](config::AppConfig& c) { c.overlay_idle_behavior = config::OverlayIdleBehavior::HiddenWithPeek; });
  const auto idle = h.call("get_overlay_initial_state");
  ASSERT_TRUE(idle.ok) << idle.json;
  // Only that the idle kind is not Hidden is checked here, not which kind it is.
  EXPECT_NE(nlohmann::json::parse(idle.json)["kind"], "Hidden");
  EXPECT_EQ(overlay->take(), Calls{});  // hidden when idle: not shown

  settings([](config::AppConfig& c) { c.dictation_enabled = false; });
  // With dictation off, the page starts Hidden whatever state is stored.
  EXPECT_EQ(h.call("get_overlay_initial_state"), ok(hidden));

  // Never waits for the settings: held elsewhere, the page starts hidden.
  settings([](config::AppConfig& c) {
    c.dictation_enabled = true;
    c.overlay_idle_behavior = config::OverlayIdleBehavior::Faded;
  });
  remember(state::overlay_state::Recording{});
  {
    // Holding the config lock makes the command answer Hidden at once instead of blocking.
    auto held = s().config->lock_blocking();
    EXPECT_EQ(h.call("get_overlay_initial_state"), ok(hidden));
  }
  EXPECT_EQ(overlay->take(), Calls{});
  std::lock_guard lock(s().last_overlay_state->mu);
  // The hidden answer leaves the stored Recording untouched.
  EXPECT_EQ(state::overlay_state_kind(*s().last_overlay_state->value), "Recording");
}

TEST_F(OverlayCommands, FocusMainWindowBringsBackAWindowClosedToTheTray) {
  EXPECT_FALSE(window("main").is_visible());
  // The main window starts hidden; one call shows it, focuses it and sets its minimum size.
  EXPECT_EQ(h.call("focus_main_window", "{}", kFromOverlay), ok("null"));
  EXPECT_TRUE(window("main").is_visible());
  EXPECT_TRUE(window("main").is_focused());
  EXPECT_EQ(window("main").min_size(), (platform::LogicalSize{1075, 725}));
  // Each step runs whatever the one before answered.
  ASSERT_TRUE(window("main").hide().has_value());
  // Show and SetMinSize are made to fail; the command still answers null.
  window("main").fail_on(platform::WindowRequest::Show, "show refused");
  window("main").fail_on(platform::WindowRequest::SetMinSize, "refused");
  EXPECT_EQ(h.call("focus_main_window"), ok("null"));
  EXPECT_TRUE(window("main").is_focused());
  close("main");
  // With the main window closed, the command still answers null.
  EXPECT_EQ(h.call("focus_main_window"), ok("null"));
}

TEST_F(OverlayCommands, TurningDictationBackOnSavesLikeTheSettingsCommands) {
  settings([](config::AppConfig& c) { c.dictation_enabled = false; });
  // The dictation_off code turns dictation back on and saves instead of sending the fix to the
  // main window.
  EXPECT_EQ(h.call("open_health_fix_in_main", R"({"code":"dictation_off","modeId":"anything"})", kFromOverlay),
            ok("null"));
  // The saved file carries the flag, a dirty sync mark and a settings revision string.
  const auto stored = nlohmann::json::parse(*files::read_file(h.t.dir.path() / "config.json"));
  EXPECT_EQ(stored["dictation_enabled"], true);
  EXPECT_EQ(stored["sync_config_dirty"], true);
  EXPECT_TRUE(stored["sync_settings_rev"].is_string());
  const auto updates = h.t.pages->events_named("settings_updated");
  ASSERT_EQ(updates.size(), 1U);
  // The record as stored (with the build's own flags beside it).
  const auto announced = nlohmann::json::parse(updates[0].payload);
  EXPECT_EQ(announced["dictation_enabled"], true);
  // The announced revision equals the saved one.
  EXPECT_EQ(announced["sync_settings_rev"], stored["sync_settings_rev"]);
  EXPECT_TRUE(h.t.pages->events_named("open-health-fix").empty());
  EXPECT_FALSE(window("main").is_visible());
  // The pill is reset once the save succeeds.
  EXPECT_EQ(overlay->take(), Calls{"reset"});

  // A failed save answers its error, emits nothing and leaves the pill alone.
  settings([](config::AppConfig& c) { c.dictation_enabled = false; });
  // The save goes through a file rename, so refusing every rename makes it fail.
  files::ScopedRenameHook refuse([](const std::filesystem::path&, const std::filesystem::path&) -> Status {
    return fail("Disk full");
  });
  const auto refused = h.call("open_health_fix_in_main", R"({"code":"dictation_off","modeId":"default"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("Disk full"), std::string::npos) << refused.json;
  // Still only the one event from the earlier save.
  EXPECT_EQ(h.t.pages->events_named("settings_updated").size(), 1U);
  // The in-memory config keeps dictation off after the failed save.
  EXPECT_FALSE(s().config->lock_blocking()->config.dictation_enabled);
  EXPECT_EQ(overlay->take(), Calls{});
}

TEST_F(OverlayCommands, OtherFixesGoToTheMainWindow) {
  // Any other code emits open-health-fix with the mode under the key mode_id and shows the main
  // window, without touching settings.
  EXPECT_EQ(h.call("open_health_fix_in_main", R"({"code":"local_model_missing","modeId":"default"})"), ok("null"));
  EXPECT_EQ(h.t.pages->events_named("open-health-fix"),
            (std::vector<platform::EmittedEvent>{
                {std::nullopt, "open-health-fix", R"({"code":"local_model_missing","mode_id":"default"})"}}));
  EXPECT_TRUE(window("main").is_visible());
  EXPECT_TRUE(h.t.pages->events_named("settings_updated").empty());
  EXPECT_EQ(h.call("open_health_fix_in_main", R"({"code":"x"})"),
            error("invalid args `modeId` for command `open_health_fix_in_main`: command open_health_fix_in_main "
                  "missing required key modeId"));
  // Without a main window the event still goes out.
  close("main");
  // Quotes in the code stay escaped in the payload JSON.
  EXPECT_EQ(h.call("open_health_fix_in_main", R"({"code":"\"quoted\"","modeId":""})"), ok("null"));
  EXPECT_EQ(h.t.pages->events_named("open-health-fix").back().payload, R"({"code":"\"quoted\"","mode_id":""})");
}

TEST_F(OverlayCommands, DismissingTheNotchForgetsTheTextWaitingToPaste) {
  // Puts in place every piece the dismiss clears: the open notch, the armed Escape cancel, a
  // review and a pending paste.
  const auto arm = [&] {
    s().command_notch_open->store(true);
    hotkey::set_escape_cancel_armed(true);
    *s().command_review->lock_blocking() =
        state::CommandReview{"builtin-ask-dikto", "Hey Dikto (Ask Anything)", "ask", "An answer", {}, std::nullopt};
    *s().pending_injection->lock_blocking() = state::PendingInjection{1, "An answer", "gedit", "gedit"};
  };
  const platform::EmittedEvent dismissed{std::nullopt, "command-notch-dismissed", "null"};
  arm();
  // With the overlay window present, one dismiss emits the dismissed event twice.
  EXPECT_EQ(h.call("dismiss_command_review"), ok("null"));
  EXPECT_EQ(h.t.pages->events_named("command-notch-dismissed"), (std::vector{dismissed, dismissed}));
  EXPECT_FALSE(s().command_notch_open->load());
  EXPECT_FALSE(hotkey::engine().escape_cancel_armed());
  EXPECT_FALSE(s().command_review->lock_blocking()->has_value());
  EXPECT_EQ(overlay->take(), Calls{"reset"});
  // The pending paste was dropped as well, so a retry has nothing to paste.
  EXPECT_EQ(h.call("retry_pending_injection"), error("No text waiting to paste"));

  // Clearing the emitted events lets the next count start from zero.
  h.t.pages->clear();
  close("overlay");
  arm();
  EXPECT_EQ(h.call("dismiss_command_review"), ok("null"));
  // With the overlay window closed, the dismiss emits the event once.
  EXPECT_EQ(h.t.pages->events_named("command-notch-dismissed"), std::vector{dismissed});
  EXPECT_EQ(h.call("retry_pending_injection"), error("No text waiting to paste"));
}

TEST(OverlayCommandsOnThePill, TheReadyPageIsShownOnceAndLoadsTheIdleNotice) {
  Harness h;
  // Uses the real overlay core, so the checks below look at the pill's window requests instead of
  // recorded calls.
  h.t.state->overlay.install(std::make_shared<overlay::OverlayCore>(h.t.state));
  h.t.state->config->lock_blocking()->config.onboarding_complete = true;
  platform::Window& pill = *h.t.app->window("overlay");
  // Dropping earlier requests leaves only those the ready reports cause.
  pill.clear_requests();
  EXPECT_EQ(h.call("overlay_frontend_ready", "{}", kFromOverlay), ok("null"));
  EXPECT_EQ(h.call("overlay_frontend_ready", "{}", kFromOverlay), ok("null"));
  EXPECT_TRUE(pill.is_visible());
  const auto requests = pill.requests();
  // Two ready reports produce exactly one show request.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "show"), 1) << ::testing::PrintToString(requests);

  const auto idle = h.call("get_overlay_initial_state");
  ASSERT_TRUE(idle.ok) << idle.json;
  const auto look = nlohmann::json::parse(idle.json);
  // The default mode has no speech key yet: the idle look asks for the fix.
  EXPECT_EQ(look.value("kind", ""), "NeedsFix");
  EXPECT_EQ(look.value("mode_id", ""), "default");
}

// The message log through its commands, on a Win32-like desktop.
class OverlayMessageLogCommands : public OverlayCommands {
 protected:
  OverlayMessageLogCommands() {
    // A simulated window on thread 3 becomes the overlay's Win32 handle, and the message service
    // is registered with the app so the log can hook that thread.
    hwnd = messages->create_window(kThread);
    window("overlay").set_native_handle({platform::NativeHandleKind::Win32, static_cast<std::uint64_t>(hwnd)});
    h.t.app->manage<platform::WindowMessages>(messages);
  }
  // The log counts as running while exactly one hook sits on the thread.
  bool running() const { return messages->hook_count(kThread) == 1; }
  std::filesystem::path file() const { return h.t.dir.path() / "overlay-messages.log"; }

  static constexpr std::uint32_t kThread = 3;
  std::shared_ptr<platform::sim::SimWindowMessages> messages = std::make_shared<platform::sim::SimWindowMessages>();
  platform::Win32Window hwnd = 0;
};

TEST_F(OverlayCommands, TheMessageLogNeedsAWin32Window) {
  // This fixture's overlay has no Win32 handle, so both starts fail, while stop has nothing to
  // stop and still answers null.
  EXPECT_EQ(h.call("start_overlay_message_log"), error("Not Win32"));
  EXPECT_EQ(h.call("start_overlay_message_log_for_seconds", R"({"seconds":5})"), error("Not Win32"));
  EXPECT_EQ(h.call("stop_overlay_message_log"), ok("null"));
  EXPECT_FALSE(std::filesystem::exists(h.t.dir.path() / "overlay-messages.log"));
}

TEST_F(OverlayMessageLogCommands, StartAndStop) {
  EXPECT_EQ(h.call("start_overlay_message_log"), ok("null"));
  EXPECT_TRUE(running());
  // One message through the hooked window gives the log a line to check.
  messages->send_message(hwnd, 0x0018);
  EXPECT_EQ(h.call("stop_overlay_message_log"), ok("null"));
  EXPECT_FALSE(running());
  const auto text = files::read_file(file());
  ASSERT_TRUE(text.has_value());
  // The log's last line ends with the message name, its hex code and the window handle, separated
  // by tabs.
  EXPECT_TRUE(text->ends_with(fmt::format("\tWM_SHOWWINDOW\t0x0018\t{}\n", hwnd))) << *text;
}

TEST_F(OverlayMessageLogCommands, TimedLogsStopThemselvesAndNeverEarly) {
  const std::string prefix = "invalid args `seconds` for command `start_overlay_message_log_for_seconds`: ";
  // seconds must be a non-negative integer: -1 and 1.5 fail to parse and start nothing.
  EXPECT_EQ(h.call("start_overlay_message_log_for_seconds", R"({"seconds":-1})"),
            error(prefix + "invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(h.call("start_overlay_message_log_for_seconds", R"({"seconds":1.5})"),
            error(prefix + "invalid type: floating point `1.5`, expected u64"));
  EXPECT_FALSE(running());

  // Zero seconds stops the log almost at once; the loop allows up to 5 s (500 polls of 10 ms) for
  // that.
  EXPECT_EQ(h.call("start_overlay_message_log_for_seconds", R"({"seconds":0})"), ok("null"));
  for (int i = 0; i < 500 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running());
  // The file exists, so the log did start before it stopped.
  EXPECT_TRUE(std::filesystem::exists(file()));

  // The largest u64 is accepted and the log is still running 200 ms later; the fixture's
  // destructor stops it.
  EXPECT_EQ(h.call("start_overlay_message_log_for_seconds", R"({"seconds":18446744073709551615})"), ok("null"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(running());
}

TEST_F(OverlayMessageLogCommands, ATimerStopsWhicheverLogRunsWhenItFires) {
  // 30 s timer; stopped by hand at 5 s, started again at 10 s: the timer ends
  // the second log at 30 s.
  auto time = std::make_shared<async::VirtualTime>();
  // Started by command; the timer below runs on virtual time.
  ASSERT_EQ(h.call("start_overlay_message_log"), ok("null"));
  std::vector<std::pair<std::uint64_t, bool>> seen;
  time->at(5000, [&] { overlay::stop_message_log(); });
  time->at(10000, [&] {
    EXPECT_TRUE(overlay::start_message_log(*h.t.app, h.t.dir.path(), {messages}).has_value());
  });
  // Records the log's state one millisecond before the timer fires.
  time->at(29999, [&] { seen.emplace_back(time->now_ms(), running()); });
  // Runs the 30-second timer to completion on virtual time, firing the callbacks above on the way.
  h.t.app->runtime().spawn_future(stop_message_log_later(30, time)).get();
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, bool>>{{29999, true}}));
  // The timer ends at 30000 and stops the log restarted at 10000, which was still running at
  // 29999.
  EXPECT_EQ(time->now_ms(), 30000U);
  EXPECT_FALSE(running());
}

TEST(OverlayTraceCommand, AnswersNullAndNeedsBothTexts) {
  Harness h;
  // Both event and detail are required; with both, the command answers null.
  EXPECT_EQ(h.call("overlay_trace_js", R"({"event":"pill","detail":"shown"})"), ok("null"));
  EXPECT_EQ(h.call("overlay_trace_js", R"({"event":"pill"})"),
            error("invalid args `detail` for command `overlay_trace_js`: command overlay_trace_js missing required key detail"));
}

TEST(OverlayTraceCommand, WithTheTraceOnThePagesLineIsWritten) {
  // The switch is read once per process: on, in a child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child sets the switch and a temporary HOME before building its harness, and exits 0 only
  // if the call answered null and the trace file ends with the expected line: the quotes in event
  // stay escaped and the tab in detail is dropped, so a<tab>b becomes ab.
  EXPECT_EXIT(
      {
        state::testing::TempDir home;
        ::setenv("DIKTO_OVERLAY_TRACE", "1", 1);
        ::setenv("HOME", home.path().c_str(), 1);
        Harness on;
        const bool answered = on.call("overlay_trace_js", R"({"event":"pill \"menu\"","detail":"a\tb"})") == ok("null");
        std::ifstream in(home.path() / ".dikto" / "overlay-probe" / "trace.jsonl");
        const std::string trace(std::istreambuf_iterator<char>(in), {});
        const bool written = trace.ends_with(R"(,"event":"pill \"menu\"","detail":"ab"})" "\n");
        std::filesystem::remove_all(home.path());
        std::exit(answered && written ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dikto::commands
