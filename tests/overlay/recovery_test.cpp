/*
 * Drives the overlay's recovery on virtual time: the heartbeat staleness rule, single recovery
 * runs with their log lines, page reloads, hides and notifications, the budget for reloads, the
 * watchdog pass that decides whether to ask for a run, and the start-up fallback that shows the
 * window when the page never reports ready. Runs are started by hand through the OverlayTasks
 * fixture, which bumps the recovery generation first. Watchdog cases install a recorder so that
 * requested runs are only recorded until a test reinstalls the core to carry one out. Each case
 * then compares log lines, window requests, page events and probe lines.
 */
#include "overlay/recovery.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "overlay/liveness.hpp"
#include "overlay/recovery_fixture.hpp"
#include "overlay/visibility.hpp"

namespace dikto::overlay {
namespace {

using testing::OverlayTasks;

// A missing heartbeat is never stale. At exactly 5000 ms of age it is still fresh, and at 5001 ms
// it is stale. A heartbeat later than now counts as fresh.
TEST(HeartbeatStaleness, StrictlyMoreThanFiveSecondsAndNeverWithoutOne) {
  EXPECT_FALSE(heartbeat_stale(std::nullopt, 1'000'000));
  EXPECT_FALSE(heartbeat_stale(10'000, 15'000));
  EXPECT_TRUE(heartbeat_stale(10'000, 15'001));
  EXPECT_FALSE(heartbeat_stale(20'000, 10'000)) << "a heartbeat after now is fresh";
}

class Recovery : public OverlayTasks {
 protected:
  // Each case starts with the window shown and that show forgotten, so the request counts cover
  // only the run.
  void SetUp() override {
    ASSERT_TRUE(window->show());
    window->clear_requests();
  }
  std::vector<std::string> recover_payloads() const {
    std::vector<std::string> out;
    for (const auto& e : t.pages->events_named("overlay-recover")) out.push_back(e.payload);
    return out;
  }
  // The page stopped answering: its last heartbeat is 6 s old.
  void page_dead() {
    std::lock_guard lock(s->last_heartbeat_at->mu);
    s->last_heartbeat_at->value = clock->now_ms() - 6'000;
  }
};

// The generation is bumped 100 ms into the 300 ms delay, so the run finds it is no longer current.
// It writes no log line and sends no window request or recover event.
TEST_F(Recovery, ARunSupersededDuringItsDelayEndsSilently) {
  clock->at(clock->now_ms() + 100, [this] { s->recovery_generation->fetch_add(1); });
  run("wts_unlock", 300);
  EXPECT_TRUE(recovery_log().empty());
  EXPECT_TRUE(window->requests().empty());
  EXPECT_TRUE(recover_payloads().empty());
}

TEST_F(Recovery, AHealthyDisplayChangeHidesNothingAndReloadsNothing) {
  // Heartbeats at +1, +3, +5 and +7 s keep the page alive for the whole run. The run therefore
  // neither escalates nor hides, sends one overlay-recover event and logs a duration of 5000 ms.
  for (std::uint64_t at = 1'000; at <= 7'000; at += 2'000) heartbeat_at(clock->now_ms() + at);
  run("display_change", 500);
  EXPECT_EQ(recovery_log(), std::vector<std::string>{
                                "INFO overlay_recovery trigger=display_change pre_visible=true post_visible=true "
                                "duration_ms=5000"});
  EXPECT_EQ(count_requests("hide"), 0u);
  EXPECT_TRUE(window->scripts().empty());
  EXPECT_EQ(recover_payloads(), std::vector<std::string>{"1"});
  EXPECT_GE(count_requests("show"), 1u);
}

// With recording on and the page dead, the run only shows the hidden window again. It logs
// recording_guard=true and sends no recover or state event to the page.
TEST_F(Recovery, WhileRecordingARunReassertsTheWindowButLeavesThePill) {
  ASSERT_TRUE(window->hide());
  s->is_recording->store(true);
  page_dead();
  run("wts_unlock", 300);
  EXPECT_EQ(recovery_log(),
            std::vector<std::string>{"INFO overlay_recovery trigger=wts_unlock recording_guard=true pre_visible=false "
                                     "post_visible=true duration_ms=0"});
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(recover_payloads().empty());
  EXPECT_TRUE(t.pages->events_named("overlay-state").empty()) << "the pill's state is untouched";
}

TEST_F(Recovery, ADeadPageEscalatesThenReloadsTwiceAnHourThenGivesUp) {
  page_dead();
  run("heartbeat_stale", 0);
  EXPECT_EQ(recovery_log(), (std::vector<std::string>{
                                "INFO overlay_recovery_escalation reason=heartbeat_stale generation=1",
                                "WARN overlay_recovery tier=reload_webview attempt=1",
                                "INFO overlay_recovery trigger=heartbeat_stale pre_visible=true post_visible=true "
                                "duration_ms=10550",
                            }));
  // The escalated run sends three overlay-recover events, where the healthy run sent one.
  EXPECT_EQ(recover_payloads(), (std::vector<std::string>{"1", "1", "1"}));
  EXPECT_EQ(window->scripts(), std::vector<std::string>{"location.reload()"});
  EXPECT_EQ(count_requests("hide"), 1u);
  const auto trace = probe->lines();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "hide recovery-escalation"), trace.end());

  // 10.5 s after the reload: escalates again, reloads nothing.
  log.clear();
  run("heartbeat_stale", 0);
  EXPECT_EQ(recovery_log(), (std::vector<std::string>{
                                "INFO overlay_recovery_escalation reason=heartbeat_stale generation=2",
                                "INFO overlay_recovery trigger=heartbeat_stale pre_visible=true post_visible=true "
                                "duration_ms=10050",
                            }));
  EXPECT_EQ(window->scripts().size(), 1u);

  log.clear();
  // With 30 s more, the time since the first counted attempt passes the 30 s spacing, so this run
  // makes attempt 2.
  clock->advance(30'000);
  run("heartbeat_stale", 0);
  EXPECT_TRUE(log.has("WARN overlay_recovery tier=reload_webview attempt=2", dikto::testing::kLevelAndMessage));
  EXPECT_EQ(window->scripts().size(), 2u);

  log.clear();
  // A third attempt goes past the two reloads allowed in the hour. The run logs
  // max_reload_attempts, shows one notification and reloads nothing.
  clock->advance(30'000);
  run("heartbeat_stale", 0);
  EXPECT_EQ(recovery_log(), (std::vector<std::string>{
                                "INFO overlay_recovery_escalation reason=heartbeat_stale generation=4",
                                "ERROR overlay_recovery_failed reason=max_reload_attempts",
                                "INFO overlay_recovery trigger=heartbeat_stale pre_visible=true post_visible=true "
                                "duration_ms=10050",
                            }));
  ASSERT_EQ(notifier->shown().size(), 1u);
  EXPECT_EQ(notifier->shown()[0].body, "Dictation pill could not restore. Please restart Dikto.");
  EXPECT_EQ(window->scripts().size(), 2u);

  // An hour after the counting began, it starts again from 1.
  log.clear();
  const std::uint64_t window_start = s->recovery_window_start->value;
  // The advance is measured from the stored window start, so the clock lands 10050 ms before that
  // hour ends, however much time the earlier runs used.
  clock->advance(window_start + 3'600'000 - clock->now_ms() - 10'050);
  run("heartbeat_stale", 0);
  EXPECT_TRUE(log.has("WARN overlay_recovery tier=reload_webview attempt=1", dikto::testing::kLevelAndMessage));
  EXPECT_EQ(window->scripts().size(), 3u);
}

// The reload script's eval fails, so the failure is logged as a warning. The run then lasts 10050
// ms instead of 10550 ms and sends two recover events instead of three.
TEST_F(Recovery, ARefusedReloadIsLoggedAndSkipsTheRedraw) {
  page_dead();
  window->fail_on(platform::WindowRequest::Eval, "page gone");
  run("heartbeat_stale", 0);
  EXPECT_EQ(recovery_log(), (std::vector<std::string>{
                                "INFO overlay_recovery_escalation reason=heartbeat_stale generation=1",
                                "WARN overlay_recovery tier=reload_webview attempt=1",
                                "WARN overlay webview reload failed: page gone",
                                "INFO overlay_recovery trigger=heartbeat_stale pre_visible=true post_visible=true "
                                "duration_ms=10050",
                            }));
  EXPECT_EQ(recover_payloads().size(), 2u);
}

// Show is refused while the window is hidden, so the run cycles it under the recovery-not-visible
// probe reason and still ends invisible, after 5050 ms.
TEST_F(Recovery, AWindowThatStaysHiddenIsCycledOnce) {
  ASSERT_TRUE(window->hide());
  window->fail_on(platform::WindowRequest::Show, "refused");
  run("watchdog", 0);
  const auto trace = probe->lines();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "hide recovery-not-visible"), trace.end());
  EXPECT_EQ(recovery_log(), std::vector<std::string>{"INFO overlay_recovery trigger=watchdog pre_visible=false "
                                                     "post_visible=false duration_ms=5050"});
}

// Returns the attempt number, or nullopt when less than 30000 ms have passed since the last
// counted attempt. At 3600000 ms after the fixture's window start the hour is over, and counting
// restarts at 1.
TEST_F(Recovery, ReloadsAreSpacedThirtySecondsApart) {
  const std::uint64_t start = clock->now_ms();
  EXPECT_EQ(count_reload_attempt(*s, start), 1u);
  EXPECT_EQ(count_reload_attempt(*s, start + 29'999), std::nullopt);
  EXPECT_EQ(count_reload_attempt(*s, start + 30'000), 2u);
  EXPECT_EQ(count_reload_attempt(*s, start + 60'000), 3u);
  EXPECT_EQ(count_reload_attempt(*s, start + 3'600'000), 1u);
}

// --- the watchdog ---

class Watchdog : public OverlayTasks {
 protected:
  void SetUp() override {
    use_request_recorder();
    ASSERT_TRUE(window->show());
    // The current layout is stored first so that a pass sees no monitor change; a fingerprint that
    // cannot be read is stored as 0.
    s->monitor_fingerprint->value = monitor_layout_fingerprint(*s).value_or(0);
  }
  void set_behavior(config::OverlayIdleBehavior behavior) {
    s->config->lock_blocking()->config.overlay_idle_behavior = behavior;
  }
  // Runs one pass and returns the runs it requested.
  std::vector<std::string> pass() {
    recovery_watchdog_pass(*s);
    return requests->take();
  }
};

TEST_F(Watchdog, TheFirstPassComesThirtySecondsAfterTheStart) {
  // A budget of one pause: the first 30 s pause advances virtual time and the second blocks, so
  // exactly one pass runs.
  auto waits = std::make_shared<testing::CountedWaits>(clock, 1);
  s->overlay_waits = waits;
  ASSERT_TRUE(window->hide());
  const std::uint64_t start = clock->now_ms();
  s->monitor_fingerprint->value = 0;
  core->start_recovery_watchdog();
  EXPECT_EQ(s->monitor_fingerprint->value, monitor_layout_fingerprint(*s)) << "the layout is recorded at once";
  // A second recorded pause means the first pass has finished and the loop is waiting again.
  ASSERT_TRUE(testing::eventually([&] { return waits->pauses().size() == 2; }));
  EXPECT_EQ(requests->take(), std::vector<std::string>{"watchdog 0"});
  EXPECT_EQ(clock->now_ms(), start + 30'000);
  EXPECT_EQ(waits->pauses(), (std::vector<std::uint64_t>{30'000, 30'000}));
}

TEST_F(Watchdog, AHiddenWindowUnderVisibleIsShownAgain) {
  ASSERT_TRUE(window->hide());
  // The recorder sees the request; the core is then reinstalled so that a run actually shows the
  // window.
  EXPECT_EQ(pass(), std::vector<std::string>{"watchdog 0"});
  s->overlay.install(core);
  run("watchdog", 0);
  EXPECT_TRUE(window->is_visible());
}

TEST_F(Watchdog, NothingWhileDictatingWithTheSettingsLockedOrWithDictationOff) {
  ASSERT_TRUE(window->hide());  // every pass below would otherwise ask for a run
  s->is_recording->store(true);
  EXPECT_TRUE(pass().empty()) << "recording";
  s->is_recording->store(false);
  *s->audio_state->lock_blocking() = state::AudioState::Processing;
  EXPECT_TRUE(pass().empty()) << "processing";
  *s->audio_state->lock_blocking() = state::AudioState::Idle;
  {
    // The pass has to return while this lock is held instead of waiting for it, or the test would
    // hang.
    auto held = s->config->lock_blocking();
    EXPECT_TRUE(pass().empty()) << "settings locked";
  }
  s->config->lock_blocking()->config.dictation_enabled = false;
  EXPECT_TRUE(pass().empty()) << "dictation off";
  s->config->lock_blocking()->config.dictation_enabled = true;
  set_behavior(config::OverlayIdleBehavior::Hidden);
  EXPECT_TRUE(pass().empty()) << "hidden by the idle behaviour";
  set_behavior(config::OverlayIdleBehavior::Faded);
  // Faded still asks for a run, unlike Hidden.
  EXPECT_EQ(pass(), std::vector<std::string>{"watchdog 0"});
}

TEST_F(Watchdog, AStuckPeekIsReapedWithoutARun) {
  set_behavior(config::OverlayIdleBehavior::HiddenWithPeek);
  ASSERT_TRUE(window->hide());
  s->peek_active->store(true);
  // The peek began 12 s ago, past its 10 s limit, so the pass clears it without requesting a run
  // and sends the page an idle state.
  s->peek_started_at->value = clock->now_ms() - 12'000;
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(recovery_log(), std::vector<std::string>{"WARN overlay_idle_peek stuck past 10s \xE2\x80\x94 reaping"});
  EXPECT_FALSE(s->peek_active->load());
  EXPECT_FALSE(s->peek_started_at->value);
  const config::AppConfig settings = config::clone_app_config(s->config->lock_blocking()->config);
  // The expected kind comes from build_idle_overlay_state for the current settings, with peek off.
  const std::string idle(state::overlay_state_kind(build_idle_overlay_state(*s, settings, false)));
  const auto states = t.pages->events_named("overlay-state");
  ASSERT_FALSE(states.empty());
  EXPECT_NE(states.back().payload.find("\"kind\":\"" + idle + "\""), std::string::npos) << states.back().payload;
}

TEST_F(Watchdog, AStaleHeartbeatAndALostPillEachAskForARun) {
  // The first pass reports only the stale heartbeat, and the log shows its 7.5 s age as 7 whole
  // seconds.
  s->last_heartbeat_at->value = clock->now_ms() - 7'500;
  s->pill_presence_at->value = clock->now_ms() - 3'999;
  EXPECT_EQ(pass(), std::vector<std::string>{"heartbeat_stale 0"});
  EXPECT_EQ(recovery_log(),
            std::vector<std::string>{"WARN overlay_recovery_watchdog reason=heartbeat_stale elapsed_secs=7"});

  log.clear();
  s->last_heartbeat_at->value.reset();
  // One more millisecond makes the pill presence 4000 ms old. With no heartbeat left, the pass
  // reports the lost pill and clears its timestamp.
  clock->advance(1);
  EXPECT_EQ(pass(), std::vector<std::string>{"pill_dom_lost 0"});
  EXPECT_EQ(recovery_log(), std::vector<std::string>{"WARN overlay_recovery_watchdog reason=pill_dom_lost"});
  EXPECT_FALSE(s->pill_presence_at->value);
  clock->advance(30'000);
  EXPECT_TRUE(pass().empty()) << "once per report";
}

TEST_F(Watchdog, ANewMonitorLayoutAsksForARunThatPlacesAfresh) {
  const platform::Monitor first = platform::sim::SimMonitors::single();
  // A second monitor changes the layout fingerprint, so the pass asks for a run.
  platform::Monitor second{"sim-1", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1.0, false};
  t.monitors->set({first, second});
  EXPECT_EQ(pass(), std::vector<std::string>{"watchdog 0"});

  // Left on the second monitor, with the cursor just inside the first: only
  // a fresh placement goes to the first.
  s->last_monitor->value = state::ScreenPoint{1920, 0};
  t.cursor->move_to(platform::PhysicalPosition{10, 500});
  s->overlay.install(core);
  run("watchdog", 0);
  EXPECT_EQ(s->monitor_fingerprint->value, monitor_layout_fingerprint(*s));
  EXPECT_EQ(s->last_monitor->value, (state::ScreenPoint{0, 0}));
  use_request_recorder();
  EXPECT_TRUE(pass().empty()) << "the run stored the new layout";
}

// --- the start-up fallback ---

class FrontendReady : public OverlayTasks {
 protected:
  // Only the requests the fallback makes are counted.
  void SetUp() override { window->clear_requests(); }
};

TEST_F(FrontendReady, APageReadyBeforeEightSecondsLeavesItSilent) {
  // The page reports ready at 7 s, inside the 8 s wait, so the fallback neither shows the window
  // nor logs.
  clock->at(clock->now_ms() + 7'000, [this] { s->overlay_frontend_ready->store(true); });
  run_task(await_frontend_ready(s));
  EXPECT_TRUE(recovery_log().empty());
  EXPECT_EQ(count_requests("show"), 0u);
}

TEST_F(FrontendReady, NoPageByEightSecondsShowsTheWindowOnce) {
  const std::uint64_t start = clock->now_ms();
  run_task(await_frontend_ready(s));
  // The wait uses up the full 8000 ms of virtual time before it shows the window once and marks
  // the frontend ready itself.
  EXPECT_EQ(clock->now_ms(), start + 8'000);
  EXPECT_EQ(recovery_log(), std::vector<std::string>{
                                "WARN overlay_frontend_ready timed out after 8000ms; mapping overlay anyway"});
  EXPECT_EQ(count_requests("show"), 1u);
  EXPECT_TRUE(s->overlay_frontend_ready->load());
}

TEST_F(FrontendReady, AFailedShowIsLogged) {
  window->fail_on(platform::WindowRequest::Show, "no display");
  run_task(await_frontend_ready(s));
  EXPECT_TRUE(log.has("WARN overlay fallback show failed: no display", dikto::testing::kLevelAndMessage));
}

TEST_F(FrontendReady, APageAndTheFallbackRacingShowTheWindowOnce) {
  for (int round = 0; round < 50; ++round) {
    s->overlay_frontend_ready->store(false);
    window->clear_requests();
    // The barrier releases both threads together, so each of the 50 rounds is likely to race.
    std::barrier start(2);
    std::thread page([&] {
      start.arrive_and_wait();
      // The page side shows the window only if it flipped the flag from false. Whichever side runs
      // first, the round must end with exactly one show.
      if (!s->overlay_frontend_ready->exchange(true)) (void)show_overlay_inner(*s, false);
    });
    start.arrive_and_wait();
    run_task(await_frontend_ready(s));
    page.join();
    ASSERT_EQ(count_requests("show"), 1u) << "round " << round;
  }
}

}  // namespace
}  // namespace dikto::overlay
