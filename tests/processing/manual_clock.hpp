#pragma once
// Virtual time for the processing task. Time moves only when as many sleepers
// as the test expects are parked (the task and its ticker): the clock then
// jumps to the next due sleeper or scheduled action and wakes exactly those
// due then. Scheduled actions (an attempt's reply, the user's cancel) run
// before the sleepers due at the same instant.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "core/async/detail/wait.hpp"
#include "processing/task_clock.hpp"

namespace dikto::processing::testing {

class ManualClock final : public TaskClock {
 public:
  static constexpr time_point kOrigin{std::chrono::hours(1000)};

  // Time moves while at least `parked` sleepers wait.
  explicit ManualClock(std::size_t parked = 2) : parked_(parked) {}

  time_point now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  // Virtual seconds since the origin.
  double seconds() {
    return std::chrono::duration<double>(now() - kOrigin).count();
  }

  boost::asio::awaitable<void> sleep_until(time_point deadline) override {
    using Wait = async::detail::Wait<std::monostate>;
    co_await async::detail::suspend<std::monostate>([this, deadline](std::shared_ptr<Wait> wait) {
      {
        std::lock_guard lock(mu_);
        if (deadline > now_) {
          sleepers_.push_back({deadline, seq_++, wait});
          wait->set_on_abort([this, raw = wait.get()] {
            std::lock_guard l(mu_);
            std::erase_if(sleepers_, [raw](const Sleeper& s) { return s.wait.get() == raw; });
          });
          wait = nullptr;
        }
      }
      if (wait) {
        std::monostate done;
        wait->try_complete(done);
        return;
      }
      step_if_parked();
    });
  }

  // Runs `action` when the clock reaches origin + `at`.
  void at(duration at, std::function<void()> action) {
    std::lock_guard lock(mu_);
    actions_.push_back({kOrigin + at, seq_++, std::move(action)});
  }
  // Moves the clock forward at once, waking nobody (work that takes time).
  void spend(duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  std::size_t sleepers() {
    std::lock_guard lock(mu_);
    return sleepers_.size();
  }

 private:
  struct Sleeper {
    time_point due;
    std::uint64_t seq;
    std::shared_ptr<async::detail::Wait<std::monostate>> wait;
  };
  struct Action {
    time_point due;
    std::uint64_t seq;
    std::function<void()> run;
  };

  void step_if_parked() {
    std::vector<std::function<void()>> run;
    std::vector<std::shared_ptr<async::detail::Wait<std::monostate>>> wake;
    {
      std::lock_guard lock(mu_);
      if (sleepers_.size() < parked_) return;
      time_point next = time_point::max();
      for (const auto& s : sleepers_) next = std::min(next, s.due);
      for (const auto& a : actions_) next = std::min(next, a.due);
      now_ = std::max(now_, next);
      std::sort(actions_.begin(), actions_.end(),
                [](const Action& a, const Action& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
      while (!actions_.empty() && actions_.front().due <= now_) {
        run.push_back(std::move(actions_.front().run));
        actions_.erase(actions_.begin());
      }
      for (auto it = sleepers_.begin(); it != sleepers_.end();) {
        if (it->due <= now_) {
          wake.push_back(it->wait);
          it = sleepers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& a : run) a();
    for (auto& w : wake) {
      std::monostate done;
      w->try_complete(done);
    }
  }

  std::mutex mu_;
  std::size_t parked_;
  time_point now_ = kOrigin;
  std::uint64_t seq_ = 0;
  std::vector<Sleeper> sleepers_;
  std::vector<Action> actions_;
};

}  // namespace dikto::processing::testing
