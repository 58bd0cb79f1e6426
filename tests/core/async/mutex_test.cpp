/*
 * Tests the async mutex and reader-writer lock with coroutines run by block_on or a Runtime, and
 * with plain threads. The cases check exclusion across suspensions and arrival order of waiters.
 * They also check that try_lock and new readers do not jump a queue, and that a waiter dropped by
 * race or cancellation leaves the queue without taking the lock. Detached tasks spawned on the
 * scenario's own executor queue up while the scenario yields.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/async/test_util.hpp"
#include "core/async/block_on.hpp"
#include "core/async/mutex.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/race.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timer.hpp"

namespace {

using namespace dikto;
using namespace dikto::async;
using async_test::yield_now;
namespace asio = boost::asio;

TEST(AsyncMutex, TasksAndPlainThreadsNeverOverlap) {
  Runtime rt({.worker_threads = 4});
  AsyncMutex<int> counter(0);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  // 24 tasks and 2 threads of 20 rounds each should leave the counter at (24 + 2) * 20 = 520.
  constexpr int kTasks = 24;
  constexpr int kThreads = 2;
  constexpr int kRounds = 20;
  auto enter = [&] {
    // fetch_add returns the earlier count, so anything but 0 means another holder is inside.
    if (inside.fetch_add(1) != 0) ++overlaps;
  };
  auto task = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kRounds; ++i) {
      auto guard = co_await counter.lock();
      enter();
      // Reading, suspending, then writing back loses increments if two holders overlap, so the
      // final count checks exclusion as well.
      int seen = *guard;
      co_await yield_now();  // hold the lock across a suspension
      *guard = seen + 1;
      // Lowered before the guard is destroyed at the end of the iteration, so the next holder
      // never sees a stale count.
      inside.fetch_sub(1);
    }
  };
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(rt.spawn_future(task()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = counter.lock_blocking();
        enter();
        int seen = *guard;
        std::this_thread::yield();
        *guard = seen + 1;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& f : tasks) f.get();
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(*counter.lock_blocking(), (kTasks + kThreads) * kRounds);
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrderAndTryLockDoesNotOvertake) {
  auto scenario = []() -> asio::awaitable<std::string> {
    AsyncMutex<std::string> order;
    auto ex = co_await asio::this_coro::executor;
    auto held = co_await order.lock();
    // While the lock is held, each detached task queues its lock call in spawn order, a to e.
    for (char c : std::string("abcde")) {
      asio::co_spawn(ex, [&order, c]() -> asio::awaitable<void> {
        auto g = co_await order.lock();
        g->push_back(c);
      }, asio::detached);
    }
    co_await yield_now(3);  // every waiter is queued now
    // Must fail while waiters are queued; a success would put "overtaken " in front of the result.
    std::string out = order.try_lock() ? "overtaken " : "";
    { auto release = std::move(held); }
    co_await yield_now(10);
    out += *co_await order.lock();
    co_return out;
  };
  EXPECT_EQ(block_on(scenario()), "abcde");
}

TEST(AsyncMutex, CancelledWaiterTakesNothing) {
  auto scenario = []() -> asio::awaitable<std::string> {
    AsyncMutex<> m;
    auto held = co_await m.lock();
    // The lock branch loses the race while the lock is held. The later try_lock succeeding shows
    // the dropped waiter was removed rather than handed the lock on release.
    auto lost = co_await race(m.lock(), sleep_for(std::chrono::milliseconds(1)));
    std::string out = lost.index() == 1 ? "timed out" : "got lock";
    { auto release = std::move(held); }
    out += m.try_lock() ? ", free" : ", still held";
    co_return out;
  };
  EXPECT_EQ(block_on(scenario()), "timed out, free");
}

TEST(AsyncMutex, PlainThreadBlocksUntilTheTaskReleases) {
  Runtime rt({.worker_threads = 1});
  AsyncMutex<std::vector<std::string>> log;
  auto [release_tx, release_rx] = make_oneshot<bool>();
  std::promise<void> held;
  auto holder = [&, rx = std::move(release_rx)]() mutable -> asio::awaitable<void> {
    auto guard = co_await log.lock();
    // The promise tells the main thread the lock is taken before it checks try_lock and starts the
    // plain thread.
    held.set_value();
    co_await rx.receive();  // the task keeps the lock across this wait
    guard->push_back("task");
  };
  auto done = rt.spawn_future(holder());
  held.get_future().wait();
  EXPECT_FALSE(log.try_lock().has_value());
  std::thread plain([&] { log.lock_blocking()->push_back("thread"); });
  // The single worker is free for other tasks while the plain thread waits.
  EXPECT_EQ(rt.spawn_future(async_test::ready(5)).get(), 5);
  release_tx.send(true);
  plain.join();
  done.get();
  // The task appends before its guard goes, so the blocked thread's entry comes second.
  EXPECT_EQ(*log.lock_blocking(), (std::vector<std::string>{"task", "thread"}));
}

TEST(AsyncRwLock, ReadersShareAndAQueuedWriterHoldsBackLaterReaders) {
  auto scenario = []() -> asio::awaitable<std::string> {
    AsyncRwLock<std::string> lock;
    std::string events;
    auto ex = co_await asio::this_coro::executor;
    auto r1 = co_await lock.read();
    // A second reader shares r1's lock, and reset frees it before the writer is queued.
    auto r2 = lock.try_read();
    events += r2 ? "shared;" : "not shared;";
    r2.reset();
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      auto w = co_await lock.write();
      events += "writer;";
    }, asio::detached);
    co_await yield_now(2);
    // With a writer queued, a new reader is refused even though only readers hold the lock.
    events += lock.try_read() ? "reader overtook;" : "reader waits;";
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      auto r = co_await lock.read();
      events += "late reader;";
    }, asio::detached);
    co_await yield_now(2);
    { auto release = std::move(r1); }
    co_await yield_now(10);
    co_return events;
  };
  EXPECT_EQ(block_on(scenario()), "shared;reader waits;writer;late reader;");
}

TEST(AsyncRwLock, CancelledQueuedWriterLetsReadersBehindItIn) {
  auto scenario = []() -> asio::awaitable<std::string> {
    AsyncRwLock<> lock;
    CancellationToken give_up;
    std::string events;
    auto ex = co_await asio::this_coro::executor;
    auto r1 = co_await lock.read();
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      // The writer waits behind r1 until give_up is cancelled, and the reader spawned next queues
      // behind the writer.
      auto outcome = co_await race(lock.write(), wait_cancelled(give_up));
      events += outcome.index() == 1 ? "writer gave up;" : "writer got it;";
    }, asio::detached);
    co_await yield_now(2);
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      auto r = co_await lock.read();
      events += "reader in;";
    }, asio::detached);
    events += "reader queued;";
    // The reader gets in while r1 is still held, once the writer gives up.
    give_up.cancel();
    co_await yield_now(10);
    co_return events;
  };
  auto events = block_on(scenario());
  // Only substrings are checked, leaving the order of the two events open.
  EXPECT_THAT(events, ::testing::HasSubstr("writer gave up;"));
  EXPECT_THAT(events, ::testing::HasSubstr("reader in;"));
}

}  // namespace
