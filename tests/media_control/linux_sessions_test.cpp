// The worker with the Linux backends, against real players and streams: mpv
// with its MPRIS plug-in on a private D-Bus session bus, and paplay streams
// on a private PulseAudio server with a null sink.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "config/temp_config_dir.hpp"
#include "media_control/duck_ledger.hpp"
#include "media_control/media_sessions.hpp"
#include "media_control/sentinel.hpp"
#include "media_control/session_operations.hpp"
#include "media_control/worker.hpp"
#include "platform/linux/mpris_media_sessions.hpp"
#include "platform/linux/proc_process_table.hpp"
#include "platform/linux/pulse_audio_sessions.hpp"
#include "platform/sim/sim_audio_sessions.hpp"
#include "platform/sim/sim_media_sessions.hpp"
#include "platform/sim/sim_process_table.hpp"
#include "support/audio_tools.hpp"
#include "support/pulse_server.hpp"

namespace dikto::media_control {
namespace {

using namespace std::chrono_literals;

// mpv loads its MPRIS plug-in from this fixed path, and the fixture skips the test when the path
// is absent.
constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";

// Reads the command's standard output and strips trailing newlines and spaces, so one-line answers
// such as "Playing" or a process id compare and parse directly.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Polls every 50 ms until the deadline, then checks once more, so a condition that turns true
// during the last sleep still counts.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// The -1 of a process that was never started is skipped. SIGCONT comes first because a process
// halted by SIGSTOP would keep SIGTERM pending, and waitpid would block forever. waitpid then
// reaps the child.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGCONT);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// A tone long enough to outlast the test.
std::filesystem::path make_tone(const std::filesystem::path& dir) {
  // The tone is sixty seconds of a 440 Hz sine, stereo, 16-bit, 48 kHz, 20 dB down. An empty path
  // tells the caller that sox failed.
  const auto wav = dir / "tone.wav";
  if (test_audio::run({"sox", "-V1", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "60", "sine",
                       "440", "gain", "-20"}) != 0)
    return {};
  return wav;
}

Result<MediaControlWorker> start_worker(std::shared_ptr<platform::MediaSessions> media,
                                        std::shared_ptr<platform::AudioSessions> audio,
                                        std::shared_ptr<platform::ProcessTable> processes,
                                        const std::filesystem::path& folder) {
  // Wraps the three backends into one SessionOperations, so a test can pair real backends with
  // simulated ones. folder is where the tests look for the worker's sentinel and ledger.
  return spawn_worker(std::make_shared<SessionOperations>(std::move(media), std::move(audio), std::move(processes)),
                      folder);
}

// --- players on a private session bus ---------------------------------------------

class MprisTest : public ::testing::Test {
 protected:
  // Any missing tool skips the test. TearDown still runs, and stop ignores the -1 of a bus that
  // never started.
  void SetUp() override {
    for (const char* tool : {"dbus-daemon", "mpv", "playerctl", "sox"})
      if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    if (!std::filesystem::exists(kMprisPlugin)) GTEST_SKIP() << "mpv-mpris is not installed";
    tone_ = make_tone(dir_.path());
    ASSERT_FALSE(tone_.empty());
    const auto socket = dir_.path() / "bus";
    // A private bus on a socket in the temporary folder keeps the players off any desktop session
    // bus.
    bus_ = test_audio::spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()},
                             (dir_.path() / "bus.log").string());
    // Overwrites the variable for the whole process, so mpv, playerctl and the MPRIS backend all
    // reach the private bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    // The socket file appears once the daemon is listening.
    if (!eventually([&] { return std::filesystem::exists(socket); }, 5s)) GTEST_SKIP() << "dbus-daemon could not start";
  }
  void TearDown() override {
    for (pid_t p : players_) stop(p);
    stop(bus_);
  }

  // Starts a player and returns its playerctl name.
  std::string player(bool paused) {
    // The new player is the name missing from this earlier list.
    const auto before = names();
    // No audio device or video is used, and the tone loops, so the player never finishes during a
    // test.
    std::vector<std::string> argv = {"mpv", "--no-config", "--no-terminal", "--no-video", "--ao=null",
                                     "--loop-file=inf", std::string("--script=") + kMprisPlugin};
    if (paused) argv.push_back("--pause");
    argv.push_back(tone_.string());
    // Spawn order is kept, so players_[0] is the first player started.
    players_.push_back(test_audio::spawn(argv, (dir_.path() / "mpv.log").string()));
    std::string added;
    // Waits until a new name is on the bus and reports the requested state. On a timeout the name
    // may be empty or not yet in that state, and callers skip the test on empty.
    eventually([&] {
      for (const auto& n : names())
        if (std::find(before.begin(), before.end(), n) == before.end()) added = n;
      return !added.empty() && status(added) == (paused ? "Paused" : "Playing");
    });
    return added;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // playerctl -l prints one player name per line. Errors go to /dev/null, so an unreachable bus
    // gives an empty list.
    std::istringstream in(output_of("playerctl -l 2>/dev/null"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
  std::string status(const std::string& name) { return output_of("playerctl -p '" + name + "' status 2>/dev/null"); }
  bool becomes(const std::string& name, const std::string& state) { return eventually([&] { return status(name) == state; }); }

  // This folder is handed to the worker, and the sentinel is checked there.
  config::testing::TempConfigDir config_;
  // Holds the tone, the bus socket and the process logs.
  test_audio::TempDir dir_;
  std::filesystem::path tone_;
  pid_t bus_ = -1;
  std::vector<pid_t> players_;
};

// Only the player that was playing gets paused. The sentinel exists while it is paused and is gone
// after the resume.
TEST_F(MprisTest, PausesThePlayingPlayerAndResumesIt) {
  const auto playing = player(false);
  const auto paused = player(true);
  if (playing.empty() || paused.empty()) GTEST_SKIP() << "mpv did not come up on the bus";
  auto worker = start_worker(platform::linux_backend::make_mpris_media_sessions(),
                             std::make_shared<platform::sim::SimAudioSessions>(),
                             std::make_shared<platform::sim::SimProcessTable>(), config_.dir());
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(request_pause(*worker, true, false));
  EXPECT_TRUE(becomes(playing, "Paused"));
  EXPECT_TRUE(eventually([&] { return sentinel_exists(config_.dir()); }));
  request_resume(*worker);
  EXPECT_TRUE(becomes(playing, "Playing"));
  EXPECT_TRUE(eventually([&] { return !sentinel_exists(config_.dir()); }));
  EXPECT_EQ(status(paused), "Paused");  // it was not playing, so it is left alone
}

TEST_F(MprisTest, StartupWithTheSentinelResumesAPausedPlayer) {
  const auto name = player(true);
  if (name.empty()) GTEST_SKIP() << "mpv did not come up on the bus";
  // A sentinel present before any worker starts stands for a run that ended mid-pause.
  write_sentinel(config_.dir());  // left by a run that ended while the player was paused
  auto worker = start_worker(platform::linux_backend::make_mpris_media_sessions(),
                             std::make_shared<platform::sim::SimAudioSessions>(),
                             std::make_shared<platform::sim::SimProcessTable>(), config_.dir());
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_EQ(request_restore_at_startup(*worker), SendOutcome::Sent);
  EXPECT_TRUE(becomes(name, "Playing"));
  EXPECT_TRUE(eventually([&] { return !sentinel_exists(config_.dir()); }));
}

// Calls the backend directly, without a worker, with a 500 ms limit. A frozen player must not
// stall the pause past five seconds, nor keep the other player from being paused and recorded.
TEST_F(MprisTest, HungPlayerCannotHoldUpThePause) {
  const auto hung = player(false);
  const auto fine = player(false);
  if (hung.empty() || fine.empty()) GTEST_SKIP() << "mpv did not come up on the bus";
  // SIGSTOP freezes the first player, so it stops answering on the bus. The SIGCONT in TearDown
  // lets it end.
  kill(players_[0], SIGSTOP);  // the first player stops answering
  auto media = platform::linux_backend::make_mpris_media_sessions(500ms);
  const auto started = std::chrono::steady_clock::now();
  auto snapshot = pause_media_sessions(*media);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(snapshot.paused_sessions.size(), 1u);
  EXPECT_TRUE(becomes(fine, "Paused"));
}

// --- streams on a private PulseAudio server ----------------------------------------

// Volume in percent of each stream, by the id of the process that plays it.
std::map<std::uint32_t, int> stream_volumes() {
  std::map<std::uint32_t, int> out;
  std::istringstream in(output_of("pactl list sink-inputs 2>/dev/null"));
  int percent = -1;
  for (std::string line; std::getline(in, line);) {
    // A new "Sink Input #" block resets the value, so one stream's volume never carries over to
    // the next.
    if (line.rfind("Sink Input #", 0) == 0) percent = -1;
    // Only a block's first Volume line counts. For "Volume: front-left: 52429 /  80% / -5.81 dB",
    // the text after the first slash is "  80% / ...", and stoi skips the spaces and stops at '%',
    // giving 80.
    if (const auto v = line.find("Volume:"); v != std::string::npos && percent < 0) {
      const auto slash = line.find('/', v);
      if (slash != std::string::npos) percent = std::stoi(line.substr(slash + 1));
    }
    if (const auto p = line.find("application.process.id = \""); p != std::string::npos) {
      // The quoted prefix is 26 characters long, so for application.process.id = "1234", stoul
      // reads 1234 and stops at the closing quote.
      out[static_cast<std::uint32_t>(std::stoul(line.substr(p + 26)))] = percent;
    }
  }
  return out;
}

class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"pulseaudio", "pactl", "paplay", "sox"})
      if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    tone_ = make_tone(dir_.path());
    ASSERT_FALSE(tone_.empty());
    pulse_.emplace(dir_.path());
    // The test is skipped, with the server's log, when the private server cannot start.
    if (!pulse_->ready()) GTEST_SKIP() << "PulseAudio could not start here:\n" << pulse_->log();
    // Another application: not a descendant of this process.
    other_ = static_cast<pid_t>(std::stol(output_of("sh -c 'paplay --volume=52429 \"" + tone_.string() +
                                                    "\" >/dev/null 2>&1 & echo $!'")));
    // The shell above starts paplay in the background, prints its id and exits, so the player is
    // not this process's child. 52429 of PulseAudio's full-scale 65536 shows as 80%. Setup waits
    // until the stream is listed.
    ASSERT_TRUE(eventually([&] { return stream_volumes().contains(static_cast<std::uint32_t>(other_)); }));
  }
  void TearDown() override {
    // other_ is not a child of this process, so it is only signalled, never waited for.
    if (other_ > 0) kill(other_, SIGTERM);
    stop(child_);
  }
  int volume_of(pid_t pid) {
    const auto v = stream_volumes();
    const auto it = v.find(static_cast<std::uint32_t>(pid));
    // Returns -1 when the process has no stream.
    return it == v.end() ? -1 : it->second;
  }
  bool volume_becomes(pid_t pid, int percent) { return eventually([&] { return volume_of(pid) == percent; }); }
  Result<MediaControlWorker> pulse_worker() {
    // The simulated media sessions hold no players, so only the PulseAudio streams and the process
    // table are exercised.
    return start_worker(std::make_shared<platform::sim::SimMediaSessions>(),
                        platform::linux_backend::make_pulse_audio_sessions(),
                        platform::linux_backend::make_proc_process_table(), config_.dir());
  }

  config::testing::TempConfigDir config_;
  test_audio::TempDir dir_;
  std::filesystem::path tone_;
  std::optional<test_audio::PrivatePulse> pulse_;
  pid_t other_ = -1;
  pid_t child_ = -1;
};

TEST_F(PulseTest, QuietsAnotherApplicationAndPutsItBack) {
  // A stream of our own child: part of this program, never lowered.
  child_ = test_audio::spawn({"paplay", "--volume=52429", tone_.string()});
  // paplay is this process's child, so its stream must never be lowered.
  ASSERT_TRUE(volume_becomes(child_, 80));
  ASSERT_EQ(volume_of(other_), 80);
  auto worker = pulse_worker();
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(request_pause(*worker, false, true));
  // Only the other application's stream drops, from 80% to 12%.
  EXPECT_TRUE(volume_becomes(other_, 12));
  EXPECT_EQ(volume_of(child_), 80);
  // The ledger is written once every stream is lowered, a moment after the server shows it.
  EXPECT_TRUE(eventually([&] { return ledger_exists(config_.dir()); }));
  EXPECT_TRUE(eventually([&] { return sentinel_exists(config_.dir()); }));
  request_resume(*worker);
  EXPECT_TRUE(volume_becomes(other_, 80));
  EXPECT_TRUE(eventually([&] { return !ledger_exists(config_.dir()) && !sentinel_exists(config_.dir()); }));  // settled
}

TEST_F(PulseTest, NextStartRestoresWhatAKilledProcessLeftQuiet) {
  // Another process quiets the stream and is killed in the middle of its dictation.
  child_ = test_audio::spawn({DIKTO_DUCKING_PROCESS}, (dir_.path() / "ducking.log").string());
  ASSERT_GT(child_, 0);
  ASSERT_TRUE(eventually([&] { return ledger_exists(config_.dir()) && volume_of(other_) == 12; }));
  // SIGKILL gives the program no chance to restore the volume or remove the ledger.
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  // The child is already reaped, so TearDown must not signal or wait for it again.
  child_ = -1;
  ASSERT_TRUE(ledger_exists(config_.dir()));
  EXPECT_EQ(volume_of(other_), 12);

  // The next start.
  auto worker = pulse_worker();
  ASSERT_TRUE(worker) << worker.error();
  // The new worker finds the ledger left behind and raises the stream back to 80%, then removes
  // both the ledger and the sentinel.
  ASSERT_EQ(request_restore_at_startup(*worker), SendOutcome::Sent);
  EXPECT_TRUE(volume_becomes(other_, 80));
  EXPECT_TRUE(eventually([&] { return !ledger_exists(config_.dir()) && !sentinel_exists(config_.dir()); }));
}

}  // namespace
}  // namespace dikto::media_control
