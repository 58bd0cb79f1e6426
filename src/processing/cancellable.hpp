#pragma once
// Waits of the processing task that the user's cancel ends at once: each races
// one stage against the run's cancellation token, the token first, so a token
// that is (or becomes) cancelled wins even over a stage ready in the same
// instant. The losing stage is dropped mid-way and its result never used.

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/async/race.hpp"

namespace dikto::processing {

// True when the token was cancelled before the duration elapsed (any
// duration, however long), false when it elapsed first.
boost::asio::awaitable<bool> cancellable_sleep(CancellationToken token, std::chrono::steady_clock::duration duration);

// The stage's output, or none when the token was cancelled first (already
// cancelled: the stage never starts). A stage's own error is an output like
// any other.
template <class T>
boost::asio::awaitable<std::optional<async::detail::RaceValue<T>>> run_cancellable(CancellationToken token,
                                                                                    boost::asio::awaitable<T> stage) {
  return async::unless_cancelled(std::move(token), std::move(stage));
}

}  // namespace dikto::processing
