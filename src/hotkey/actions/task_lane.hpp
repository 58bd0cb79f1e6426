#pragma once
// Runs the tasks of one hotkey registration one after the other, in the order
// their callbacks handed them over: a release never overtakes its press, and
// a second press waits for the first one's task. Handing a task over never
// waits; the lane runs on the application's runtime.

#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace dikto::async {
class Runtime;
}

namespace dikto::hotkey::actions {

class TaskLane : public std::enable_shared_from_this<TaskLane> {
 public:
  static std::shared_ptr<TaskLane> create() { return std::shared_ptr<TaskLane>(new TaskLane()); }

  // Queues `task`; it runs once every task queued before it has ended.
  void push(async::Runtime& runtime, boost::asio::awaitable<void> task);

 private:
  TaskLane() = default;
  static boost::asio::awaitable<void> drain(std::shared_ptr<TaskLane> lane);

  std::mutex mu_;
  std::deque<boost::asio::awaitable<void>> queue_;
  bool running_ = false;
};

}  // namespace dikto::hotkey::actions
