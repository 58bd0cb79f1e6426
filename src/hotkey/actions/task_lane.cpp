/*
 * Implements the lane. push queues a task under the mutex and starts a drain only when none is
 * running. drain awaits one task at a time and clears running_ under the same lock that found the
 * queue empty, so any later push starts a new drain.
 */
#include "hotkey/actions/task_lane.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "core/async/runtime.hpp"
#include "core/log.hpp"

namespace dikto::hotkey::actions {
namespace {

constexpr std::string_view kTaskLaneTarget = "dikto_voice::registrations";

}  // namespace

void TaskLane::push(async::Runtime& runtime, boost::asio::awaitable<void> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    if (running_) return;
    running_ = true;
  }
  // The drain holds a shared pointer, which keeps the lane alive for as long as tasks remain.
  runtime.spawn(drain(shared_from_this()));
}

boost::asio::awaitable<void> TaskLane::drain(std::shared_ptr<TaskLane> lane) {
  for (;;) {
    std::optional<boost::asio::awaitable<void>> next;
    {
      std::lock_guard lock(lane->mu_);
      if (lane->queue_.empty()) {
        lane->running_ = false;
        co_return;
      }
      next.emplace(std::move(lane->queue_.front()));
      lane->queue_.pop_front();
    }
    // A task that throws is logged, and the lane goes on to the next task.
    try {
      co_await std::move(*next);
    } catch (const boost::system::system_error& error) {
      if (error.code() == boost::asio::error::operation_aborted) {
        // The runtime is going away: nothing queued here runs any more.
        std::lock_guard lock(lane->mu_);
        lane->queue_.clear();
        lane->running_ = false;
        co_return;
      }
      log::warn(kTaskLaneTarget, "Hotkey action failed: {}", error.what());
    } catch (const std::exception& error) {
      log::warn(kTaskLaneTarget, "Hotkey action failed: {}", error.what());
    } catch (...) {
      log::warn(kTaskLaneTarget, "Hotkey action failed: unknown exception");
    }
  }
}

}  // namespace dikto::hotkey::actions
