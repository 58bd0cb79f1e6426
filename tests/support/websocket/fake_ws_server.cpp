// Beast stays in this one file: it is slow to compile.

#include "support/websocket/fake_ws_server.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

namespace dikto::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Stream = websocket::stream<beast::tcp_stream>;

}  // namespace

// The io_context, acceptor and sessions are driven only on the thread started in the constructor,
// while handler, greeting, received and targets are guarded by mu because the public methods read
// and set them from the test thread.
struct FakeWsServer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  WsHandler handler;
  std::optional<WsReply> greeting;
  std::vector<WsMessage> received;
  std::vector<std::string> targets;
  // Weak so a finished session frees its stream, while stop() can still reach any stream that is
  // alive.
  std::vector<std::weak_ptr<Stream>> sessions;  // touched on the server thread only

  // Sends a scripted reply; returns false when the connection is to end.
  asio::awaitable<bool> send(Stream& stream, const WsReply& reply) {
    // The steps run in a fixed order: delay, control frame, messages, then either the TCP end or a
    // close frame; with drop or reset set, close is never reached.
    if (reply.delay.count() > 0) {
      asio::steady_timer timer(ioc, reply.delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (reply.control == WsReply::Control::Ping) co_await stream.async_ping({}, asio::use_awaitable);
    if (reply.control == WsReply::Control::Pong) co_await stream.async_pong({}, asio::use_awaitable);
    for (const auto& m : reply.messages) {
      // The flag is set per message, so one reply may mix text and binary frames.
      stream.binary(m.binary);
      auto buffer = asio::buffer(m.data);
      co_await stream.async_write(buffer, asio::use_awaitable);
    }
    // Linger on with a zero timeout makes close() send a TCP reset; shutdown ends both directions
    // in order, so the client reads the end of the stream. Errors are ignored because the peer may
    // already be gone, and returning false ends the session's read loop.
    if (reply.drop || reply.reset) {
      auto& socket = beast::get_lowest_layer(stream).socket();
      boost::system::error_code ignored;
      if (reply.reset) socket.set_option(asio::socket_base::linger(true, 0), ignored);
      if (reply.drop) socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      co_return false;
    }
    if (reply.close) {
      websocket::close_reason reason(websocket::close_code::normal);
      co_await stream.async_close(reason, asio::use_awaitable);
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<void> session(tcp::socket socket) {
    // The coroutine frame holds the only strong reference, so the weak entry in sessions expires
    // when the session ends.
    auto stream = std::make_shared<Stream>(std::move(socket));
    sessions.push_back(stream);
    try {
      beast::flat_buffer buffer;
      beast::http::request<beast::http::string_body> request;
      // The upgrade request is read here rather than inside async_accept so its target can be
      // recorded; a connection whose handshake then fails is still counted.
      co_await beast::http::async_read(stream->next_layer(), buffer, request, asio::use_awaitable);
      {
        std::lock_guard lock(mu);
        targets.emplace_back(request.target());
      }
      co_await stream->async_accept(request, asio::use_awaitable);
      // Copied under the lock, so a concurrent on_connect cannot change the reply while it is
      // being sent.
      std::optional<WsReply> hello;
      {
        std::lock_guard lock(mu);
        hello = greeting;
      }
      if (hello && !co_await send(*stream, *hello)) co_return;
      for (;;) {
        beast::flat_buffer in;
        co_await stream->async_read(in, asio::use_awaitable);
        WsMessage message{beast::buffers_to_string(in.data()), stream->got_binary()};
        // The handler is copied under the lock and called after releasing it, so a handler may
        // call received() or on_message() without deadlock and a slow handler does not block the
        // test thread.
        WsHandler h;
        {
          std::lock_guard lock(mu);
          received.push_back(message);
          h = handler;
        }
        // Wakes wait_for_messages, which counts messages from all connections together.
        cv.notify_all();
        // Without a handler each message is only recorded.
        if (!h) continue;
        WsReply reply = h(message);
        if (!co_await send(*stream, reply)) co_return;
      }
    } catch (const std::exception&) {
      // The client went away or the server stops: the session ends.
    }
  }

  asio::awaitable<void> accept_loop() {
    try {
      for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        // Each connection is its own detached coroutine on the same io_context, so connections
        // interleave on the one thread while accepting goes on.
        asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
      }
    } catch (const std::exception&) {
      // The acceptor was closed.
    }
  }
};

FakeWsServer::FakeWsServer() : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port; the real one is read back after listen.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // The object still exists after this failure: port() gives 0 and, with no thread started, stop()
  // does nothing.
  if (ec) {
    ADD_FAILURE() << "fake WebSocket server could not listen: " << ec.message();
    return;
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  // The raw pointer stays valid because the destructor's stop() joins the thread before impl_ is
  // freed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

FakeWsServer::~FakeWsServer() { stop(); }

void FakeWsServer::stop() {
  // Also makes a second call, such as the destructor's after an explicit stop(), return at once.
  if (!impl_->thread.joinable()) return;
  // Posted because the acceptor and sessions are touched only on the server thread; closing the
  // sockets makes pending operations fail so each session leaves through its catch, and ioc.stop()
  // ends run() so join returns.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    for (auto& weak : impl->sessions)
      if (auto stream = weak.lock()) beast::get_lowest_layer(*stream).socket().close(ignored);
    impl->ioc.stop();
  });
  impl_->thread.join();
}

int FakeWsServer::port() const { return impl_->port; }

std::string FakeWsServer::url(std::string_view path) const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void FakeWsServer::on_message(WsHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

void FakeWsServer::on_connect(WsReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->greeting = std::move(reply);
}

std::vector<WsMessage> FakeWsServer::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

std::vector<std::string> FakeWsServer::handshake_targets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->targets;
}

std::size_t FakeWsServer::connection_count() const {
  std::lock_guard lock(impl_->mu);
  // Counts every handshake request seen since construction, including connections already closed.
  return impl_->targets.size();
}

bool FakeWsServer::wait_for_messages(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // False when the timeout passes with fewer than n messages; n of 0 gives true at once.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->received.size() >= n; });
}

}  // namespace dikto::test
