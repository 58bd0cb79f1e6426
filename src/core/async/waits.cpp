/*
 * Supplies two time sources behind Waits. RealWaits follows the steady clock and is shared as one
 * static instance; its pauses are capped by pause_duration so that huge millisecond counts cannot
 * overflow. VirtualTime is a manual clock that moves only through advance or pause_ms, running the
 * actions registered with at in order of due time. Its wait_until ignores the deadline and waits
 * on the predicate alone.
 */
#include "core/async/waits.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/async/timer.hpp"

namespace dikto::async {
namespace {

// A pause of `ms`, at most as long as the steady clock can express (a longer
// one would wrap round to a short or negative one).
std::chrono::steady_clock::duration pause_duration(std::uint64_t ms) {
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::duration::max());
  // For example, UINT64_MAX ms is above kLongest and gives duration::max(), rather than a cast to
  // a negative count.
  if (ms >= static_cast<std::uint64_t>(kLongest.count())) return std::chrono::steady_clock::duration::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

class RealWaits final : public Waits {
 public:
  std::uint64_t now_ms() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  void sleep_ms(std::uint64_t ms) override { std::this_thread::sleep_for(pause_duration(ms)); }
  boost::asio::awaitable<void> pause_ms(std::uint64_t ms) override { co_await sleep_for(pause_duration(ms)); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline_ms,
                  const std::function<bool()>& done) override {
    // now_ms counts from the same steady clock epoch, so a deadline built as now_ms() plus a limit
    // maps back to that instant.
    const std::chrono::steady_clock::time_point deadline{std::chrono::milliseconds(deadline_ms)};
    cv.wait_until(lock, deadline, done);
  }
};

}  // namespace

Waits& real_waits() {
  static RealWaits waits;
  return waits;
}

std::shared_ptr<Waits> shared_real_waits() {
  // The aliasing constructor with an empty owner points at the static object and never deletes it.
  return std::shared_ptr<Waits>(std::shared_ptr<Waits>(), &real_waits());
}

std::uint64_t VirtualTime::now_ms() {
  std::lock_guard lock(mu_);
  return now_;
}

boost::asio::awaitable<void> VirtualTime::pause_ms(std::uint64_t ms) {
  advance(ms);
  co_return;
}

void VirtualTime::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t,
                             const std::function<bool()>& done) {
  cv.wait(lock, done);
}

void VirtualTime::advance(std::uint64_t ms) {
  std::unique_lock lock(mu_);
  // Saturates: with now_ at 10 and ms at UINT64_MAX, target is UINT64_MAX and does not wrap to 9.
  const std::uint64_t target = ms > UINT64_MAX - now_ ? UINT64_MAX : now_ + ms;
  while (true) {
    auto next = std::min_element(scheduled_.begin(), scheduled_.end(), [](const Scheduled& a, const Scheduled& b) {
      // Ties on due are broken by seq, so equal times run in the order at() was called.
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (next == scheduled_.end() || next->due > target) break;
    // max keeps the clock from going back when an action was scheduled for a time already passed.
    now_ = std::max(now_, next->due);
    std::function<void()> action = std::move(next->action);
    scheduled_.erase(next);
    // The lock is released while the action runs, so it may call now_ms, at or advance; the
    // earliest entry is looked up again on each pass because the action may add more.
    lock.unlock();
    action();
    lock.lock();
  }
  now_ = std::max(now_, target);
}

void VirtualTime::at(std::uint64_t time_ms, std::function<void()> action) {
  std::lock_guard lock(mu_);
  scheduled_.push_back({time_ms, seq_++, std::move(action)});
}

}  // namespace dikto::async
