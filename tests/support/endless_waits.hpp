#pragma once
// Waits in which every pause lasts until the application goes (its runtime
// drops the timer): a loop started with them runs its first pass only.

#include <boost/asio/awaitable.hpp>

#include "core/async/waits.hpp"

namespace dikto::testing {

class EndlessWaits final : public async::Waits {
 public:
  std::uint64_t now_ms() override { return async::real_waits().now_ms(); }
  void sleep_ms(std::uint64_t) override {}
  void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, std::uint64_t,
                  const std::function<bool()>&) override {}
  boost::asio::awaitable<void> pause_ms(std::uint64_t) override {
    co_await async::real_waits().pause_ms(24 * 3600 * 1000);
  }
};

}  // namespace dikto::testing
