#pragma once
// Child processes: start a program with an argument vector (never a shell) in
// a working folder, its output discarded, and keep a handle that owns it.
//
//   auto child = launcher.spawn({.program = bin, .args = {"--port=10080"}, .working_dir = bin.parent_path()});
//   if (!child) return fail("Failed to spawn engine: ", child.error());
//   auto exited = (*child)->try_wait();       // without blocking
//   (*child)->terminate();  co_await (*child)->wait();
//
// Dropping a handle whose process still runs kills it and reaps it, so a
// handle never leaves a process or a zombie behind.
//
// A short-lived tool can also be run to its end with its output captured:
//   auto run = launcher.run_to_end({.program = "DISM", .args = {"/Online"}});  // blocks
//   if (run) use(run->out, run->err);
//
// Backends: platform/sim (scripted, recorded) and platform/linux (posix_spawn).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace dikto::platform {

struct LaunchSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  std::filesystem::path working_dir;
  // Standard input is inherited, standard output and error go to the null
  // device, the environment is the parent's.
};

// How a process ended: its exit code, or the signal that killed it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  // "exit code 3", "signal 9"
  std::string describe() const;
  bool operator==(const ExitStatus&) const = default;
};

class ChildProcess {
 public:
  // Kills and reaps a process that still runs.
  virtual ~ChildProcess() = default;
  virtual std::uint32_t pid() const = 0;
  // Without blocking: the exit status once the process has ended, none while
  // it runs; an error when the system cannot tell.
  virtual Result<std::optional<ExitStatus>> try_wait() = 0;
  // Asks the system to end the process at once.
  virtual Status terminate() = 0;
  // Waits, inside a task, until the process has ended.
  virtual boost::asio::awaitable<Result<ExitStatus>> wait() = 0;
};

// A program run to its end: how it ended and the bytes it wrote.
struct CapturedRun {
  ExitStatus status;
  std::string out;
  std::string err;
  bool operator==(const CapturedRun&) const = default;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // The error is the system's text ("Permission denied").
  virtual Result<std::unique_ptr<ChildProcess>> spawn(const LaunchSpec& spec) = 0;
  // Starts the program with standard output and error captured, and blocks
  // until it has ended (no time limit). A program named without a folder is
  // looked up in the absolute folders of PATH only, never the current one.
  // The error says why it could not start ("No such file or directory").
  virtual Result<CapturedRun> run_to_end(const LaunchSpec& spec) = 0;
};

}  // namespace dikto::platform
