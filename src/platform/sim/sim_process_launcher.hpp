#pragma once
// Child processes that exist only in this process, for tests: every spawn is
// recorded, and the test ends a process, or makes a spawn, a status query, a
// termination or a wait fail.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/cancellation.hpp"
#include "platform/process_launcher.hpp"

namespace dikto::platform::sim {

// One simulated process, shared by its handle and the launcher.
class SimProcess {
 public:
  SimProcess(std::uint32_t pid, LaunchSpec spec) : pid_(pid), spec_(std::move(spec)) {}

  std::uint32_t pid() const { return pid_; }
  const LaunchSpec& spec() const { return spec_; }
  // Still running (not ended, not killed).
  bool running() const;
  // Its handle was dropped.
  bool released() const;
  std::optional<ExitStatus> exit_status() const;

  // The process ends by itself with this code.
  void exit(int code);
  // The next status queries, terminations or waits fail with this text.
  void fail_status_queries(std::string error);
  void fail_terminate(std::string error);
  void fail_wait(std::string error);

 private:
  friend class SimChildHandle;
  void end(ExitStatus status);

  const std::uint32_t pid_;
  const LaunchSpec spec_;
  mutable std::mutex mu_;
  std::optional<ExitStatus> status_;
  bool released_ = false;
  std::optional<std::string> query_error_;
  std::optional<std::string> terminate_error_;
  std::optional<std::string> wait_error_;
  CancellationToken ended_;
};

class SimProcessLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> spawn(const LaunchSpec& spec) override;

  Result<CapturedRun> run_to_end(const LaunchSpec& spec) override;

  // The next spawn fails with this text (once per call).
  void fail_next_spawn(std::string error);
  // What running `program` (as the launch request names it) to its end gives; a
  // program without a script cannot start ("No such file or directory").
  void script_run(std::string program, Result<CapturedRun> outcome);
  // The launch requests run to their end so far, in order.
  std::vector<LaunchSpec> runs() const;
  // Every process spawned so far, in order.
  std::vector<std::shared_ptr<SimProcess>> processes() const;
  std::size_t running_count() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<SimProcess>> processes_;
  std::deque<std::string> spawn_failures_;
  std::map<std::string, Result<CapturedRun>, std::less<>> scripted_runs_;
  std::vector<LaunchSpec> runs_;
  std::uint32_t next_pid_ = 4000;
};

}  // namespace dikto::platform::sim
