/*
 * Starts a headless X server for tests and stops it when its Xvfb object is destroyed. start
 * spawns Xvfb with -displayfd pointed at a pipe, reads the display number the server writes there,
 * and builds the object from the process id and ":N". The move constructor hands the process id
 * over, so only one object ever stops a given server.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace dikto::testing {
namespace {

// Sends SIGTERM, then blocks in waitpid until the server has exited so no zombie is left; a pid of
// zero or less means there is no server.
void stop_server(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

Result<Xvfb> Xvfb::start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail("Cannot create a pipe for Xvfb: ", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // -displayfd 3: Xvfb writes its display number there
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so read returns 0 if Xvfb exits without reporting a number.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return fail("Cannot start Xvfb: ", std::strerror(rc));
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos) {
    // Each wait for more output is bounded at 10 s; a timeout, a poll error or end of file gives
    // up.
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[16];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.empty() || number.find('\n') == std::string::npos) {
    stop_server(pid);
    return fail("Xvfb did not report a display number");
  }
  // Drops the newline, so a report of "5\n" becomes display ":5".
  number.pop_back();
  return Xvfb(pid, ":" + number);
}

// A pid of -1 makes the moved-from object's destructor skip stop_server.
Xvfb::Xvfb(Xvfb&& other) noexcept : pid_(other.pid_), display_(std::move(other.display_)) { other.pid_ = -1; }

Xvfb::~Xvfb() { stop_server(pid_); }

}  // namespace dikto::testing
