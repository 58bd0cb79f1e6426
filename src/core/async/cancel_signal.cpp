#include "core/async/cancel_signal.hpp"

#include <variant>

#include <boost/system/system_error.hpp>

#include "core/async/detail/wait.hpp"

namespace dikto::async {

boost::asio::awaitable<void> wait_cancelled(CancellationToken token) {
  if (token.is_cancelled()) co_return;
  try {
    co_await detail::suspend<std::monostate>([&token](std::shared_ptr<detail::Wait<std::monostate>> wait) {
      auto id = token.on_cancel([wait] {
        std::monostate done;
        wait->try_complete(done);
      });
      wait->set_on_abort([token, id] { token.remove_callback(id); });
    });
  } catch (const boost::system::system_error& e) {
    // Dropped at the moment the token was cancelled: it still counts as
    // cancelled, so a race that sees both branches ready picks this one.
    if (e.code() != boost::asio::error::operation_aborted || !token.is_cancelled()) throw;
  }
}

}  // namespace dikto::async
