#pragma once
// The clock the processing task waits on: attempt deadlines, retry pauses,
// the progress ticker and the delayed overlay resets. Tests give a virtual
// clock whose time moves only when every waiter is parked.

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace dikto::processing {

class TaskClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~TaskClock() = default;
  virtual time_point now() = 0;
  // Returns once the clock reaches `deadline`; cancellable like a timer
  // (raced and lost, or cancelled with its task, it throws operation_aborted).
  virtual boost::asio::awaitable<void> sleep_until(time_point deadline) = 0;
};

// Whole milliseconds from `since` to the clock's now, saturating at the u32
// maximum; 0 when the clock has not moved on.
std::uint32_t millis_since(TaskClock& clock, TaskClock::time_point since);

// The steady clock and real timers.
std::shared_ptr<TaskClock> real_task_clock();

}  // namespace dikto::processing
