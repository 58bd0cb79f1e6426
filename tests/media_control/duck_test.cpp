// The duck pass, the restore passes and the settle poll against simulated
// audio sessions, on a clock that moves only when the poll sleeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "config/temp_config_dir.hpp"
#include "support/log_capture.hpp"
#include "media_control/duck.hpp"
#include "media_control/duck_ledger.hpp"
#include "media_control/restore.hpp"
#include "platform/sim/sim_audio_sessions.hpp"
#include "platform/sim/sim_process_table.hpp"

namespace dikto::media_control {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimSessionSpec;
using Strings = std::vector<std::string>;

// The process the simulated table treats as the program itself; sessions in it or in its
// descendants are never quieted.
constexpr std::uint32_t kOwnPid = 1000;

// Time moves by `step` at every sleep of the poll; `on_sleep` lets the
// simulated applications act meanwhile.
struct FakeClock {
  // Starts at the clock's epoch and moves only in sleep, so elapsed time is sleeps times step.
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds step = 80ms;
  int sleeps = 0;
  std::function<void()> on_sleep;

  // The returned functions capture this, so they read and advance this very object; the FakeClock
  // must outlive any clock taken from it.
  SettleClock clock() {
    return {[this] { return now; },
            [this](std::chrono::milliseconds) {
              // The requested duration is ignored: each sleep adds exactly step, e.g. 19 sleeps at
              // 80 ms make 1.52 s.
              now += step;
              ++sleeps;
              if (on_sleep) on_sleep();
            }};
  }
};

// Identifiers in the form app_name_from_path reads back: id_of("player", 1) is
// "pulse|/usr/bin/player%b1", whose name is "player".
std::string id_of(const std::string& app, int index) { return "pulse|/usr/bin/" + app + "%b" + std::to_string(index); }

class DuckTest : public ::testing::Test {
 protected:
  // Numbers identifiers 1, 2, 3 in creation order, so the first session of a test is id_of(app,
  // 1), which the expected ledgers rely on.
  std::size_t session(const std::string& app, std::uint32_t pid, float volume, SimSessionSpec spec = {}) {
    spec.identifier = id_of(app, static_cast<int>(next_index_++));
    spec.pid = pid;
    spec.volume = volume;
    return audio_.add_session(std::move(spec));
  }
  // Only lines of the given level from the duck module's target; logged() below searches every
  // line whatever its level or target.
  Strings lines(log::Level level) const {
    Strings out;
    for (const auto& l : logs_.lines())
      if (l.level == level && l.target == "dikto_voice::media_control::windows_duck") out.push_back(l.message);
    return out;
  }
  bool logged(const std::string& line) const {
    for (const auto& l : logs_.lines())
      if (l.message == line) return true;
    return false;
  }
  // A duck followed by the worker's Resume steps.
  bool duck_and_restore(MediaPauseSnapshot& snapshot, const std::function<bool()>& abort = [] { return false; }) {
    duck_other_sessions(ctx_, snapshot);
    // Copied before the restore pass, which leaves the snapshot empty.
    const auto entries = snapshot.ledger_entries;
    const auto restored = unduck_held_sessions(ctx_, snapshot);
    return unduck_and_settle(ctx_, entries, restored, abort);
  }

  config::testing::TempConfigDir dir_;
  dikto::testing::LogCapture logs_;
  platform::sim::SimAudioSessions audio_;
  platform::sim::SimProcessTable processes_{kOwnPid};
  FakeClock time_;
  // Declared after audio_, processes_, time_ and dir_, so those are constructed before ctx_ takes
  // them.
  DuckContext ctx_{audio_, processes_, time_.clock(), dir_.dir()};
  std::size_t next_index_ = 1;
};

TEST_F(DuckTest, QuietsOtherSessionsToFifteenPercent) {
  const auto loud = session("player", 11, 0.8f);
  const auto soft = session("radio", 12, 0.05f);
  const auto full = session("game", 13, 1.0f);
  MediaPauseSnapshot snapshot;
  duck_other_sessions(ctx_, snapshot);
  // Each session goes to 15 percent of its level: 0.8 × 0.15 = 0.12, 0.05 × 0.15 = 0.0075, 1.0 ×
  // 0.15 = 0.15.
  EXPECT_FLOAT_EQ(audio_.volume(loud), 0.12f);
  EXPECT_FLOAT_EQ(audio_.volume(soft), 0.0075f);
  EXPECT_FLOAT_EQ(audio_.volume(full), 0.15f);
  EXPECT_TRUE(snapshot.ducked);
  ASSERT_EQ(snapshot.held_sessions.size(), 3u);
  const std::vector<LedgerEntry> expected{{id_of("player", 1), 11, 0.8f, "player"},
                                          {id_of("radio", 2), 12, 0.05f, "radio"},
                                          {id_of("game", 3), 13, 1.0f, "game"}};
  EXPECT_EQ(snapshot.ledger_entries, expected);
  // The duck writes the ledger to disk, so a crash before the restore still leaves the baselines
  // recorded.
  EXPECT_EQ(load_ledger(dir_.dir()), expected);
  EXPECT_TRUE(logged("WASAPI duck: pid=11 app=player volume 0.80 (live 0.80) -> 0.12"));
  EXPECT_EQ(lines(log::Level::Info), Strings{"Quieted 3 other audio session(s) for dictation"});
}

TEST_F(DuckTest, LeavesAloneWhatIsNotAnotherApplication) {
  processes_.set_parent(2001, kOwnPid);
  // 2001 is the first generation under kOwnPid, so 2008 is the eighth, the deepest still counted
  // as own.
  for (std::uint32_t pid = 2002; pid <= 2008; ++pid) processes_.set_parent(pid, pid - 1);  // 8 generations
  processes_.set_parent(3000, 1);
  for (const auto& [app, pid, volume, spec] : std::vector<std::tuple<std::string, std::uint32_t, float, SimSessionSpec>>{
      {"system", 0, 0.8f, {}},                        // the system's sounds
      {"self", kOwnPid, 0.8f, {}},                    // our own stream
      {"dikto", 2500, 0.8f, {}},                      // our binary in another process
      {"helper", 2001, 0.8f, {}},                     // our child
      {"deep", 2008, 0.8f, {}},                       // eighth generation
      {"ended", 3001, 0.8f, {.expired = true}},       // expired
      {"held", 3002, 0.12f, {}},                      // looks already ducked, no record
      {"floor", 3003, 0.02f, {}},                     // at the second quiet level
      {"silent", 3004, 0.0f, {}},                     // nothing to lower
      {"locked", 3005, 0.8f, {.volume_control_error = "no volume"}},
      {"unread", 3006, 0.8f, {.read_error = "gone"}},
      {"refuses", 3007, 0.8f, {.set_error = "denied"}},
  })
    session(app, pid, volume, spec);
  MediaPauseSnapshot snapshot;
  duck_other_sessions(ctx_, snapshot);
  // The message streams only when the check fails, so front() is read only from a non-empty list.
  EXPECT_TRUE(audio_.changes().empty()) << audio_.changes().front();
  EXPECT_TRUE(snapshot.empty());
  EXPECT_FALSE(ledger_exists(dir_.dir()));
  for (const char* line : {
           "WASAPI duck skip: pid=0 system=true expired=false",
           "WASAPI duck skip: pid=1000 system=false expired=false",
           "WASAPI duck skip own/child audio: pid=2500 app=dikto",
           "WASAPI duck skip own/child audio: pid=2001 app=helper",
           "WASAPI duck skip own/child audio: pid=2008 app=deep",
           "WASAPI duck skip: pid=3001 system=false expired=true",
           "WASAPI duck hold: pid=3002 app=held volume 0.1200 already at duck floor without a baseline",
           "WASAPI duck hold: pid=3003 app=floor volume 0.0200 already at duck floor without a baseline",
           "WASAPI duck: cast ISimpleAudioVolume failed for pid=3005: no volume",
           "WASAPI duck: GetMasterVolume failed for pid=3006: gone",
           "WASAPI duck: SetMasterVolume failed for pid=3007: denied",
           "WASAPI duck: no eligible sessions",
       })
    EXPECT_TRUE(logged(line)) << line;
}

TEST_F(DuckTest, NinthGenerationIsAnotherApplication) {
  processes_.set_parent(2001, kOwnPid);
  for (std::uint32_t pid = 2002; pid <= 2009; ++pid) processes_.set_parent(pid, pid - 1);
  // 2009 is the ninth generation, one past the limit, so it is ducked like any other application.
  const auto far = session("far", 2009, 0.8f);
  MediaPauseSnapshot snapshot;
  duck_other_sessions(ctx_, snapshot);
  EXPECT_FLOAT_EQ(audio_.volume(far), 0.12f);
}

TEST_F(DuckTest, RecordedBaselineWins) {
  // Left quiet by an earlier duck whose restore could not set it back.
  const auto stuck = session("player", 11, 0.12f, {.set_error = "busy"});
  const auto raised = session("radio", 12, 0.9f);
  // The player is recorded by identifier at 0.8; the radio only by pid 12 and name at 0.5.
  save_ledger(dir_.dir(), {{id_of("player", 1), 11, 0.8f, "player"}, {"", 12, 0.5f, "radio"}});
  MediaPauseSnapshot snapshot;
  duck_other_sessions(ctx_, snapshot);
  // Live 0.12 is the first quiet level of the recorded 0.8, so 0.8 stays the baseline and its
  // target equals the live level.
  EXPECT_FLOAT_EQ(audio_.volume(stuck), 0.12f);  // already at its target: no call needed
  // The radio was raised above its record, so its live 0.9 becomes the baseline: 0.9 × 0.15 =
  // 0.135.
  EXPECT_FLOAT_EQ(audio_.volume(raised), 0.135f);
  // The rewritten ledger takes the radio's full identifier and its new baseline in place of the
  // pid-only record.
  const std::vector<LedgerEntry> expected{{id_of("player", 1), 11, 0.8f, "player"},
                                          {id_of("radio", 2), 12, 0.9f, "radio"}};
  EXPECT_EQ(snapshot.ledger_entries, expected);
  EXPECT_EQ(load_ledger(dir_.dir()), expected);
}

TEST_F(DuckTest, ListingFailureLeavesEverythingAsItWas) {
  session("player", 11, 0.8f);
  audio_.fail_listing("Audio service unavailable");
  MediaPauseSnapshot snapshot;
  // A failed listing quiets nothing, records nothing and logs one warning.
  duck_other_sessions(ctx_, snapshot);
  EXPECT_TRUE(snapshot.empty());
  EXPECT_EQ(lines(log::Level::Warn), Strings{"Failed to quiet other apps: Audio service unavailable"});
}

TEST_F(DuckTest, RestoredSessionsSettleOnTheThirdCleanCycleButNotBeforeOneAndAHalfSeconds) {
  struct Case {
    std::chrono::milliseconds step;
    int sleeps;
    std::string message;
  };
  // At 80 ms the third clean cycle comes before 1.5 s, so the poll runs on until the 19th sleep,
  // 1.52 s; at 600 ms the third sleep, 1.8 s, satisfies both conditions.
  for (const auto& c : {Case{80ms, 19, "WASAPI unduck: settled after 1.52s"},
                        Case{600ms, 3, "WASAPI unduck: settled after 1.8s"}}) {
    const auto s = session("player", 11, 0.8f);
    // A fresh clock per case so sleeps count from zero; ctx_.clock is rebuilt from it.
    time_ = FakeClock{.step = c.step};
    ctx_.clock = time_.clock();
    logs_.clear();
    MediaPauseSnapshot snapshot;
    EXPECT_TRUE(duck_and_restore(snapshot));
    EXPECT_EQ(time_.sleeps, c.sleeps);
    EXPECT_TRUE(logged(c.message)) << c.message;
    EXPECT_TRUE(logged("Restored volume for 1 quieted session(s) after dictation"));
    EXPECT_FLOAT_EQ(audio_.volume(s), 0.8f);
    EXPECT_TRUE(snapshot.empty());
    // Closing the session and clearing the ledger lets the next case start with no held session
    // and no record.
    audio_.close(s);
    clear_ledger(dir_.dir());
  }
}

TEST_F(DuckTest, ApplicationThatKeepsGoingQuietStaysInTheLedger) {
  session("player", 11, 0.8f);
  const auto fading = session("fader", 12, 0.6f);
  MediaPauseSnapshot snapshot;
  duck_other_sessions(ctx_, snapshot);
  // The fader now sits at 0.09 and, through resets_to, drops back there, so it never settles at
  // its 0.6 baseline.
  audio_.change(fading, {.identifier = id_of("fader", 2), .pid = 12, .volume = 0.09f, .resets_to = 0.09f});
  const auto entries = snapshot.ledger_entries;
  const auto restored = unduck_held_sessions(ctx_, snapshot);
  EXPECT_FALSE(unduck_and_settle(ctx_, entries, restored, [] { return false; }));
  EXPECT_EQ(lines(log::Level::Warn),
            Strings{"WASAPI unduck: 1 of 2 session(s) unsettled after 4s; retaining in duck ledger"});
  // The settled player leaves the ledger; only the unsettled fader's entry, with its 0.6 baseline,
  // stays.
  EXPECT_EQ(load_ledger(dir_.dir()), (std::vector<LedgerEntry>{{id_of("fader", 2), 12, 0.6f, "fader"}}));
  // 50 sleeps of 80 ms make the 4 s limit.
  EXPECT_EQ(time_.sleeps, 50);  // set back in every cycle
}

TEST_F(DuckTest, ClosedDuringTheDictationCountsAsRestoredThroughItsHandle) {
  const auto s = session("player", 11, 0.8f);
  MediaPauseSnapshot snapshot;
  duck_other_sessions(ctx_, snapshot);
  audio_.close(s);  // the handle still takes the volume
  const auto entries = snapshot.ledger_entries;
  const auto restored = unduck_held_sessions(ctx_, snapshot);
  // The closed session still counts as restored, so every entry is returned.
  EXPECT_EQ(restored, entries);
  EXPECT_TRUE(unduck_and_settle(ctx_, entries, restored, [] { return false; }));
}

TEST_F(DuckTest, ClosedSessionAtStartupStaysInTheLedger) {
  save_ledger(dir_.dir(), {{id_of("player", 1), 11, 0.8f, "player"}});
  // No live session exists to match the record, so the poll waits out the full 4 s, 50 sleeps at
  // 80 ms, and the ledger is kept.
  restore_ledger_at_startup(ctx_);
  EXPECT_EQ(time_.sleeps, 50);
  EXPECT_TRUE(ledger_exists(dir_.dir()));
  EXPECT_EQ(lines(log::Level::Warn),
            (Strings{"WASAPI unduck: 1 of 1 session(s) unsettled after 4s; retaining in duck ledger",
                     "Startup quiet restore: leaving duck ledger (sessions still quiet or unmatched)"}));
  EXPECT_EQ(lines(log::Level::Info), Strings{"Startup quiet restore: attempting to restore 1 session volume(s)"});
}

TEST_F(DuckTest, StartupRestoresWhatACrashLeftQuiet) {
  // Pid 4242 and a different stream identifier match nothing in the record; only the name "player"
  // does, and 0.12 is the first quiet level of 0.8, so the session is taken.
  const auto s = session("player", 4242, 0.12f);
  save_ledger(dir_.dir(), {{"pulse|/usr/bin/player%b99", 11, 0.8f, "player"}});  // another stream of the same player
  restore_ledger_at_startup(ctx_);
  EXPECT_FLOAT_EQ(audio_.volume(s), 0.8f);
  // All restored sessions settled, so the ledger file is removed.
  EXPECT_FALSE(ledger_exists(dir_.dir()));
  EXPECT_EQ(lines(log::Level::Info), (Strings{"Startup quiet restore: attempting to restore 1 session volume(s)",
                                              "Startup quiet restore: volumes settled"}));
}

TEST_F(DuckTest, NewPauseEndsThePollWithinOneCycle) {
  session("player", 11, 0.8f);
  MediaPauseSnapshot snapshot;
  int asked = 0;
  EXPECT_FALSE(duck_and_restore(snapshot, [&] { return ++asked > 3; }));  // true at the second cycle's end
  // The poll ends after its second sleep, before a third cycle starts.
  EXPECT_EQ(time_.sleeps, 2);
  EXPECT_TRUE(logged("WASAPI unduck: aborting settle poll due to new dictation pause"));
  EXPECT_TRUE(ledger_exists(dir_.dir()));  // kept for the next duck to merge
}

TEST_F(DuckTest, PollGivesUpWhenSessionsCannotBeListed) {
  session("player", 11, 0.8f);
  MediaPauseSnapshot snapshot;
  duck_other_sessions(ctx_, snapshot);
  const auto entries = snapshot.ledger_entries;
  const auto restored = unduck_held_sessions(ctx_, snapshot);
  // Listing fails only after the held sessions were restored, so the poll is what meets the
  // failure.
  audio_.fail_listing("Audio service unavailable");
  EXPECT_FALSE(unduck_and_settle(ctx_, entries, restored, [] { return false; }));
  EXPECT_TRUE(logged("WASAPI unduck: enumerate failed during poll: Audio service unavailable"));
  const auto warnings = lines(log::Level::Warn);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front(), "WASAPI unduck: enumerate failed: Audio service unavailable");  // each restore pass
  EXPECT_EQ(warnings.back(), "WASAPI unduck: could not enumerate sessions after 4s; leaving duck ledger");
  EXPECT_EQ(load_ledger(dir_.dir()), entries);  // untouched
}

TEST_F(DuckTest, LedgerOfAnotherVersionIsRemovedWithoutARestore) {
  std::ofstream(dir_.dir() / "media_duck_ledger.json") << R"({"version": 2, "entries": []})";
  // Another version's ledger is deleted before any listing, so audio_ is never asked for sessions.
  restore_ledger_at_startup(ctx_);
  EXPECT_FALSE(ledger_exists(dir_.dir()));
  EXPECT_EQ(audio_.listings(), 0u);
}

TEST_F(DuckTest, RestorePassFindsASessionByIdentifierWhateverItsLevel) {
  const auto s = session("player", 11, 0.6f);  // the user moved it since
  // A match by identifier restores to 0.8 even though 0.6 is no quiet level; the call returns the
  // number restored.
  EXPECT_EQ(unduck_sessions(ctx_, {{id_of("player", 1), 0, 0.8f, ""}}), 1u);
  EXPECT_FLOAT_EQ(audio_.volume(s), 0.8f);
  // By process or name only a session at a quiet level is taken.
  const auto other = session("radio", 12, 0.6f);
  // 0.6 is no quiet level of 0.8, whose levels are 0.12, 0.018 and below, so the pid and name
  // match is refused.
  EXPECT_EQ(unduck_sessions(ctx_, {{"", 12, 0.8f, "radio"}}), 0u);
  EXPECT_FLOAT_EQ(audio_.volume(other), 0.6f);
}

TEST_F(DuckTest, NothingHeldNothingDone) {
  MediaPauseSnapshot snapshot;
  // An empty snapshot restores nothing and logs nothing.
  EXPECT_TRUE(unduck_held_sessions(ctx_, snapshot).empty());
  EXPECT_TRUE(logs_.lines().empty());
  // With no entries there is nothing to wait for, so settling reports success.
  EXPECT_TRUE(unduck_and_settle(ctx_, {}, {}, [] { return false; }));
}

TEST(ElapsedText, SecondsWithoutTrailingZeros) {
  // Seconds with trailing zeros dropped and, as the nanosecond case shows, every significant digit
  // kept.
  EXPECT_EQ(format_elapsed(1500ms), "1.5s");
  EXPECT_EQ(format_elapsed(4s), "4s");
  EXPECT_EQ(format_elapsed(std::chrono::nanoseconds(4'012'345'678)), "4.012345678s");
}

}  // namespace
}  // namespace dikto::media_control
