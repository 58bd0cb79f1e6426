/*
 * Checks that TaskLane runs pushed coroutines one at a time in push order on a four-thread
 * runtime, that an exception in one task is logged and does not stop the rest, and that a lane
 * gone idle starts again on the next push. Journal records entries under a mutex because tasks may
 * resume on any worker thread; step yields between its two entries, so any overlap would
 * interleave the lines; signal fulfils a promise that tells the test thread the lane has reached
 * it.
 */
#include "hotkey/actions/task_lane.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/runtime.hpp"
#include "support/log_capture.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dikto::hotkey::actions {
namespace {

struct Journal {
  // Tasks can resume on different worker threads, so appends must be serialised.
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
};

// Writes `name` on entry and on exit, yielding to the runtime in between
// (`delay_ms` on a timer).
boost::asio::awaitable<void> step(Journal& journal, std::string name, int delay_ms) {
  journal.add(name + " begins");
  // The timer is bound to the executor the coroutine runs on.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(delay_ms));
  co_await timer.async_wait(boost::asio::use_awaitable);
  journal.add(name + " ends");
}

boost::asio::awaitable<void> fails(Journal& journal) {
  journal.add("failing");
  throw std::runtime_error("broken");
  // The co_return makes this a coroutine, so the exception is raised when the lane runs it, not
  // when fails() is called at push time.
  co_return;
}

boost::asio::awaitable<void> signal(std::promise<void>& done) {
  done.set_value();
  co_return;
}

TEST(TaskLane, RunsTasksOneAfterTheOtherAndGoesOnAfterAFailure) {
  dikto::testing::LogCapture logs;
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 4});
  Journal journal;
  std::promise<void> done;
  auto lane = TaskLane::create();
  // The slow task goes first with a 30 ms wait; if the lane ran tasks concurrently, "quick" would
  // end before "slow".
  lane->push(runtime, step(journal, "slow", 30));
  lane->push(runtime, step(journal, "quick", 0));
  lane->push(runtime, fails(journal));
  lane->push(runtime, step(journal, "after", 0));
  lane->push(runtime, signal(done));
  // Bounded wait, so a stalled lane fails the test instead of hanging it.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_THAT(journal.lines, ::testing::ElementsAre("slow begins", "slow ends", "quick begins", "quick ends", "failing",
                                                   "after begins", "after ends"));
  // The failure is logged with the exception's message, and the later tasks still ran.
  EXPECT_TRUE(logs.contains("Hotkey action failed: broken"));

  // An idle lane starts again with the next task.
  std::promise<void> again;
  lane->push(runtime, signal(again));
  EXPECT_EQ(again.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace dikto::hotkey::actions
