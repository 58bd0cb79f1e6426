/*
 * Starts a child with posix_spawn, with stdin from /dev/null and stdout and stderr sharing one
 * pipe. A reader thread appends everything to `output_` under `mu_` and signals `changed_`. With
 * that, `wait_for` reports how long after the spawn a text appeared, and `terminate` times the
 * exit after SIGTERM. Free helpers pick out lines not in the program's own log format and read a
 * process's resident memory.
 */
#include "support/watched_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace dikto::testing {
namespace {

// Null-terminated array for argv or envp. The pointers stay valid only while `list` lives
// unchanged.
std::vector<char*> pointers(const std::vector<std::string>& list) {
  std::vector<char*> out;
  for (const auto& s : list) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Death by a signal maps to 128 plus its number, so SIGKILL (9) gives 137.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Result<std::unique_ptr<WatchedProcess>> WatchedProcess::start(const std::vector<std::string>& argv,
                                                              const std::vector<std::string>& env) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of other children; the dup2 actions give the child its own
  // inheritable 1 and 2.
  if (pipe2(fds, O_CLOEXEC) != 0) return fail("Cannot create a pipe: ", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  auto args = pointers(argv);
  auto envp = pointers(env);
  // Taken before the spawn, so startup time counts toward what `wait_for` reports.
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // `posix_spawn` does no PATH search, so `argv[0]` must be a path. `env` becomes the child's
  // entire environment.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed so the reader sees end of file once the child's copies close.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return fail("Cannot start " + argv[0] + ": ", std::strerror(rc));
  }
  return std::unique_ptr<WatchedProcess>(new WatchedProcess(pid, fds[0], started));
}

WatchedProcess::WatchedProcess(pid_t pid, int fd, std::chrono::steady_clock::time_point started)
    : pid_(pid), fd_(fd), started_(started), reader_([this] { read_output(); }) {}

WatchedProcess::~WatchedProcess() {
  if (pid_ > 0) {
    // A process not ended through `terminate` is killed. Its exit closes the pipe, which lets the
    // join below return.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  reader_.join();
  close(fd_);
}

void WatchedProcess::read_output() {
  char buf[4096];
  while (true) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    // EINTR retries the read; end of file or any other error marks the stream closed and ends the
    // thread.
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu_);
    if (n <= 0) {
      closed_ = true;
      changed_.notify_all();
      return;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
}

// The elapsed time is taken when the waiter wakes, so it can be slightly later than the output
// itself.
std::optional<std::chrono::microseconds> WatchedProcess::wait_for(std::string_view text,
                                                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The second search covers a stream that closed without the text, which also ends the wait
  // early.
  if (!changed_.wait_for(lock, timeout, [&] { return closed_ || output_.find(text) != std::string::npos; }) ||
      output_.find(text) == std::string::npos) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_);
}

std::string WatchedProcess::output() const {
  std::lock_guard lock(mu_);
  return output_;
}

Result<WatchedProcess::Ended> WatchedProcess::terminate(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return fail("the process has ended already");
  const auto sent = std::chrono::steady_clock::now();
  kill(pid_, SIGTERM);
  while (true) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, so this loop polls every 500 µs until the timeout.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    const auto now = std::chrono::steady_clock::now();
    if (done == pid_) {
      pid_ = -1;
      std::unique_lock lock(mu_);
      // Waits up to 5 s for the reader to drain the pipe, so `output()` then holds everything the
      // child wrote.
      changed_.wait_for(lock, std::chrono::seconds(5), [&] { return closed_; });
      return Ended{exit_code(status), std::chrono::duration_cast<std::chrono::microseconds>(now - sent)};
    }
    if (done < 0) return fail("waitpid failed: ", std::strerror(errno));
    // After the timeout the child is killed and reaped. `pid_` is cleared so the destructor does
    // not signal it again.
    if (now - sent > timeout) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return fail("the process did not end within " + std::to_string(timeout.count()) + " ms of SIGTERM");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

std::vector<std::string> foreign_lines(std::string_view output) {
  // Own lines look like `12:00:01.250 INFO [audio] started`; every other line, including empty
  // ones, is returned.
  static const std::regex own(R"(^\d\d:\d\d:\d\d\.\d\d\d (ERROR|WARN|INFO|DEBUG|TRACE) \[[^\]]+\] .*)");
  std::vector<std::string> out;
  std::istringstream in{std::string(output)};
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_match(line, own)) out.push_back(line);
  }
  return out;
}

// Reads the `Rss:` value of smaps_rollup, given in KiB, as bytes. Gives nullopt when the file
// cannot be read or has no such line.
std::optional<std::uint64_t> resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  std::uint64_t kib = 0;
  while (in >> key) {
    if (key == "Rss:" && in >> kib) return kib * 1024;
    // Skips the rest of each line that is not `Rss:`.
    in.ignore(4096, '\n');
  }
  return std::nullopt;
}

}  // namespace dikto::testing
