/*
 * Sleeps for the duration unless the token cancels first; an empty race result means cancellation
 * won, hence true.
 */
#include "processing/cancellable.hpp"

#include "core/async/timer.hpp"

namespace dikto::processing {

boost::asio::awaitable<bool> cancellable_sleep(CancellationToken token, std::chrono::steady_clock::duration duration) {
  auto slept = co_await async::unless_cancelled(std::move(token), async::sleep_for(duration));
  co_return !slept.has_value();
}

}  // namespace dikto::processing
