#include "core/async/timed_oneshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace dikto;

// On the steady clock: a worker that hangs past the limit is abandoned, its
// late value dropped; a worker that ends without a value ends the wait at once.
TEST(TimedOneshot, RealClockLimitAndEarlyEnd) {
  auto waits = async::shared_real_waits();
  std::atomic<bool> release{false};
  std::atomic<int> late_send{-1};
  std::thread worker;
  {
    const std::uint64_t start = waits->now_ms();
    auto [tx, rx] = async::make_timed_oneshot<int>(waits);
    worker = std::thread([tx = std::move(tx), &release, &late_send]() mutable {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      late_send = tx.send(7) ? 1 : 0;
    });
    EXPECT_EQ(rx.receive_within(50), std::nullopt);
    EXPECT_GE(waits->now_ms() - start, 50u);
  }
  release = true;
  worker.join();
  EXPECT_EQ(late_send, 0);

  auto [tx, rx] = async::make_timed_oneshot<int>(waits);
  std::thread([tx = std::move(tx)] {}).join();
  const std::uint64_t start = waits->now_ms();
  EXPECT_EQ(rx.receive_within(60'000), std::nullopt);
  EXPECT_LT(waits->now_ms() - start, 30'000u);

  auto [tx2, rx2] = async::make_timed_oneshot<int>(waits);
  std::thread([tx2 = std::move(tx2)]() mutable { tx2.send(5); }).detach();
  EXPECT_EQ(rx2.receive_within(60'000), 5);
}

// On virtual time the worker's own time decides: a value sent at the limit
// counts, one sent a millisecond later does not.
TEST(TimedOneshot, VirtualClockJudgesBySendTime) {
  for (const auto& [spent, got] : {std::pair<std::uint64_t, bool>{800, true}, {801, false}}) {
    auto time = std::make_shared<async::VirtualTime>(1000);
    auto [tx, rx] = async::make_timed_oneshot<int>(time);
    std::thread([tx = std::move(tx), time, spent]() mutable {
      time->sleep_ms(spent);
      tx.send(1);
    }).detach();
    EXPECT_EQ(rx.receive_within(800).has_value(), got) << spent;
  }
}

}  // namespace
