// The built dikto started as `make run` starts it on a machine without a sound
// server and without an X display: its settings in the home folder, so the
// start-up permission notice looks for a microphone. The terminal shows only
// Dikto's own log lines, also once the notice has opened the sound system,
// and without a microphone the notice is given.

#include <gtest/gtest.h>

#include <fstream>

#include "support/audio_tools.hpp"
#include "support/watched_process.hpp"

namespace dikto::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(QuietStart, WithoutSoundOrDisplayTheTerminalShowsOnlyDiktosOwnLines) {
  test_audio::TempDir home;
  fs::create_directories(home.path() / ".dikto");
  fs::create_directories(home.path() / "run");
  fs::permissions(home.path() / "run", fs::perms::owner_all);
  // Onboarded with dictation on, so that a missing microphone is announced.
  std::ofstream(home.path() / ".dikto" / "config.json") << R"({"onboarding_complete": true})";
  // As on a machine without a sound server: nothing answers, and none is started.
  std::ofstream(home.path() / "client.conf") << "autospawn = no\n";
  auto dikto = dikto::testing::WatchedProcess::start(
      {DIKTO_EXECUTABLE}, {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                           "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
                           "PULSE_CLIENTCONFIG=" + (home.path() / "client.conf").string(),
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string(),
                           "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(dikto) << dikto.error();
  auto& process = **dikto;
  ASSERT_TRUE(process.wait_for("Dikto initialized successfully", 60s)) << process.output();
  ASSERT_TRUE(process.wait_for(" input device(s)", 30s)) << process.output();
  // A machine without a microphone gets the notice (which cannot be shown
  // without a session bus; that it was tried is what counts).
  const bool none = process.output().find("Enumerated 0 input device(s)") != std::string::npos;
  if (none) EXPECT_TRUE(process.wait_for("startup permission notice failed: ", 10s)) << process.output();
  const auto ended = process.terminate(20s);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->status, 0);

  const std::string output = process.output();
  EXPECT_EQ(dikto::testing::foreign_lines(output), std::vector<std::string>{}) << output;
}

}  // namespace
}  // namespace dikto::app
