/*
 * Checks run_off_runtime and block_on_off_runtime. Called on a plain thread, the work runs in
 * place. Called from inside a runtime task, it runs on one extra thread that is not a runtime
 * worker. That work may borrow the caller's locals, and its exception is rethrown in the caller.
 * Thread counts come from /proc/self/task, so these checks need Linux procfs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/async/runtime.hpp"
#include "core/async/runtime_guard.hpp"
#include "core/async/timer.hpp"

namespace {

using namespace dikto;
namespace asio = boost::asio;

// Threads of this process right now.
long thread_count() {
  // Each entry under /proc/self/task is one thread of this process, so counting the entries gives
  // the live thread count.
  auto it = std::filesystem::directory_iterator("/proc/self/task");
  return std::distance(it, std::filesystem::directory_iterator{});
}

struct Seen {
  std::thread::id thread;
  bool on_worker = true;
  long threads = 0;
};

// Snapshot taken inside the work handed to run_off_runtime: the thread that ran it, whether that
// thread counts as a runtime worker, and how many threads existed at that moment.
Seen look() { return {std::this_thread::get_id(), async::is_runtime_thread(), thread_count()}; }

asio::awaitable<int> slow_answer() {
  co_await async::sleep_for(std::chrono::milliseconds(1));
  co_return 42;
}

TEST(RuntimeGuard, RunsInPlaceOnAPlainThreadAndOnOneSideThreadOnAWorker) {
  async::Runtime rt({.worker_threads = 2});
  const long base = thread_count();

  Seen plain = async::run_off_runtime(look);
  EXPECT_EQ(plain.thread, std::this_thread::get_id());
  EXPECT_EQ(plain.threads, base);  // no side thread

  // Both calls run on the worker, so the id in the pair's first slot is the worker that blocked
  // while the side thread did the work.
  auto from_task = [&]() -> asio::awaitable<std::pair<std::thread::id, Seen>> {
    co_return std::pair(std::this_thread::get_id(), async::run_off_runtime(look));
  };
  auto [worker, side] = rt.spawn_future(from_task()).get();
  EXPECT_NE(side.thread, worker);
  EXPECT_NE(side.thread, std::this_thread::get_id());
  EXPECT_FALSE(side.on_worker);
  EXPECT_EQ(side.threads, base + 1);  // exactly one side thread
}

TEST(RuntimeGuard, SideThreadMayBorrowAndRethrows) {
  async::Runtime rt({.worker_threads = 1});
  auto task = [&]() -> asio::awaitable<std::string> {
    std::string borrowed = "kept";
    // The lambda captures a local of the coroutine frame by reference. The expected string shows
    // the change made on the side thread, so the call must block until that work has ended.
    async::run_off_runtime([&] { borrowed += " and changed"; });
    try {
      async::run_off_runtime([]() -> int { throw std::runtime_error("work failed"); });
    } catch (const std::runtime_error& e) {
      borrowed += std::string(", ") + e.what();
    }
    co_return borrowed;
  };
  EXPECT_EQ(rt.spawn_future(task()).get(), "kept and changed, work failed");
  // Outside the runtime the work runs in place, so the exception comes straight out of the call.
  EXPECT_THROW(async::run_off_runtime([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(RuntimeGuard, BlockOnOffRuntimeGivesTheSameResultFromBothSides) {
  async::Runtime rt({.worker_threads = 1});
  // slow_answer suspends on a timer, so block_on_off_runtime must drive it to completion both from
  // the test thread and from inside a worker.
  EXPECT_EQ(async::block_on_off_runtime(slow_answer()), 42);
  auto task = []() -> asio::awaitable<int> { co_return async::block_on_off_runtime(slow_answer()); };
  EXPECT_EQ(rt.spawn_future(task()).get(), 42);
}

}  // namespace
