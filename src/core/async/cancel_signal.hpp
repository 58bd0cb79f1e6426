#pragma once
// Awaiting a CancellationToken inside a task.
//
//   co_await async::wait_cancelled(token);   // returns once the token is cancelled
//
// It returns at once when the token already is. Awaited inside race() it is
// the cancellation branch; when the other branch wins, the wait is dropped and
// its callback is taken off the token.

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"

namespace dikto::async {

boost::asio::awaitable<void> wait_cancelled(CancellationToken token);

}  // namespace dikto::async
