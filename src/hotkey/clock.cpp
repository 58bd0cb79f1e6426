/*
 * Implements the two clocks. The steady clock reads std::chrono::steady_clock and runs each
 * delayed task on a detached thread. The manual clock keeps its time and task list under one mutex
 * and runs tasks only from advance().
 */
#include "hotkey/clock.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace dikto::hotkey {

std::uint64_t SteadyClock::now_ms() const {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::run_after(std::uint64_t delay_ms, std::function<void()> task) {
  std::thread([delay_ms, task = std::move(task)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    task();
  }).detach();
}

std::shared_ptr<Clock> steady_clock() {
  // One steady clock is shared by the whole process and built on the first call.
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

std::uint64_t ManualClock::now_ms() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::run_after(std::uint64_t delay_ms, std::function<void()> task) {
  std::lock_guard lock(mu_);
  // seq_ breaks ties, so tasks with equal due times run in the order they were scheduled.
  tasks_.push_back({now_ + delay_ms, seq_++, std::move(task)});
}

void ManualClock::advance(std::uint64_t ms) {
  std::uint64_t target;
  {
    std::lock_guard lock(mu_);
    target = now_ + ms;
  }
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      auto due = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
      });
      if (due == tasks_.end() || due->due > target) {
        now_ = target;
        return;
      }
      // max keeps time from moving back when a task was scheduled with a due time already passed
      // by another task's run.
      now_ = std::max(now_, due->due);
      fn = std::move(due->fn);
      tasks_.erase(due);
    }
    // The lock is released before fn runs, so a task may call run_after or now_ms. A task it
    // schedules at or before target still runs within this same advance call.
    fn();  // may schedule more tasks
  }
}

std::size_t ManualClock::pending_tasks() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

}  // namespace dikto::hotkey
