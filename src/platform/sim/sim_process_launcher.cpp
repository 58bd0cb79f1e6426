/*
 * Hands out SimChildHandle objects over shared SimProcess records. The handle is what the code
 * under test holds, and the SimProcess is what the test keeps through processes(). A process ends
 * once, through end: by exit() from the test, or as killed by terminate() or by dropping the
 * handle. end stores the status first and then cancels ended_, which wakes every pending wait().
 * Scripted errors are only ever assigned, so once set they apply to every later call of that kind.
 */
#include "platform/sim/sim_process_launcher.hpp"

#include <algorithm>
#include <csignal>

#include "core/async/cancel_signal.hpp"

namespace dikto::platform::sim {
namespace {

// A killed process ends with no exit code and SIGKILL as its signal.
constexpr int kKilled = SIGKILL;

}  // namespace

class SimChildHandle final : public ChildProcess {
 public:
  explicit SimChildHandle(std::shared_ptr<SimProcess> process) : process_(std::move(process)) {}
  // Dropping the handle of a running process counts as killing it. If the process already ended,
  // end keeps the first status.
  ~SimChildHandle() override {
    {
      std::lock_guard lock(process_->mu_);
      process_->released_ = true;
    }
    process_->end({std::nullopt, kKilled});
  }
  SimChildHandle(const SimChildHandle&) = delete;
  SimChildHandle& operator=(const SimChildHandle&) = delete;

  std::uint32_t pid() const override { return process_->pid(); }

  Result<std::optional<ExitStatus>> try_wait() override {
    std::lock_guard lock(process_->mu_);
    if (process_->query_error_) return fail(*process_->query_error_);
    return process_->status_;
  }

  Status terminate() override {
    {
      std::lock_guard lock(process_->mu_);
      // The lock is released before end, because end takes the same non-recursive mutex.
      if (process_->terminate_error_) return fail(*process_->terminate_error_);
    }
    process_->end({std::nullopt, kKilled});
    return ok();
  }

  boost::asio::awaitable<Result<ExitStatus>> wait() override {
    {
      std::lock_guard lock(process_->mu_);
      // Checked before waiting, so a scripted wait error is returned even when the process has
      // already ended.
      if (process_->wait_error_) co_return fail(*process_->wait_error_);
    }
    // After the wake-up, status_ is always set, because end stores it before cancelling ended_.
    co_await async::wait_cancelled(process_->ended_);
    std::lock_guard lock(process_->mu_);
    co_return *process_->status_;
  }

 private:
  std::shared_ptr<SimProcess> process_;
};

bool SimProcess::running() const {
  std::lock_guard lock(mu_);
  return !status_;
}

bool SimProcess::released() const {
  std::lock_guard lock(mu_);
  return released_;
}

std::optional<ExitStatus> SimProcess::exit_status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void SimProcess::exit(int code) { end({code, std::nullopt}); }

void SimProcess::fail_status_queries(std::string error) {
  std::lock_guard lock(mu_);
  query_error_ = std::move(error);
}

void SimProcess::fail_terminate(std::string error) {
  std::lock_guard lock(mu_);
  terminate_error_ = std::move(error);
}

void SimProcess::fail_wait(std::string error) {
  std::lock_guard lock(mu_);
  wait_error_ = std::move(error);
}

void SimProcess::end(ExitStatus status) {
  {
    std::lock_guard lock(mu_);
    // The first status wins. Later kills or exits do nothing.
    if (status_) return;
    status_ = status;
  }
  // Cancelled outside the lock, so waiters resuming here can take mu_ themselves.
  ended_.cancel();
}

Result<std::unique_ptr<ChildProcess>> SimProcessLauncher::spawn(const LaunchSpec& spec) {
  std::lock_guard lock(mu_);
  // Scripted failures are used in FIFO order, one per spawn. A failed spawn takes no pid.
  if (!spawn_failures_.empty()) {
    std::string error = std::move(spawn_failures_.front());
    spawn_failures_.pop_front();
    return fail(std::move(error));
  }
  // Pids start at 4000 and go up by one per successful spawn.
  auto process = std::make_shared<SimProcess>(next_pid_++, spec);
  processes_.push_back(process);
  return std::unique_ptr<ChildProcess>(std::make_unique<SimChildHandle>(std::move(process)));
}

Result<CapturedRun> SimProcessLauncher::run_to_end(const LaunchSpec& spec) {
  std::lock_guard lock(mu_);
  // Recorded before the lookup, so an unscripted program shows up in runs() too.
  runs_.push_back(spec);
  const auto it = scripted_runs_.find(spec.program.string());
  if (it == scripted_runs_.end()) return fail("No such file or directory");
  return it->second;
}

void SimProcessLauncher::script_run(std::string program, Result<CapturedRun> outcome) {
  std::lock_guard lock(mu_);
  scripted_runs_.insert_or_assign(std::move(program), std::move(outcome));
}

std::vector<LaunchSpec> SimProcessLauncher::runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

void SimProcessLauncher::fail_next_spawn(std::string error) {
  std::lock_guard lock(mu_);
  spawn_failures_.push_back(std::move(error));
}

std::vector<std::shared_ptr<SimProcess>> SimProcessLauncher::processes() const {
  std::lock_guard lock(mu_);
  return processes_;
}

std::size_t SimProcessLauncher::running_count() const {
  std::lock_guard lock(mu_);
  // Each process's mutex is taken while the launcher's mutex is held.
  return static_cast<std::size_t>(
      std::count_if(processes_.begin(), processes_.end(), [](const auto& p) { return p->running(); }));
}

}  // namespace dikto::platform::sim
