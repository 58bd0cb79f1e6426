/*
 * Exercises the overlay's liveness helpers against a virtual clock that starts at 1000 ms. The
 * heartbeat and pill-presence records are stamped with that clock's time. The other tests check
 * that dictation_idle reports idle when the audio lock cannot be taken, and that the recover event
 * carries its generation. They also check that the monitor fingerprint follows only the monitor
 * layout, and that the pure rules choose the recovery delay, transparency and "reloaded recently"
 * from a trigger name or two times.
 */
#include "overlay/liveness.hpp"

#include <gtest/gtest.h>

#include "state/test_app.hpp"

namespace dikto::overlay {
namespace {

class Liveness : public ::testing::Test {
 protected:
  // The helpers read time through overlay_waits, so pointing it at the virtual clock makes every
  // stamp predictable: 1000 at the start, then whatever advance() adds.
  void SetUp() override { t.state->overlay_waits = clock; }
  std::shared_ptr<async::VirtualTime> clock = std::make_shared<async::VirtualTime>(1'000);
  state::testing::TestApp t;
};

TEST_F(Liveness, HeartbeatAndPillPresence) {
  // No heartbeat has been recorded yet, so the record is empty rather than 0.
  EXPECT_FALSE(t.state->last_heartbeat_at->value);
  record_heartbeat(*t.state);
  EXPECT_EQ(t.state->last_heartbeat_at->value, 1'000u);

  // Missing twice, 3 s apart: the first report's instant stays.
  record_pill_presence(*t.state, false);
  // After 3000 ms the heartbeat moves to 1000 + 3000 = 4000. The second "missing" report must not
  // move the pill record off the first one's 1000.
  clock->advance(3'000);
  record_heartbeat(*t.state);
  record_pill_presence(*t.state, false);
  EXPECT_EQ(t.state->last_heartbeat_at->value, 4'000u);
  EXPECT_EQ(t.state->pill_presence_at->value, 1'000u);
  // No report changes nothing; a present pill clears the record.
  record_pill_presence(*t.state, std::nullopt);
  EXPECT_EQ(t.state->pill_presence_at->value, 1'000u);
  record_pill_presence(*t.state, true);
  EXPECT_FALSE(t.state->pill_presence_at->value);
}

TEST_F(Liveness, DictationIdleReadsABusyLockAsIdle) {
  EXPECT_TRUE(dictation_idle(*t.state));
  {
    // While the test holds the audio lock, dictation_idle cannot read the state and counts that as
    // idle, even though the state is being set to Recording.
    auto held = t.state->audio_state->lock_blocking();
    *held = state::AudioState::Recording;
    EXPECT_TRUE(dictation_idle(*t.state));
  }
  // With the lock released, the Recording state is readable, so dictation is no longer idle.
  EXPECT_FALSE(dictation_idle(*t.state));
}

TEST_F(Liveness, RecoverEventCarriesTheGeneration) {
  // The generation is sent as the JSON payload "7" to the window labelled "overlay" only.
  emit_overlay_recover(*t.state, 7);
  const auto events = t.pages->events_named("overlay-recover");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "7");
  EXPECT_EQ(events[0].label, "overlay");
}

TEST_F(Liveness, FingerprintFollowsTheMonitorLayoutNotTheCursor) {
  using platform::sim::SimMonitors;
  // A second monitor to the right of the first, with a work area 40 px shorter than its bounds and
  // scale 1.5.
  platform::Monitor second{"sim-1", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.5, false};
  t.monitors->set({SimMonitors::single(), second});
  const auto two = monitor_layout_fingerprint(*t.state);
  ASSERT_TRUE(two);
  // Moving the cursor onto the second monitor must leave the fingerprint unchanged.
  t.cursor->move_to(platform::PhysicalPosition{2500, 700});
  EXPECT_EQ(monitor_layout_fingerprint(*t.state), two);

  t.monitors->set({SimMonitors::single()});  // unplugged
  const auto one = monitor_layout_fingerprint(*t.state);
  EXPECT_NE(one, two);
  // Identical bounds at a different scale must still give a fingerprint different from both
  // earlier layouts.
  second.scale_factor = 1.25;  // plugged back at another scale
  t.monitors->set({SimMonitors::single(), second});
  EXPECT_NE(monitor_layout_fingerprint(*t.state), two);
  EXPECT_NE(monitor_layout_fingerprint(*t.state), one);

  // When the monitors cannot be listed, no fingerprint is given rather than a stale or empty one.
  t.monitors->fail("no display");
  EXPECT_EQ(monitor_layout_fingerprint(*t.state), std::nullopt);
}

TEST(RecoveryRules, DelayAndTransparencyByTrigger) {
  struct Row {
    const char* trigger;
    std::uint64_t delay;
    bool transparency;
  };
  // Only "watchdog" recovers at once and only "display_change" waits 500 ms. Every other trigger,
  // including an unknown empty name, waits 300 ms. Transparency is reasserted for display,
  // session-unlock, power-resume, composition and GPU triggers, not for watchdog, stale heartbeat
  // or lost pill.
  for (const Row& r : {Row{"watchdog", 0, false}, Row{"display_change", 500, true}, Row{"wts_unlock", 300, true},
                       Row{"power_resume_auto", 300, true}, Row{"power_resume_suspend", 300, true},
                       Row{"power_resume_critical", 300, true}, Row{"dwm_composition", 300, true},
                       Row{"gpu_process_exit", 300, true}, Row{"heartbeat_stale", 300, false},
                       Row{"pill_dom_lost", 300, false}, Row{"", 300, false}}) {
    SCOPED_TRACE(r.trigger);
    EXPECT_EQ(recovery_delay_ms(r.trigger), r.delay);
    EXPECT_EQ(trigger_reasserts_transparency(r.trigger), r.transparency);
  }
}

TEST(RecoveryRules, ReloadedRecentlyMeansUnderThirtySeconds) {
  EXPECT_FALSE(reloaded_recently(std::nullopt, 5));
  EXPECT_TRUE(reloaded_recently(100'000, 129'900));   // 29.9 s
  EXPECT_FALSE(reloaded_recently(100'000, 130'000));  // 30 s
  // A reload stamped after "now" gives a negative gap, which is treated as 0 s and so counts as
  // recent.
  EXPECT_TRUE(reloaded_recently(100'000, 90'000));    // a clock before the reload counts as 0 s
}

}  // namespace
}  // namespace dikto::overlay
