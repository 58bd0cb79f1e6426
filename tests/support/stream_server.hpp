#pragma once
// A recorded chat stream served the way a provider's server sends it, in
// random pieces, by a small Python server on a loopback port
// (tests/llm/scripts/stream_server.py tells how).

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/audio_tools.hpp"

namespace dikto::testing {

// Debian's interpreter (quick to start), else the first on the PATH; empty
// when there is none.
inline std::string python3() {
  if (std::filesystem::exists("/usr/bin/python3")) return "/usr/bin/python3";
  return test_audio::have_program("python3") ? "python3" : "";
}

// Started with a recording, stopped when destroyed.
class StreamServer {
 public:
  // Needs python3(): check it first, to skip a test without it.
  explicit StreamServer(const std::filesystem::path& recording) {
    const auto port_file = dir_.path() / "port";
    pid_ = test_audio::spawn(
        {python3(), DIKTO_SOURCE_DIR "/tests/llm/scripts/stream_server.py", recording.string(), port_file.string()});
    if (pid_ <= 0) return;
    for (int i = 0; i < 500 && !std::filesystem::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream(port_file) >> port_;
  }
  ~StreamServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  // Empty when the server did not start.
  const std::string& port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + port_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace dikto::testing
