/*
 * Implements TaskClock on the steady clock and provides an elapsed-milliseconds helper, with one
 * process-wide real clock shared by all callers.
 */
#include "processing/task_clock.hpp"

#include <algorithm>

#include "core/async/timer.hpp"

namespace dikto::processing {
namespace {

class RealTaskClock final : public TaskClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep_until(time_point deadline) override { co_await async::sleep_until(deadline); }
};

}  // namespace

std::uint32_t millis_since(TaskClock& clock, TaskClock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count();
  // A clock that reports no time passed, or goes backwards, gives 0.
  if (ms <= 0) return 0;
  // Clamps to the largest uint32 value, so spans beyond about 49.7 days saturate instead of
  // wrapping.
  return static_cast<std::uint32_t>(std::min<long long>(ms, 0xFFFFFFFFLL));
}

std::shared_ptr<TaskClock> real_task_clock() {
  // The function-local static is created once on first call with thread-safe initialisation, and
  // every caller shares that instance.
  static auto clock = std::make_shared<RealTaskClock>();
  return clock;
}

}  // namespace dikto::processing
