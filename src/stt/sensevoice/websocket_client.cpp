// Beast stays in this one file: it is slow to compile.

#include "stt/sensevoice/websocket_client.hpp"

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/system/system_error.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "core/async/race.hpp"
#include "core/async/timer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace dikto::stt::sensevoice {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<beast::tcp_stream>;

constexpr std::string_view kWebSocketTarget = "dikto_voice::stt::sensevoice";

using Reply = SttResult<std::string>;

// A cancelled step (the exchange lost its race) ends the exchange quietly, as
// the cancellation it is; any other failure is the server being down, with
// its warning.
Reply broke_off(std::string_view what, const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  log::warn(kWebSocketTarget, "{}{}", what, ec.message());
  return stt_fail(SttError::local(true));
}

// The string `text` of a JSON object, else the message as it is.
std::string result_of(std::string message, bool binary) {
  if (binary) return text::from_utf8_lossy(message);
  const nlohmann::json value = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (value.is_object()) {
    const auto it = value.find("text");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return message;
}

asio::awaitable<Reply> exchange(std::string_view payload, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  Socket ws(executor);
  boost::system::error_code ec;
  const tcp::endpoint server(asio::ip::address_v4::loopback(), port);
  co_await beast::get_lowest_layer(ws).async_connect(server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return broke_off("WebSocket connect failed: ", ec);
  // No header of our own: Beast's User-Agent goes.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/",
                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return broke_off("WebSocket connect failed: ", ec);

  // One frame per piece: the server sees messages of exactly these sizes.
  ws.auto_fragment(false);
  ws.binary(true);
  for (std::size_t offset = 0; offset < payload.size();) {
    const std::size_t end = std::min(offset + kWebSocketPiece, payload.size());
    co_await ws.async_write(asio::buffer(payload.data() + offset, end - offset),
                            asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return broke_off("WebSocket send failed: ", ec);
    offset = end;
  }

  // A ping, pong or close where the result belongs ends the call; for a ping
  // or pong the connection is dropped at once so the read does not go on.
  bool control = false;
  ws.control_callback([&control, &ws](websocket::frame_type kind, beast::string_view) {
    control = true;
    if (kind != websocket::frame_type::close) beast::get_lowest_layer(ws).close();
  });
  beast::flat_buffer in;
  co_await ws.async_read(in, asio::redirect_error(asio::use_awaitable, ec));
  if (control) co_return std::unexpected(SttFailure::plain("Unexpected message type"));
  if (ec == asio::error::eof || ec == websocket::error::closed) {
    log::warn(kWebSocketTarget, "No response from local STT server (connection closed)");
    co_return stt_fail(SttError::local(true));
  }
  if (ec) co_return broke_off("WebSocket read failed: ", ec);
  std::string result = result_of(beast::buffers_to_string(in.data()), ws.got_binary());

  ws.text(true);
  co_await ws.async_write(asio::buffer(std::string_view("Done")), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return broke_off("WebSocket send Done failed: ", ec);
  // Dropped without a close frame.
  co_return result;
}

}  // namespace

asio::awaitable<Reply> transcribe_via_websocket(std::string_view payload, std::uint16_t port,
                                                std::chrono::milliseconds timeout) {
  auto outcome = co_await async::race(exchange(payload, port), async::sleep_for(timeout));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  log::warn(kWebSocketTarget, "No response from local STT server within {} ms", timeout.count());
  co_return stt_fail(SttError::local(true));
}

}  // namespace dikto::stt::sensevoice
