#pragma once
// Deadline timer for tasks.
//
//   co_await async::sleep_for(std::chrono::milliseconds(250));
//   co_await async::sleep_until(deadline);      // steady clock
//
// Both are cancellable: raced against another branch (race.hpp) or cancelled
// with their task, they end at once (throwing operation_aborted).

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace dikto::async {

using Deadline = std::chrono::steady_clock::time_point;

boost::asio::awaitable<void> sleep_until(Deadline deadline);
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace dikto::async
