#include "platform/linux/posix_process_launcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <system_error>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

extern char** environ;

namespace dikto::platform::linux_backend {
namespace {

namespace asio = boost::asio;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

ExitStatus status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {info.si_status, std::nullopt};
  return {std::nullopt, info.si_status};
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~PosixChild() override {
    {
      std::lock_guard lock(mu_);
      if (!ended_) {
        ::killpg(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
      }
    }
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  Result<std::optional<ExitStatus>> try_wait() override {
    std::lock_guard lock(mu_);
    return reap_if_ended();
  }

  Status terminate() override {
    std::lock_guard lock(mu_);
    if (ended_) return ok();
    // The group: helpers the server started end with it.
    if (::killpg(pid_, SIGKILL) != 0) return fail(system_text(errno));
    return ok();
  }

  asio::awaitable<Result<ExitStatus>> wait() override {
    auto executor = co_await asio::this_coro::executor;
    if (pidfd_ >= 0) {
      // The descriptor turns readable when the process has ended; it is a
      // copy, so the handle's own stays open.
      const int copy = ::dup(pidfd_);
      if (copy < 0) co_return fail(system_text(errno));
      asio::posix::stream_descriptor readable(executor, copy);
      for (;;) {
        if (auto ended = try_wait(); !ended || *ended) {
          if (!ended) co_return fail(std::move(ended.error()));
          co_return **ended;
        }
        co_await readable.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
      }
    }
    // No pidfd (an old kernel): look every 20 ms.
    asio::steady_timer timer(executor);
    for (;;) {
      auto ended = try_wait();
      if (!ended) co_return fail(std::move(ended.error()));
      if (*ended) co_return **ended;
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

 private:
  // Under mu_. Looks without reaping first, so that the group can still be
  // killed while its leader's id is held by the zombie.
  Result<std::optional<ExitStatus>> reap_if_ended() {
    if (ended_) return ended_;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return fail(system_text(errno));
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>();
    ::killpg(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = status_of(info);
    return ended_;
  }

  std::mutex mu_;
  pid_t pid_;
  int pidfd_;
  std::optional<ExitStatus> ended_;
};

// The file actions and attributes of one spawn, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child's signals as a fresh program expects them: none blocked, every
// handler at its default. `group`: in a process group of its own.
int set_attributes(SpawnSetup& setup, bool group) {
  sigset_t none;
  sigset_t every;
  sigemptyset(&none);
  sigfillset(&every);
  sigdelset(&every, SIGKILL);
  sigdelset(&every, SIGSTOP);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group) flags |= POSIX_SPAWN_SETPGROUP;
  int rc = ::posix_spawnattr_setflags(&setup.attributes, flags);
  if (rc == 0 && group) rc = ::posix_spawnattr_setpgroup(&setup.attributes, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attributes, &every);
  return rc;
}

// posix_spawn with the program's path as its first argument.
int spawn_program(pid_t& pid, const std::filesystem::path& program, const LaunchSpec& spec, SpawnSetup& setup) {
  std::vector<std::string> words;
  words.reserve(spec.args.size() + 1);
  words.push_back(program.string());
  words.insert(words.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
}

// A bare name is looked for in the absolute folders of PATH (an empty or
// relative entry would be the current folder); a path is made absolute.
Result<std::filesystem::path> resolve_program(const std::filesystem::path& program) {
  std::error_code ec;
  if (program.has_parent_path()) {
    auto absolute = std::filesystem::absolute(program, ec);
    if (ec) return fail(ec.message());
    return absolute;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  std::optional<std::filesystem::path> present;  // found, but not executable
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const std::filesystem::path folder(folders.substr(0, colon));
    folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
    if (!folder.is_absolute()) continue;
    std::filesystem::path candidate = folder / program;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (!present) present = std::move(candidate);
  }
  return fail(system_text(present ? EACCES : ENOENT));
}

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

class PosixLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> spawn(const LaunchSpec& spec) override {
    std::error_code ec;
    // Absolute, because the program is looked for after the change of folder.
    const std::filesystem::path program = std::filesystem::absolute(spec.program, ec);
    if (ec) return fail(ec.message());

    SpawnSetup setup;
    int rc = ::posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    if (rc == 0 && !spec.working_dir.empty()) {
      rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir.c_str());
    }
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    if (rc == 0) rc = set_attributes(setup, true);
    if (rc != 0) return fail(system_text(rc));

    pid_t pid = 0;
    rc = spawn_program(pid, program, spec, setup);
    if (rc != 0) return fail(system_text(rc));
    // A process that has already ended is still ours (not reaped): the pidfd
    // opens all the same.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(pid, pidfd));
  }

  Result<CapturedRun> run_to_end(const LaunchSpec& spec) override {
    auto program = resolve_program(spec.program);
    if (!program) return std::unexpected(std::move(program.error()));
    std::array<Fd, 2> out, err;  // read, write
    for (auto* pipe : {&out, &err}) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return fail(system_text(errno));
      (*pipe)[0].fd = ends[0];
      (*pipe)[1].fd = ends[1];
    }
    SpawnSetup setup;
    int rc = ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, out[1].fd, STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, err[1].fd, STDERR_FILENO);
    if (rc == 0 && !spec.working_dir.empty()) {
      rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir.c_str());
    }
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    if (rc == 0) rc = set_attributes(setup, false);
    if (rc != 0) return fail(system_text(rc));
    pid_t pid = 0;
    rc = spawn_program(pid, *program, spec, setup);
    if (rc != 0) return fail(system_text(rc));
    out[1].reset();
    err[1].reset();

    CapturedRun run;
    // Both streams are read together, so a child filling one pipe never waits on us.
    std::array<pollfd, 2> fds{pollfd{out[0].fd, POLLIN, 0}, pollfd{err[0].fd, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&run.out, &run.err};
    int streams_open = 2;
    char buf[8192];
    while (streams_open > 0) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;  // closed (the Fd closes it)
          --streams_open;
        }
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail(system_text(errno));
    }
    if (WIFEXITED(status)) {
      run.status.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      run.status.signal = WTERMSIG(status);
    }
    return run;
  }
};

}  // namespace

std::shared_ptr<ProcessLauncher> make_posix_process_launcher() { return std::make_shared<PosixLauncher>(); }

}  // namespace dikto::platform::linux_backend
