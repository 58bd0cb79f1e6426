// Pausing and resuming players through simulated media sessions, and the
// start-up restore after a crash.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/temp_config_dir.hpp"
#include "support/log_capture.hpp"
#include "media_control/duck.hpp"
#include "media_control/media_sessions.hpp"
#include "media_control/sentinel.hpp"
#include "platform/sim/sim_audio_sessions.hpp"
#include "platform/sim/sim_media_sessions.hpp"
#include "platform/sim/sim_process_table.hpp"

namespace dikto::media_control {
namespace {

using platform::PlaybackStatus;
using platform::sim::SimPlayerSpec;
using Strings = std::vector<std::string>;

// player() adds a simulated player under a source id and returns its index for later status
// changes. lines() keeps only messages from the SMTC target, so other targets do not disturb exact
// comparisons.
class MediaSessionsTest : public ::testing::Test {
 protected:
  std::size_t player(std::string name, PlaybackStatus status, SimPlayerSpec spec = {}) {
    spec.source_id = std::move(name);
    spec.status = status;
    return media_.add_player(std::move(spec));
  }
  // The lines of the media-session target, in order.
  Strings lines() const {
    Strings out;
    for (const auto& l : logs_.lines())
      if (l.target == "dikto_voice::media_control::windows") out.push_back(l.message);
    return out;
  }
  bool logged(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  config::testing::TempConfigDir dir_;
  // Capture starts with the fixture, so every message of a test is kept.
  dikto::testing::LogCapture logs_;
  platform::sim::SimMediaSessions media_;
  platform::sim::SimAudioSessions audio_;
  platform::sim::SimProcessTable processes_;
  // Declared last because members are built in declaration order and this one uses dir_, audio_
  // and processes_. It gives the start-up restore the folder where the sentinel is looked up.
  DuckContext duck_{audio_, processes_, SettleClock::system(), dir_.dir()};
};

// With no sessions, only the scan count is logged.
TEST_F(MediaSessionsTest, NothingPlaying) {
  auto snapshot = pause_media_sessions(media_);
  EXPECT_TRUE(snapshot.empty());
  EXPECT_EQ(lines(), Strings{"SMTC pause scan: 0 session(s)"});
}

// The paused player with pause disabled is skipped. The resume empties the snapshot and sends play
// only to the player it paused.
TEST_F(MediaSessionsTest, OnlyThePlayingPlayerIsPausedAndResumed) {
  const auto playing = player("Spotify.exe", PlaybackStatus::Playing);
  const auto paused = player("vlc.exe", PlaybackStatus::Paused, {.pause_enabled = false});
  auto snapshot = pause_media_sessions(media_);
  ASSERT_EQ(snapshot.paused_sessions.size(), 1u);
  EXPECT_EQ(media_.status(playing), PlaybackStatus::Paused);
  resume_media_sessions(snapshot);
  EXPECT_TRUE(snapshot.paused_sessions.empty());
  EXPECT_EQ(media_.requests(), (Strings{"pause Spotify.exe", "play Spotify.exe"}));
  EXPECT_EQ(media_.status(paused), PlaybackStatus::Paused);
  EXPECT_EQ(lines(), (Strings{
                         "SMTC pause scan: 2 session(s)",
                         "SMTC session: aumid=Spotify.exe status=Playing pause_enabled=true",
                         "SMTC TryPauseAsync: aumid=Spotify.exe succeeded=true",
                         "SMTC session: aumid=vlc.exe status=Paused pause_enabled=false",
                         "SMTC pause skip: aumid=vlc.exe status=Paused pause_enabled=false",
                         "Paused 1 media session(s) for dictation",
                         "SMTC TryPlayAsync: aumid=Spotify.exe status=Paused succeeded=true",
                         "Resumed 1 media session(s) after dictation",
                     }));
}

// A player that answers false to both requests is still recorded as paused and resumed, with a
// note logged each time.
TEST_F(MediaSessionsTest, PauseAnsweredFalseIsStillResumed) {
  player("msedge.exe", PlaybackStatus::Playing, {.pause_answer = false, .play_answer = false});
  auto snapshot = pause_media_sessions(media_);
  ASSERT_EQ(snapshot.paused_sessions.size(), 1u);
  resume_media_sessions(snapshot);
  EXPECT_EQ(media_.requests(), (Strings{"pause msedge.exe", "play msedge.exe"}));
  EXPECT_TRUE(logged("SMTC pause recorded despite succeeded=false (browser quirk): aumid=msedge.exe"));
  EXPECT_TRUE(logged("SMTC play recorded despite succeeded=false (browser quirk): aumid=msedge.exe"));
  EXPECT_TRUE(logged("Resumed 1 media session(s) after dictation"));
}

// Each player fails at a different step. a's pause request is sent but fails, so it is not kept.
// b's playback info cannot be read, so no request is sent. c's unreadable status counts as Unknown
// and is skipped. d's source id is missing, yet d is paused, kept and logged as "(unknown)".
TEST_F(MediaSessionsTest, FailuresOnlyAffectTheirOwnSession) {
  player("a", PlaybackStatus::Playing, {.pause_error = "The player did not answer in time"});
  player("b", PlaybackStatus::Playing, {.info_error = "Access denied"});
  player("c", PlaybackStatus::Playing, {.status_error = "Malformed"});
  player("d", PlaybackStatus::Playing, {.source_id_error = "gone"});
  auto snapshot = pause_media_sessions(media_);
  ASSERT_EQ(snapshot.paused_sessions.size(), 1u);  // only d
  EXPECT_EQ(media_.requests(), (Strings{"pause a", "pause d"}));
  EXPECT_TRUE(logged("SMTC TryPauseAsync failed for a: The player did not answer in time"));
  EXPECT_TRUE(logged("SMTC pause: GetPlaybackInfo failed for b: Access denied"));
  EXPECT_TRUE(logged("SMTC pause: PlaybackStatus failed for c: Malformed"));
  EXPECT_TRUE(logged("SMTC pause skip: aumid=c status=Unknown pause_enabled=true"));
  EXPECT_TRUE(logged("SMTC TryPauseAsync: aumid=(unknown) succeeded=true"));
}

// A failed listing gives an empty snapshot and a single warning.
TEST_F(MediaSessionsTest, ListingFailureIsAWarning) {
  media_.fail_listing("The session manager is unavailable");
  EXPECT_TRUE(pause_media_sessions(media_).empty());
  EXPECT_EQ(lines(), Strings{"Failed to pause media sessions: The session manager is unavailable"});
  EXPECT_EQ(logs_.lines().back().level, log::Level::Warn);
}

// The resume reads each status again. Closed and stopped players are skipped, while one playing
// again or with an unreadable status is still sent play, so the count is 2.
TEST_F(MediaSessionsTest, ResumeSkipsClosedAndStoppedPlayers) {
  const auto closed = player("closed", PlaybackStatus::Playing);
  const auto stopped = player("stopped", PlaybackStatus::Playing);
  const auto restarted = player("restarted", PlaybackStatus::Playing);
  const auto unreadable = player("unreadable", PlaybackStatus::Playing);
  auto snapshot = pause_media_sessions(media_);
  ASSERT_EQ(snapshot.paused_sessions.size(), 4u);
  media_.close(closed);
  media_.set_status(stopped, PlaybackStatus::Stopped);
  media_.set_status(restarted, PlaybackStatus::Playing);  // the user played it again meanwhile
  media_.set_status_error(unreadable, "Malformed");
  resume_media_sessions(snapshot);
  EXPECT_EQ(media_.requests(), (Strings{"pause closed", "pause stopped", "pause restarted", "pause unreadable",
                                        "play restarted", "play unreadable"}));
  EXPECT_TRUE(logged("SMTC resume skip: aumid=closed status=Closed"));
  EXPECT_TRUE(logged("SMTC resume skip: aumid=stopped status=Stopped"));
  EXPECT_TRUE(logged("SMTC TryPlayAsync: aumid=restarted status=Playing succeeded=true"));
  EXPECT_TRUE(logged("SMTC TryPlayAsync: aumid=unreadable status=Unknown succeeded=true"));
  EXPECT_TRUE(logged("Resumed 2 media session(s) after dictation"));
}

// Without the sentinel, the start-up restore sends nothing and logs nothing.
TEST_F(MediaSessionsTest, StartupWithoutTheSentinelTouchesNoPlayer) {
  player("a", PlaybackStatus::Paused);
  restore_media_at_startup(media_, duck_);
  EXPECT_TRUE(media_.requests().empty());
  EXPECT_TRUE(lines().empty());
}

// With the sentinel, every Paused player gets play in listing order, while the Playing and Stopped
// ones are left alone.
TEST_F(MediaSessionsTest, StartupWithTheSentinelResumesEveryPausedPlayer) {
  for (const char* name : {"a", "b", "c"}) player(name, PlaybackStatus::Paused);
  player("d", PlaybackStatus::Playing);
  player("e", PlaybackStatus::Stopped);
  write_sentinel(dir_.dir());
  restore_media_at_startup(media_, duck_);
  EXPECT_EQ(media_.requests(), (Strings{"play a", "play b", "play c"}));
  const auto all = lines();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "Startup media restore: attempting to resume 3 paused session(s)");
  EXPECT_EQ(all.back(), "Resumed 3 media session(s) after dictation");
  EXPECT_TRUE(sentinel_exists(dir_.dir()));  // removing it is the worker's
}

// The listing failure is logged as the only line.
TEST_F(MediaSessionsTest, StartupListingFailureIsAWarning) {
  write_sentinel(dir_.dir());
  media_.fail_listing("no bus");
  restore_media_at_startup(media_, duck_);
  EXPECT_EQ(lines(), Strings{"Startup media restore failed: no bus"});
}

}  // namespace
}  // namespace dikto::media_control
