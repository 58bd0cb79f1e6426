/*
 * Exercises async::Runtime. A spawned coroutine's outcome reaches a completion callback as a
 * Result, or a future as a value or rethrown exception. The runtime recognises its own workers.
 * Blocking work runs on a separate pool, with failures turned into errors. Shutdown cancels parked
 * tasks and refuses later ones. spawn_and_wait turns the callback form into a blocking wait
 * through a promise.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/async/cancel_signal.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timer.hpp"

namespace {

using namespace dikto;
using async::Runtime;
namespace asio = boost::asio;

asio::awaitable<int> answer() { co_return 42; }
asio::awaitable<int> throws() {
  // The throw comes before any suspension; the co_return is there only to make this a coroutine.
  throw std::runtime_error("boom");
  co_return 0;
}
asio::awaitable<bool> on_worker() { co_return async::is_runtime_thread(); }

template <class T>
Result<T> spawn_and_wait(Runtime& rt, asio::awaitable<T> task) {
  // The promise lives in this stack frame, and capturing it by reference holds only because get()
  // below blocks until the callback has fired.
  std::promise<Result<T>> done;
  rt.spawn(std::move(task), [&done](Result<T> r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

TEST(Runtime, TaskResultsReachCallbackAndFuture) {
  Runtime rt({.worker_threads = 2});
  EXPECT_EQ(rt.worker_count(), 2u);
  EXPECT_EQ(spawn_and_wait(rt, answer()), Result<int>(42));
  // A thrown exception reaches the callback as a failed Result whose error is the exception's
  // message.
  EXPECT_EQ(spawn_and_wait(rt, throws()), Result<int>(fail("boom")));
  EXPECT_EQ(rt.spawn_future(answer()).get(), 42);
  EXPECT_THROW(rt.spawn_future(throws()).get(), std::runtime_error);
}

TEST(Runtime, KnowsItsOwnWorkers) {
  Runtime rt({.worker_threads = 1});
  EXPECT_FALSE(async::is_runtime_thread());
  // No runtime is current on the test thread even while rt exists.
  EXPECT_EQ(Runtime::current(), nullptr);
  EXPECT_TRUE(rt.spawn_future(on_worker()).get());
  auto blocking_thread_is_worker = [&rt]() -> asio::awaitable<Result<bool>> {
    co_return co_await rt.spawn_blocking([] { return async::is_runtime_thread(); });
  };
  // Blocking work runs off the worker threads, so is_runtime_thread is false there; the outer
  // Result wraps that answer.
  EXPECT_EQ(rt.spawn_future(blocking_thread_is_worker()).get(), Result<bool>(false));
}

TEST(Runtime, BlockingWorkReportsFailuresAsErrors) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 2});
  auto run = [&rt]() -> asio::awaitable<std::string> {
    std::string out;
    auto value = co_await rt.spawn_blocking([] { return 7; });
    // A Result converts to true when it holds a value, and its error is a string, so both branches
    // build text.
    out += value ? std::to_string(*value) : "error " + value.error();
    auto thrown = co_await rt.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    // A throw inside blocking work comes back as an error text prefixed "task threw: ", as the
    // expected string below shows.
    out += thrown ? "value" : " | " + thrown.error();
    // The work's own error comes back nested, apart from a failure of the task.
    auto nested = co_await rt.spawn_blocking([]() -> Status { return fail("no focus"); });
    // Three outcomes are possible here: outer error, inner success or inner failure. The expected
    // string shows the inner failure's own text.
    out += nested ? " | " + (*nested ? std::string("ok") : nested->error()) : " | outer error";
    auto nothing = co_await rt.spawn_blocking([] {});
    out += nothing ? " | void ok" : " | void error";
    auto owned = [name = std::string(40, 'x')] { return name.size(); };  // owns its capture
    auto size = co_await rt.spawn_blocking(std::move(owned));
    out += size ? " | " + std::to_string(*size) : " | owned error";
    co_return out;
  };
  EXPECT_EQ(rt.spawn_future(run()).get(), "7 | task threw: disk gone | no focus | void ok | 40");
}

TEST(Runtime, ShutdownCancelsWaitingTasksAndRefusesNewOnes) {
  Runtime rt({.worker_threads = 2});
  CancellationToken never;
  std::promise<Result<void>> waiting_done;
  std::atomic<bool> started{false};
  auto wait_forever = [&]() -> asio::awaitable<void> {
    // Set before the first suspension, so the test thread knows the task is running before
    // shutdown is called.
    started = true;
    co_await async::wait_cancelled(never);
  };
  rt.spawn(wait_forever(), [&](Result<void> r) { waiting_done.set_value(r); });
  rt.spawn(async::sleep_for(std::chrono::hours(1)));  // detached, no callback
  while (!started) std::this_thread::yield();
  // The token is never cancelled, so waiting_done is fulfilled only if shutdown cancels the parked
  // task; otherwise get() below would block for good.
  rt.shutdown();
  auto r = waiting_done.get_future().get();
  ASSERT_FALSE(r.has_value());
  // Only a fragment of the message is checked: it must mention cancellation.
  EXPECT_NE(r.error().find("cancel"), std::string::npos) << r.error();

  // After shutdown, spawn still calls the callback with this exact failure instead of dropping it;
  // otherwise spawn_and_wait would block forever.
  EXPECT_EQ(spawn_and_wait(rt, answer()), Result<int>(fail("runtime is shut down")));
  EXPECT_THROW(rt.spawn_future(answer()).get(), std::runtime_error);
  rt.shutdown();  // again: nothing happens
}

}  // namespace
