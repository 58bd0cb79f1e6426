#pragma once
// Monotonic time and the fixed pauses of a flow, behind one injectable
// interface, so that tests can run flows on virtual time.
//
//   waits.sleep_ms(150);             // on a plain thread: blocks it
//   co_await waits.pause_ms(350);    // in a task: a timer wait, the worker is free
//
// VirtualTime is the test clock: a pause moves the clock forward at once and
// runs, on the pausing thread, the actions scheduled on the way.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace dikto::async {

class Waits {
 public:
  virtual ~Waits() = default;
  // Milliseconds on a monotonic scale (the origin is arbitrary).
  virtual std::uint64_t now_ms() = 0;
  // Blocks the calling thread; never call it on a runtime worker.
  virtual void sleep_ms(std::uint64_t ms) = 0;
  // Waits inside a task without holding its worker.
  virtual boost::asio::awaitable<void> pause_ms(std::uint64_t ms) = 0;
  // Blocks on cv (lock held on entry and return) until done() holds or the
  // clock reaches deadline_ms. On virtual time only done() ends the wait:
  // the clock moves when the awaited work spends its time.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::uint64_t deadline_ms, const std::function<bool()>& done) = 0;
};

// The steady clock and real sleeps and timers.
Waits& real_waits();
// The same, for holders that keep a shared handle.
std::shared_ptr<Waits> shared_real_waits();

class VirtualTime final : public Waits {
 public:
  explicit VirtualTime(std::uint64_t start_ms = 0) : now_(start_ms) {}

  std::uint64_t now_ms() override;
  void sleep_ms(std::uint64_t ms) override { advance(ms); }
  boost::asio::awaitable<void> pause_ms(std::uint64_t ms) override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline_ms,
                  const std::function<bool()>& done) override;

  // Moves the clock forward by ms, running each action that falls due on the
  // way in time order (same time: scheduling order), with the clock reading
  // the action's time while it runs.
  void advance(std::uint64_t ms);
  // Runs action once the clock reaches time_ms (at the next advance that
  // reaches it; an action already due runs at the next advance).
  void at(std::uint64_t time_ms, std::function<void()> action);

 private:
  struct Scheduled {
    std::uint64_t due;
    std::uint64_t seq;
    std::function<void()> action;
  };
  std::mutex mu_;
  std::uint64_t now_;
  std::uint64_t seq_ = 0;
  std::vector<Scheduled> scheduled_;
};

}  // namespace dikto::async
