#include "core/async/timer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dikto::async {

boost::asio::awaitable<void> sleep_until(Deadline deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  // A duration past the clock's end sleeps until its end instead of wrapping round.
  // (Worked out before the co_await: g++ 12 evaluates both arms of a
  // conditional inside a co_await expression.)
  const Deadline now = std::chrono::steady_clock::now();
  Deadline deadline = Deadline::max();
  if (duration < deadline - now) deadline = now + duration;
  co_await sleep_until(deadline);
}

}  // namespace dikto::async
