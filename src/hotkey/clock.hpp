#pragma once
// Monotonic time of the hotkey code in milliseconds, and delayed work. The steady
// clock runs each delayed task on its own short-lived thread; the manual clock
// lets tests move time by hand and runs due tasks on the advancing thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dikto::hotkey {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic scale (the origin is arbitrary).
  virtual std::uint64_t now_ms() const = 0;
  // Runs task once, delay_ms from now, off the calling thread.
  virtual void run_after(std::uint64_t delay_ms, std::function<void()> task) = 0;
};

class SteadyClock final : public Clock {
 public:
  std::uint64_t now_ms() const override;
  void run_after(std::uint64_t delay_ms, std::function<void()> task) override;
};

std::shared_ptr<Clock> steady_clock();

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t start_ms = 1000) : now_(start_ms) {}
  std::uint64_t now_ms() const override;
  void run_after(std::uint64_t delay_ms, std::function<void()> task) override;
  // Moves time forward, running every task that falls due on the way, in due order
  // (with the clock reading each task's due time while it runs).
  void advance(std::uint64_t ms);
  std::size_t pending_tasks() const;

 private:
  struct Task {
    std::uint64_t due;
    std::uint64_t seq;
    std::function<void()> fn;
  };
  mutable std::mutex mu_;
  std::uint64_t now_;
  std::uint64_t seq_ = 0;
  std::vector<Task> tasks_;
};

}  // namespace dikto::hotkey
