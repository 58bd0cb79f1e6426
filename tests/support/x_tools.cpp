/*
 * Starts X client programs for tests with DISPLAY set to the test's server and the rest of the
 * caller's environment kept. start_x_client leaves the program running with its standard streams
 * on /dev/null, and the caller reaps it later through wait_for_exit; run_x_tool feeds a tool its
 * input from a writer thread, optionally reads its output, and checks its exit status.
 * have_program looks for an executable on PATH before a test relies on one.
 */
#include "support/x_tools.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace dikto::testing {
namespace {

std::vector<std::string> environment_with_display(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  env.push_back("DISPLAY=" + display);
  return env;
}

// The pointers point into the strings, so those must stay unchanged while the array is used; the
// trailing null ends it as spawn requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool have_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // An empty entry yields a path right under the root: PATH "/usr/bin::/bin" checks
    // "/usr/bin/wish", "/wish" and "/bin/wish".
    const std::string dir(rest.substr(0, colon));
    const std::string full = dir + "/" + std::string(name);
    if (access(full.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

Result<pid_t> start_x_client(const std::string& display, std::vector<std::string> argv) {
  auto env = environment_with_display(display);
  auto envp = pointers(env);
  auto args = pointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno,
  // hence strerror(rc).
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("Cannot start " + argv[0] + ": ", std::strerror(rc));
  return pid;
}

Result<int> wait_for_exit(pid_t pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    // WNOHANG gives 0 while the child runs; death by signal becomes 128 plus the signal, so
    // SIGTERM (15) gives 143.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return fail("waitpid failed: ", std::strerror(errno));
    if (std::chrono::steady_clock::now() > deadline) return fail("the process did not end in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<std::string> run_x_tool(const std::string& display, std::vector<std::string> argv, std::string_view input,
                               bool capture) {
  int in[2], out[2];
  // O_CLOEXEC keeps the raw pipe ends out of the child, which gets only the copies the file
  // actions put on 0 and 1.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return fail("Cannot create pipes: ", std::strerror(errno));
  auto env = environment_with_display(display);
  auto envp = pointers(env);
  auto args = pointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends so the child sees end of input once the writer closes in[1],
  // and the read loop sees end of output once the child exits.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return fail("Cannot start " + argv[0] + ": ", std::strerror(rc));
  }
  // Input goes out on its own thread so a tool that writes much before reading all its input
  // cannot stall both sides on full pipes.
  std::thread writer([fd = in[1], data = std::string(input)] {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool timed_out = false;
  if (capture) {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      pollfd p{out[0], POLLIN, 0};
      // A poll timeout loops back to the deadline check, which then marks the run as timed out.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      output.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(out[0]);
  writer.join();
  // A tool still running at the deadline is killed so the wait below can reap it.
  if (timed_out) kill(pid, SIGKILL);
  auto status = wait_for_exit(pid, 10000);
  if (timed_out) return fail(argv[0] + " did not finish in time");
  if (!status) {
    // The wait failed or ran out, so the child is killed and the blocking waitpid reaps it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return fail(argv[0] + ": " + status.error());
  }
  if (*status != 0) return fail(argv[0] + " ended with status " + std::to_string(*status));
  return output;
}

}  // namespace dikto::testing
