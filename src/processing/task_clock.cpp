#include "processing/task_clock.hpp"

#include "core/async/timer.hpp"

namespace dikto::processing {
namespace {

class RealTaskClock final : public TaskClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep_until(time_point deadline) override { co_await async::sleep_until(deadline); }
};

}  // namespace

std::shared_ptr<TaskClock> real_task_clock() {
  static auto clock = std::make_shared<RealTaskClock>();
  return clock;
}

}  // namespace dikto::processing
