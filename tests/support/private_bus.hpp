#pragma once
// A private D-Bus session bus (its own dbus-daemon on a socket in a
// temporary folder) for tests of the desktop services, and the Python that
// can speak on it to play the other side.
//
//   PrivateBus bus;
//   if (auto why = bus.start()) GTEST_SKIP() << *why;
//   pid_t peer = bus.spawn_python({"tests/x/peer.py", bus.address()});

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_tools.hpp"

namespace dikto::testing {

// Waits up to 10 s for a file another process writes.
inline bool file_appears(const std::filesystem::path& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::filesystem::exists(path);
}

class PrivateBus {
 public:
  PrivateBus() = default;
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) end(*it);
  }

  // Starts the daemon; the reason to skip when it or python3-dbus is missing.
  std::optional<std::string> start() {
    if (!test_audio::have_program("dbus-daemon")) return "dbus-daemon is not installed";
    // Debian's interpreter, where python3-dbus is installed, else the first on PATH.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
      if (python_.empty() && test_audio::run({python, "-c", "import dbus, gi"}) == 0) python_ = python;
    }
    if (python_.empty()) return "python3-dbus is not installed";
    const auto socket = dir_.path() / "bus";
    address_ = "unix:path=" + socket.string();
    children_.push_back(test_audio::spawn(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, log("bus")));
    if (!file_appears(socket)) return "dbus-daemon could not start";
    return std::nullopt;
  }

  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // "<dir>/<name>.log", where a child's output goes.
  std::string log(const std::string& name) const { return (dir_.path() / (name + ".log")).string(); }

  // Runs a Python script with these arguments; it is ended with the bus.
  pid_t spawn_python(std::vector<std::string> script_and_args, const std::string& log_name = "python") {
    script_and_args.insert(script_and_args.begin(), python_);
    children_.push_back(test_audio::spawn(script_and_args, log(log_name)));
    return children_.back();
  }

  // Ends one child now (a service that goes away).
  void stop(pid_t pid) {
    for (auto& child : children_) {
      if (child == pid) end(child);
    }
  }

 private:
  static void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  TempDir dir_{"dikto-bus"};
  std::string python_;
  std::string address_;
  std::vector<pid_t> children_;
};

}  // namespace dikto::testing
