#pragma once
// The asynchronous face of the HTTP client, for tasks on the runtime:
//
//   auto reply = co_await http::send_async(runtime, http::llm_http_client(), std::move(request));
//
// The transfer runs on the runtime's blocking pool. It ends promptly when the
// request's own token is cancelled (ErrorKind::Cancelled) and also when the
// awaiting task is dropped (a lost race, shutdown): then the body callback is
// no longer called once send_async has unwound, and the transfer is abandoned.

#include <boost/asio/awaitable.hpp>

#include "core/http/http.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::http {

boost::asio::awaitable<HttpResult<Response>> send_async(async::Runtime& runtime, Client client,
                                                        Request request);

}  // namespace dikto::http
