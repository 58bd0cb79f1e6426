/*
 * Tests the one-shot channel, race, unless_cancelled and the timers, driving coroutines with
 * block_on or a Runtime and sending from plain threads. A oneshot carries at most one value:
 * receive yields it or ChannelClosed. Send reports false once a value was sent or the receiver is
 * gone. race returns a variant indexed by the branch that finished, preferring the first listed
 * when both are ready, and the slower branch is dropped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/async/test_util.hpp"
#include "core/async/block_on.hpp"
#include "core/async/cancel_signal.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/race.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timer.hpp"

namespace {

using namespace dikto;
using namespace dikto::async;
using async_test::ready;
using async_test::yield_now;
namespace asio = boost::asio;
using std::chrono::hours;
using std::chrono::milliseconds;

TEST(Oneshot, ValueFromAPlainThreadReachesTheTask) {
  Runtime rt({.worker_threads = 2});
  // A move-only value: **got unwraps the received result, then the pointer.
  auto [tx, rx] = make_oneshot<std::unique_ptr<std::string>>();
  auto receiver = [rx = std::move(rx)]() mutable -> asio::awaitable<std::string> {
    auto got = co_await rx.receive();
    co_return got ? **got : "closed";
  };
  auto result = rt.spawn_future(receiver());
  std::thread sender([tx = std::move(tx)]() mutable {
    EXPECT_TRUE(tx.send(std::make_unique<std::string>("hello")));
    EXPECT_FALSE(tx.send(std::make_unique<std::string>("again")));  // one value only
  });
  sender.join();
  EXPECT_EQ(result.get(), "hello");
}

TEST(Oneshot, DroppedSenderClosesTheChannel) {
  // Dropped before and while the receiver waits.
  for (bool drop_first : {true, false}) {
    SCOPED_TRACE(drop_first ? "dropped before receive" : "dropped during receive");
    auto scenario = [drop_first]() -> asio::awaitable<bool> {
      auto [tx, rx] = make_oneshot<int>();
      auto sender = std::make_unique<OneshotSender<int>>(std::move(tx));
      if (drop_first) sender.reset();
      // When drop_first is set the sender is already null, so this reset does nothing and the
      // receive sees a channel closed beforehand.
      std::thread dropper([&sender] { sender.reset(); });
      auto got = co_await rx.receive();
      dropper.join();
      // A closed channel compares equal to an unexpected holding ChannelClosed.
      co_return got == Received<int>(std::unexpected(ChannelClosed{}));
    };
    EXPECT_TRUE(block_on(scenario()));
  }
}

TEST(Oneshot, GoneReceiverRefusesAndLostRaceKeepsTheValue) {
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
  }
  auto scenario = []() -> asio::awaitable<std::string> {
    auto [tx, rx] = make_oneshot<int>();
    // Losing the race does not consume the channel. The 7 sent afterwards is still received, and a
    // receive after that value reports closed even though tx still exists.
    auto first = co_await race(rx.receive(), sleep_for(milliseconds(1)));  // a deadline passes
    std::string out = first.index() == 1 ? "deadline" : "value";
    tx.send(7);
    auto second = co_await rx.receive();
    out += second ? " then " + std::to_string(*second) : " then closed";
    auto third = co_await rx.receive();
    out += third ? " then a second value" : " then closed";
    co_return out;
  };
  EXPECT_EQ(block_on(scenario()), "deadline then 7 then closed");
}

// Both branches are ready at once, and in either order index 0, the first listed, wins.
TEST(Race, FirstListedWinsWhenBothAreReady) {
  CancellationToken cancelled;
  cancelled.cancel();
  auto a = block_on(race(wait_cancelled(cancelled), ready(std::string("stage"))));
  EXPECT_EQ(a.index(), 0u);
  auto b = block_on(race(ready(std::string("stage")), wait_cancelled(cancelled)));
  ASSERT_EQ(b.index(), 0u);
  EXPECT_EQ(std::get<0>(b), "stage");
}

TEST(Race, FasterBranchWinsAndTheOtherIsDropped) {
  auto scenario = []() -> asio::awaitable<std::string> {
    bool slow_finished = false;
    auto slow = [&]() -> asio::awaitable<int> {
      co_await sleep_for(hours(1));
      slow_finished = true;
      co_return 1;
    };
    auto fast = [&]() -> asio::awaitable<int> {
      co_await yield_now();
      co_return 2;
    };
    auto r = co_await race(slow(), fast());
    co_await yield_now(3);
    // Index 1 means the second listed, fast branch won.
    co_return std::to_string(r.index()) + (slow_finished ? " slow ran" : " slow dropped");
  };
  EXPECT_EQ(block_on(scenario()), "1 slow dropped");
}

TEST(Race, WinnerExceptionIsRethrown) {
  auto failing = []() -> asio::awaitable<int> {
    throw std::runtime_error("stage failed");
    co_return 0;
  };
  // The winner's exception leaves block_on instead of a variant.
  EXPECT_THROW(block_on(race(failing(), sleep_for(hours(1)))), std::runtime_error);
}

TEST(UnlessCancelled, CancelledTokenSkipsTheStageAndOtherwiseGivesItsValue) {
  auto scenario = [](bool cancel_first) -> asio::awaitable<std::string> {
    CancellationToken token;
    if (cancel_first) token.cancel();
    bool ran = false;
    auto stage = [&]() -> asio::awaitable<int> {
      ran = true;
      co_return 9;
    };
    // A cancelled token gives an empty result without starting the stage; otherwise the result
    // holds the stage's value.
    auto got = co_await unless_cancelled(token, stage());
    co_return (got ? std::to_string(*got) : "cancelled") + (ran ? " ran" : " not run");
  };
  EXPECT_EQ(block_on(scenario(true)), "cancelled not run");
  EXPECT_EQ(block_on(scenario(false)), "9 ran");
}

TEST(UnlessCancelled, CancelDuringALongSleepEndsItAtOnce) {
  Runtime rt({.worker_threads = 2});
  CancellationToken token;
  auto sleeper = [&]() -> asio::awaitable<bool> {
    auto slept = co_await unless_cancelled(token, [&]() -> asio::awaitable<void> {
      token.cancel();  // from inside the stage: the wait is registered by now
      co_await sleep_for(hours(1));
    }());
    // Cancelling ends the hour's sleep and leaves slept empty, so the task returns false.
    co_return slept.has_value();
  };
  EXPECT_FALSE(rt.spawn_future(sleeper()).get());
}

TEST(Timer, SleepUntilAPassedDeadlineReturns) {
  // Raced against an hour's sleep, each of these ends first.
  auto passed = block_on(race(sleep_until(std::chrono::steady_clock::now() - hours(1)), sleep_for(hours(1))));
  EXPECT_EQ(passed.index(), 0u);
  auto short_sleep = block_on(race(sleep_for(milliseconds(1)), sleep_for(hours(1))));
  EXPECT_EQ(short_sleep.index(), 0u);
}

}  // namespace
