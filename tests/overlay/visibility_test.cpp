/*
 * Tests when the overlay window is shown or hidden in idle states, how forced showing behaves, and
 * how the idle peek times out on virtual time. A table of VisibilityCase rows runs
 * apply_idle_visibility under each combination of idle behaviour, overlay state, peek and notch
 * flags, onboarding, a failing visibility query and an already-visible window. Each run then reads
 * back the show and hide requests recorded by the fixture's window. The IdlePeek fixture records
 * each state broadcast with its virtual time, so tests can check that a peek ends 1800 ms after
 * its latest notice unless dictation or a locked config intervenes.
 */
#include "overlay/visibility.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "overlay/overlay_core.hpp"
#include "overlay/overlay_fixture.hpp"

namespace dikto::overlay {
namespace {

namespace os = state::overlay_state;
using config::OverlayIdleBehavior;
using testing::OverlayTest;

// Yes expects a show request and no hide, No a hide and no show, and Unchanged neither.
enum class Shown { Yes, No, Unchanged };

// One table row; the defaults describe an onboarded user with no peek, no open notch, a working
// query and a window that starts hidden.
struct VisibilityCase {
  const char* name;
  OverlayIdleBehavior behavior;
  state::OverlayState state;
  bool peek = false;
  bool notch = false;
  bool onboarded = true;
  bool query_fails = false;
  bool start_visible = false;
  Shown expected = Shown::Yes;
  // The hide's probe line, when the window is hidden.
  const char* hide_line = nullptr;
};

// GoogleTest calls this to print a parameter, so failures name the row instead of dumping its
// bytes.
void PrintTo(const VisibilityCase& c, std::ostream* out) { *out << c.name; }

class Visibility : public OverlayTest, public ::testing::WithParamInterface<VisibilityCase> {};

TEST_P(Visibility, ShowsOrHidesByTheRules) {
  const VisibilityCase& c = GetParam();
  settings([&c](config::AppConfig& s) {
    s.overlay_idle_behavior = c.behavior;
    s.onboarding_complete = c.onboarded;
  });
  t.state->peek_active->store(c.peek);
  t.state->command_notch_open->store(c.notch);
  // The window is shown before the requests are cleared, so only requests made by
  // apply_idle_visibility are counted.
  if (c.start_visible) (void)window->show();
  {
    // A non-empty pill rect lets the No branch check that hiding resets it to empty.
    std::lock_guard lock(t.state->pill_rect->mu);
    t.state->pill_rect->value = {1, 2, 3, 4};
  }
  if (c.query_fails) window->fail_on(platform::WindowRequest::IsVisible, "no answer");
  window->clear_requests();

  apply_idle_visibility(*t.state, c.state);

  const auto requests = window->requests();
  const bool showed = std::find(requests.begin(), requests.end(), "show") != requests.end();
  const bool hid = std::find(requests.begin(), requests.end(), "hide") != requests.end();
  switch (c.expected) {
    case Shown::Yes:
      EXPECT_TRUE(showed);
      EXPECT_FALSE(hid);
      break;
    case Shown::No:
      EXPECT_TRUE(hid);
      EXPECT_FALSE(showed);
      // The hide must leave exactly one probe line, naming the reason the row expects.
      EXPECT_EQ(probe->lines(), std::vector<std::string>{std::string("hide ") + c.hide_line});
      EXPECT_EQ(pill_rect(), state::PillRect{});
      break;
    case Shown::Unchanged:
      EXPECT_FALSE(showed);
      EXPECT_FALSE(hid);
      break;
  }
}

// Taken together, the rows show these rules: without onboarding every state hides; Visible and
// Faded show Dormant but hide the Hidden state; a visible window or a failed query under Visible
// is left alone; Hidden hides idle states, even in a peek, yet shows Recording; an open notch
// shows under Hidden and HiddenWithPeek; HiddenWithPeek shows a Status, or any idle state during a
// peek.
const VisibilityCase kCases[] = {
    {"NotOnboardedHidesEvenARecording", OverlayIdleBehavior::Visible, os::Recording{}, false, false, false, false,
     true, Shown::No, "onboarding"},
    {"NotOnboardedHidesWithTheNotchOpen", OverlayIdleBehavior::Visible, os::Dormant{}, false, true, false, false, true,
     Shown::No, "onboarding"},
    {"VisibleShowsDormant", OverlayIdleBehavior::Visible, os::Dormant{}, false, false, true, false, false, Shown::Yes},
    {"FadedShowsDormant", OverlayIdleBehavior::Faded, os::Dormant{}, false, false, true, false, false, Shown::Yes},
    {"VisibleHidesHidden", OverlayIdleBehavior::Visible, os::Hidden{}, false, false, true, false, true, Shown::No,
     "idle-visible-hidden-event"},
    {"FadedHidesHidden", OverlayIdleBehavior::Faded, os::Hidden{}, false, false, true, false, true, Shown::No,
     "idle-visible-hidden-event"},
    {"VisibleLeavesAShownWindow", OverlayIdleBehavior::Visible, os::Recording{}, false, false, true, false, true,
     Shown::Unchanged},
    {"VisibleFailedQueryCountsAsShown", OverlayIdleBehavior::Visible, os::Dormant{}, false, false, true, true, false,
     Shown::Unchanged},
    {"HiddenHidesDormant", OverlayIdleBehavior::Hidden, os::Dormant{}, false, false, true, false, true, Shown::No,
     "idle-hidden"},
    {"HiddenHidesHiddenEvenInAPeek", OverlayIdleBehavior::Hidden, os::Hidden{}, true, false, true, false, true,
     Shown::No, "idle-hidden"},
    {"HiddenShowsRecording", OverlayIdleBehavior::Hidden, os::Recording{}, false, false, true, false, false,
     Shown::Yes},
    {"HiddenFailedQueryShowsRecording", OverlayIdleBehavior::Hidden, os::Recording{}, false, false, true, true, false,
     Shown::Yes},
    {"NotchOpenShowsUnderHidden", OverlayIdleBehavior::Hidden, os::Dormant{}, false, true, true, false, false,
     Shown::Yes},
    {"NotchOpenShowsHiddenState", OverlayIdleBehavior::HiddenWithPeek, os::Hidden{}, false, true, true, false, false,
     Shown::Yes},
    {"PeekBehaviourShowsAStatus", OverlayIdleBehavior::HiddenWithPeek, os::Status{"Mode: Email", std::nullopt},
     false, false, true, false, false, Shown::Yes},
    {"PeekBehaviourShowsDormantDuringAPeek", OverlayIdleBehavior::HiddenWithPeek, os::Dormant{}, true, false, true,
     false, false, Shown::Yes},
    {"PeekBehaviourShowsHiddenDuringAPeek", OverlayIdleBehavior::HiddenWithPeek, os::Hidden{}, true, false, true,
     false, false, Shown::Yes},
    {"PeekBehaviourHidesDormantWithoutAPeek", OverlayIdleBehavior::HiddenWithPeek, os::Dormant{}, false, false, true,
     false, true, Shown::No, "idle-peek-off"},
};

// Row names become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Overlay, Visibility, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VisibilityCase>& info) { return info.param.name; });

TEST_F(OverlayTest, LockedSettingsCountAsVisibleAndTheCachedOnboarding) {
  settings([](config::AppConfig& s) { s.overlay_idle_behavior = OverlayIdleBehavior::Hidden; });
  EXPECT_TRUE(onboarding_complete(*t.state));  // read and cached
  // While this guard holds the config lock, the settings can't be read, and the idle behaviour is
  // taken as Visible, so Dormant is shown despite the Hidden setting.
  auto held = t.state->config->lock_blocking();
  apply_idle_visibility(*t.state, os::Dormant{});  // as Visible: shown
  EXPECT_TRUE(window->is_visible());
  held->config.onboarding_complete = false;
  // Both the held config and the cached flag are set to false, so the next read reports false
  // whichever one it consults.
  t.state->onboarding_complete->store(false);
  EXPECT_FALSE(onboarding_complete(*t.state));
  t.state->is_recording->store(true);
  EXPECT_TRUE(onboarding_complete(*t.state));  // a running recording counts as onboarded
}

TEST_F(OverlayTest, ShowBeforeOnboardingHidesAndSucceeds) {
  settings([](config::AppConfig& s) { s.onboarding_complete = false; });
  (void)window->show();
  // Drops the probe lines from setup, so the next check sees only lines from show_overlay_inner.
  probe->take();
  EXPECT_EQ(show_overlay_inner(*t.state, true), Status(ok()));
  EXPECT_FALSE(window->is_visible());
  EXPECT_EQ(probe->take(), std::vector<std::string>{"hide show-blocked-onboarding"});
}

TEST_F(OverlayTest, ShowPlacesOnATransparentBackgroundAndReportsFailures) {
  // Marks the position stale before showing; the first probe line then records a forced topmost
  // reset.
  t.state->overlay_position_stale->store(true);
  ASSERT_EQ(show_overlay_inner(*t.state, true), Status(ok()));
  const auto lines = probe->take();
  EXPECT_EQ(lines.front(), "topmost_reset show-force");
  // The window must get a fully transparent background on each show, and the last probe step puts
  // it on top.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "set_background_color 0,0,0,0"), lines.end());
  EXPECT_EQ(lines.back(), "topmost");
  EXPECT_EQ(window->background_color(), (platform::Rgba{0, 0, 0, 0}));
  const auto requests = window->requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "show_no_activate"), requests.end());
  EXPECT_TRUE(window->is_visible());

  (void)window->hide();
  window->fail_on(platform::WindowRequest::Show, "compositor gone");
  // A failed Show request is passed back to the caller with its own message.
  EXPECT_EQ(show_overlay_inner(*t.state, false), Status(fail("compositor gone")));
  t.app->send_window_event("overlay", platform::CloseRequested{});
  t.app->run_pending();
  // After a close request is processed the window is gone, and showing reports that instead of
  // failing on a request.
  EXPECT_EQ(show_overlay_inner(*t.state, false), Status(fail("Overlay window not found")));
}

// --- the idle peek, on virtual time ---

class IdlePeek : public OverlayTest {
 protected:
  // HiddenWithPeek is the only behaviour that produces peeks, as the last IdlePeek test shows.
  IdlePeek() {
    settings([](config::AppConfig& s) { s.overlay_idle_behavior = OverlayIdleBehavior::HiddenWithPeek; });
    t.app->listen("overlay-state-broadcast", [this](std::string_view payload) {
      std::lock_guard lock(mu);
      // "<ms> <kind>"
      const std::size_t kind = payload.find(':') + 2;
      broadcasts.push_back(std::to_string(clock->now_ms()) + " " +
                           std::string(payload.substr(kind, payload.find('"', kind) - kind)));
    });
  }
  // Returns a copy under the mutex, so the test thread never reads the list while the listener is
  // appending to it.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return broadcasts;
  }
  std::mutex mu;
  std::vector<std::string> broadcasts;
};

TEST_F(IdlePeek, ANoticeShowsAtMiniForOnePointEightSeconds) {
  peek_status(t.state, "Mode: Email");
  EXPECT_EQ(seen(), std::vector<std::string>{"10000 Status"});
  EXPECT_EQ(t.state->overlay_size->load(), 1);
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(t.state->peek_active->load());
  EXPECT_EQ(t.state->peek_started_at->value, 10'000u);
  // Waiting until the end task is paused on the virtual clock ensures the advances below reach it.
  ASSERT_TRUE(eventually([this] { return clock->pausing() == 1; }));
  clock->advance(1'799);
  // Real time for a wrongly woken end task to broadcast, so the size check can catch an early end.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(seen().size(), 1u);
  // At exactly 1800 ms the peek ends: a Dormant broadcast at 11800, the peek flags cleared and the
  // window hidden.
  clock->advance(1);
  ASSERT_TRUE(eventually([this] { return seen().size() == 2; }));
  EXPECT_EQ(seen().back(), "11800 Dormant");
  EXPECT_FALSE(t.state->peek_active->load());
  EXPECT_FALSE(t.state->peek_started_at->value);
  EXPECT_FALSE(window->is_visible());  // the idle look is hidden again
}

TEST_F(IdlePeek, TwoNoticesOneSecondApartEndOnePointEightAfterTheSecond) {
  peek_status(t.state, "Mode: Email");
  ASSERT_TRUE(eventually([this] { return clock->pausing() == 1; }));
  clock->advance(1'000);
  peek_status(t.state, "Mode: Notes");
  ASSERT_TRUE(eventually([this] { return clock->pausing() == 2; }));
  // At 11800 the first end task wakes, sees that a later peek started, and returns without ending
  // it, leaving one task paused.
  clock->advance(800);  // the first end task finds a newer peek
  ASSERT_TRUE(eventually([this] { return clock->pausing() == 1; }));
  EXPECT_TRUE(t.state->peek_active->load());
  // The second task's 1800 ms run from 11000, so the Dormant broadcast comes at 12800.
  clock->advance(1'000);
  ASSERT_TRUE(eventually([this] { return seen().size() == 3; }));
  EXPECT_EQ(seen(), (std::vector<std::string>{"10000 Status", "11000 Status",
                                              "12800 Dormant"}));
}

TEST_F(IdlePeek, ADictationInsideThePeekCancelsItsEnd) {
  peek_status(t.state, "Mode: Email");
  ASSERT_TRUE(eventually([this] { return clock->pausing() == 1; }));
  clock->advance(500);
  t.state->is_recording->store(true);
  set_overlay_state(*t.state, os::Recording{});
  // Setting a Recording state clears the peek at once instead of waiting for its end task.
  EXPECT_FALSE(t.state->peek_active->load());
  clock->advance(1'300);
  // The end task still wakes at 1800 ms and finishes without a broadcast, leaving no paused task.
  ASSERT_TRUE(eventually([this] { return clock->pausing() == 0; }));
  EXPECT_EQ(seen().size(), 2u);  // the Status, then the Recording
  EXPECT_EQ(remembered_kind(), "Recording");
}

TEST_F(IdlePeek, AnEndWhileRecordingOnlyClearsThePeek) {
  peek_status(t.state, "Mode: Email");
  ASSERT_TRUE(eventually([this] { return clock->pausing() == 1; }));
  *t.state->audio_state->lock_blocking() = state::AudioState::Recording;
  clock->advance(1'800);
  ASSERT_TRUE(eventually([this] { return !t.state->peek_active->load(); }));
  EXPECT_FALSE(t.state->peek_started_at->value);
  // The end task clears the peek but neither broadcasts Dormant nor replaces the remembered
  // Status.
  EXPECT_EQ(remembered_kind(), "Status");
  EXPECT_EQ(seen().size(), 1u);
}

// Three attempts are refused: under the Hidden behaviour, while audio is Processing, and while the
// config lock is held.
TEST_F(IdlePeek, NoPeekUnlessHiddenWithPeekAndIdle) {
  settings([](config::AppConfig& s) { s.overlay_idle_behavior = OverlayIdleBehavior::Hidden; });
  peek_status(t.state, "Mode: Email");
  settings([](config::AppConfig& s) { s.overlay_idle_behavior = OverlayIdleBehavior::HiddenWithPeek; });
  *t.state->audio_state->lock_blocking() = state::AudioState::Processing;
  peek_status(t.state, "Mode: Email");
  {
    auto held = t.state->config->lock_blocking();
    peek_status(t.state, "Mode: Email");
  }
  EXPECT_TRUE(seen().empty());
  EXPECT_FALSE(t.state->peek_active->load());
}

}  // namespace
}  // namespace dikto::overlay
