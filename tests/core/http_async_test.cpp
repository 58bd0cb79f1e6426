/*
 * Sends HTTP requests through send_async on an async::Runtime to a local scripted server. The
 * tests cover a shared client's reply and user agent, and cancellation through the request's own
 * token. They also cover a task that stops waiting through unless_cancelled while the transfer
 * keeps running until shutdown. Each test gets a fresh server and a runtime with two workers and
 * two blocking threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/async/race.hpp"
#include "core/async/runtime.hpp"
#include "core/http/async_client.hpp"
#include "core/http/shared_clients.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::http {
namespace {

namespace asio = boost::asio;
using test::FakeHttpServer;
using test::ScriptedReply;

// The server outlives the runtime: the runtime's shutdown waits for every
// transfer, so a transfer that is not stopped would hang the test.
struct HttpAsyncTest : ::testing::Test {
  // Members are destroyed in reverse order of declaration, so declaring the server first makes it
  // outlive the runtime.
  FakeHttpServer server;
  async::Runtime runtime{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2}};
};

TEST_F(HttpAsyncTest, SharedClientAnswersOnTheRuntime) {
  server.on("POST", "/api/ai/decide", ScriptedReply{.body = R"({"answer":"yes"})"});
  auto task = [](async::Runtime& rt, std::string url) -> asio::awaitable<HttpResult<Response>> {
    Request request{.method = Method::Post, .url = std::move(url), .body = JsonBody{"{}"}};
    // The shared decision client adds the user agent checked below.
    co_return co_await send_async(rt, decision_http_client(), std::move(request));
  };
  auto reply = runtime.spawn_future(task(runtime, server.url("/api/ai/decide"))).get();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, R"({"answer":"yes"})");
  EXPECT_EQ(server.last_request().header("User-Agent"), user_agent());
}

TEST_F(HttpAsyncTest, CallerTokenCancelsTheTransfer) {
  // A delay far longer than the test; only cancellation can end this request.
  server.on("GET", "/hang", ScriptedReply{.delay = Millis(600000)});
  CancellationToken token;
  auto task = [](async::Runtime& rt, std::string url,
                 CancellationToken t) -> asio::awaitable<HttpResult<Response>> {
    Request request{.url = std::move(url), .cancel = t};
    co_return co_await send_async(rt, Client(), std::move(request));
  };
  auto future = runtime.spawn_future(task(runtime, server.url("/hang"), token));
  // Cancel only once the server has seen the request, so the cancel hits a transfer in progress
  // rather than one not yet sent.
  ASSERT_TRUE(server.wait_for_requests(1));
  token.cancel();
  auto reply = future.get();
  ASSERT_FALSE(reply);
  // Cancellation has its own error kind, distinct from a timeout or a transport failure.
  EXPECT_EQ(reply.error().kind, ErrorKind::Cancelled);
}

TEST_F(HttpAsyncTest, DroppedAwaitStopsTheStreamAndMutesItsCallback) {
  // 50 chunks 10 ms apart on a connection held open, so the stream is still running when the
  // waiter gives up.
  std::vector<std::string> chunks(50, "data: x\n");
  server.on("GET", "/stream",
            ScriptedReply{.chunks = chunks, .chunk_delay = Millis(10), .hold_open = true});
  CancellationToken stop_waiting;
  // Shared ownership keeps the counter alive for the body callback, which belongs to a transfer
  // that goes on after the task has returned.
  auto blocks = std::make_shared<std::atomic<int>>(0);
  auto task = [](async::Runtime& rt, std::string url, CancellationToken token,
                 std::shared_ptr<std::atomic<int>> count) -> asio::awaitable<bool> {
    Request request{.url = std::move(url)};
    request.on_body = [count](const Response&, std::string_view) {
      ++*count;
      return true;
    };
    auto send = send_async(rt, Client(), std::move(request));
    // Once the token is cancelled, unless_cancelled ends the wait with no value, without waiting
    // for the transfer to finish.
    auto outcome = co_await async::unless_cancelled(token, std::move(send));
    // true means the wait ended by cancellation rather than with a reply.
    co_return !outcome.has_value();
  };
  auto future = runtime.spawn_future(task(runtime, server.url("/stream"), stop_waiting, blocks));
  ASSERT_TRUE(server.wait_for_requests(1));
  // Wait up to about five seconds for the first block, so the stream is known to be flowing before
  // the waiter is cancelled.
  for (int i = 0; i < 5000 && blocks->load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(blocks->load(), 0);
  stop_waiting.cancel();
  EXPECT_TRUE(future.get());
  const int seen = blocks->load();
  runtime.shutdown();  // returns only once the abandoned transfer has ended
  // No block was counted after the wait was dropped, even though the transfer only ended during
  // shutdown.
  EXPECT_EQ(blocks->load(), seen);
}

}  // namespace
}  // namespace dikto::http
