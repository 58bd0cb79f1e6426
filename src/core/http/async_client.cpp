#include "core/http/async_client.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <mutex>

#include "core/async/runtime.hpp"

namespace dikto::http {
namespace {

// Shared between the awaiting task and the blocking transfer. When the task
// goes away first, the transfer is stopped and its body callback muted.
struct Link {
  CancellationToken stop;
  std::mutex mu;
  bool awaited = true;

  void abandon() {
    {
      std::lock_guard lock(mu);  // waits for a body callback in progress
      awaited = false;
    }
    stop.cancel();
  }
};

struct AbandonOnExit {
  std::shared_ptr<Link> link;
  std::optional<CancellationToken> caller;
  std::uint64_t caller_id = 0;
  ~AbandonOnExit() {
    if (caller) caller->remove_callback(caller_id);
    link->abandon();
  }
};

}  // namespace

boost::asio::awaitable<HttpResult<Response>> send_async(async::Runtime& runtime, Client client,
                                                        Request request) {
  auto link = std::make_shared<Link>();
  AbandonOnExit guard{link, request.cancel};
  if (request.cancel) {
    auto forward = [stop = link->stop] { stop.cancel(); };
    guard.caller_id = request.cancel->on_cancel(std::move(forward));
  }
  request.cancel = link->stop;
  if (request.on_body) {
    request.on_body = [link, inner = std::move(request.on_body)](const Response& head,
                                                                  std::string_view block) {
      std::lock_guard lock(link->mu);
      return link->awaited && inner(head, block);
    };
  }

  auto work = [client = std::move(client), request = std::move(request)] {
    return client.send(request);
  };
  Result<HttpResult<Response>> outcome = co_await runtime.spawn_blocking(std::move(work));
  if (!outcome) co_return std::unexpected(Error{ErrorKind::Transport, outcome.error()});
  co_return std::move(*outcome);
}

}  // namespace dikto::http
