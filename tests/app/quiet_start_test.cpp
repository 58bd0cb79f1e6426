// The built dikto started as `make run` starts it on a machine without a sound
// server and without an X display: its settings in the home folder, so the
// start-up permission notice looks for a microphone. The terminal shows only
// Dikto's own log lines, also once the notice has opened the sound system,
// and without a microphone the notice is given. When the sound library
// cannot be loaded, the log says which and why, and the program still runs
// and ends cleanly.

#include <gtest/gtest.h>

#include <fstream>

#include "support/audio_tools.hpp"
#include "support/watched_process.hpp"

namespace dikto::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class QuietStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.path() / ".dikto");
    fs::create_directories(home_.path() / "run");
    fs::permissions(home_.path() / "run", fs::perms::owner_all);
    // Onboarded with dictation on, so that a missing microphone is announced.
    // The maker's service (pre-release logs) at a closed port of this machine.
    std::ofstream(home_.path() / ".dikto" / "config.json")
        << R"({"onboarding_complete": true, "recipe_library_url": "http://127.0.0.1:9"})";
    // As on a machine without a sound server: nothing answers, and none is started.
    std::ofstream(home_.path() / "client.conf") << "autospawn = no\n";
  }

  // dikto, ready ("Dikto initialized successfully"), with `more` added to
  // its environment.
  std::unique_ptr<dikto::testing::WatchedProcess> start_ready(std::vector<std::string> more = {}) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home_.path().string(),
                                    "XDG_RUNTIME_DIR=" + (home_.path() / "run").string(),
                                    "PULSE_CLIENTCONFIG=" + (home_.path() / "client.conf").string(),
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_.path() / "no-bus").string(),
                                    "ASAN_OPTIONS=detect_leaks=0",
                                    // The update host too.
                                    "DIKTO_ENDPOINTS=dikto_updates=http://127.0.0.1:9"};
    env.insert(env.end(), more.begin(), more.end());
    auto dikto = dikto::testing::WatchedProcess::start({DIKTO_EXECUTABLE}, env);
    if (!dikto) {
      ADD_FAILURE() << dikto.error();
      return nullptr;
    }
    if (!(*dikto)->wait_for("Dikto initialized successfully", 60s)) {
      ADD_FAILURE() << "dikto did not get ready:\n" << (*dikto)->output();
      return nullptr;
    }
    return std::move(*dikto);
  }

  // SIGTERM: the program ends with status 0.
  static void expect_clean_end(dikto::testing::WatchedProcess& process) {
    const auto ended = process.terminate(20s);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->status, 0) << process.output();
  }

  test_audio::TempDir home_;
};

TEST_F(QuietStart, WithoutSoundOrDisplayTheTerminalShowsOnlyDiktosOwnLines) {
  auto dikto = start_ready();
  ASSERT_TRUE(dikto);
  auto& process = *dikto;
  ASSERT_TRUE(process.wait_for(" input device(s)", 30s)) << process.output();
  // A machine without a microphone gets the notice (which cannot be shown
  // without a session bus; that it was tried is what counts).
  const bool none = process.output().find("Enumerated 0 input device(s)") != std::string::npos;
  if (none) {
    EXPECT_TRUE(process.wait_for("startup permission notice failed: ", 10s)) << process.output();
  }
  expect_clean_end(process);

  const std::string output = process.output();
  EXPECT_EQ(dikto::testing::foreign_lines(output), std::vector<std::string>{}) << output;
}

TEST_F(QuietStart, ASoundLibraryThatCannotBeLoadedIsNamedInTheLog) {
  // A file that is no library, found before the machine's PortAudio.
  const fs::path libraries = home_.path() / "lib";
  fs::create_directories(libraries);
  std::ofstream(libraries / "libportaudio.so.2") << "not a library\n";
  auto dikto = start_ready({"LD_LIBRARY_PATH=" + libraries.string()});
  ASSERT_TRUE(dikto);
  auto& process = *dikto;
  // The notice's look for a microphone is the first use of the sound system;
  // the line names the file the loader refused.
  ASSERT_TRUE(process.wait_for("PortAudio could not start: ", 30s)) << process.output();
  ASSERT_TRUE(process.wait_for("lib/libportaudio.so.2: ", 10s)) << process.output();
  ASSERT_TRUE(process.wait_for("startup permission notice", 10s)) << process.output();
  expect_clean_end(process);
  EXPECT_EQ(dikto::testing::foreign_lines(process.output()), std::vector<std::string>{}) << process.output();
}

}  // namespace
}  // namespace dikto::app
