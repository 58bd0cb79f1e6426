#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/async/block_on.hpp"
#include "core/async/cancel_signal.hpp"
#include "core/async/race.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timer.hpp"

namespace {

using namespace dikto;
namespace asio = boost::asio;
using std::chrono::hours;

TEST(CancellationToken, CancelsClonesOnceAndRunsCallbacks) {
  CancellationToken token;
  CancellationToken clone = token;
  int runs = 0;
  auto id = token.on_cancel([&] { ++runs; });
  auto removed = token.on_cancel([&] { runs += 100; });
  token.remove_callback(removed);
  clone.cancel();
  clone.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(runs, 1);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(token.on_cancel([&] { ++runs; }), 0u);  // already cancelled: runs at once
  EXPECT_EQ(runs, 2);
}

TEST(WaitCancelled, ReturnsAtOnceWhenAlreadyCancelled) {
  CancellationToken token;
  token.cancel();
  // Raced against an hour's sleep, the wait ends first.
  auto outcome = async::block_on(async::race(async::wait_cancelled(token), async::sleep_for(hours(1))));
  EXPECT_EQ(outcome.index(), 0u);
}

TEST(WaitCancelled, WakesWhenCancelledFromAnotherThreadDuringTheWait) {
  async::Runtime rt({.worker_threads = 2});
  CancellationToken token;
  // The task cancels the token from a plain thread once its wait is registered.
  auto task = [&]() -> asio::awaitable<std::string> {
    std::thread canceller;
    auto outcome = co_await async::race(async::wait_cancelled(token), [&]() -> asio::awaitable<void> {
      canceller = std::thread([&] { token.cancel(); });
      co_await async::sleep_for(hours(1));
    }());
    canceller.join();
    co_return outcome.index() == 0 ? "cancelled" : "slept";
  };
  EXPECT_EQ(rt.spawn_future(task()).get(), "cancelled");
}

TEST(WaitCancelled, LosingWaitLeavesTheTokenUsable) {
  CancellationToken token;
  auto outcome = async::block_on(async::race(async::wait_cancelled(token), async::sleep_for({})));
  EXPECT_EQ(outcome.index(), 1u);
  int runs = 0;
  token.on_cancel([&] { ++runs; });
  token.cancel();  // the dropped wait's callback is gone; only this one runs
  EXPECT_EQ(runs, 1);
}

}  // namespace
