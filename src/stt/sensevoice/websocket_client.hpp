#pragma once
// The client of the sherpa-onnx offline WebSocket server on 127.0.0.1: one
// exchange per call. The payload goes out in binary messages of at most
// 10240 bytes, the first message back is the result, then "Done" is sent and
// the connection dropped. Every failure that means the server is down or
// broke off is the Local server-down error, with one warning; a control
// message where the result belongs is the plain "Unexpected message type".

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "stt/provider.hpp"

namespace dikto::stt::sensevoice {

inline constexpr std::size_t kWebSocketPiece = 10240;

// The result of a text reply: the string `text` of a JSON object, else the
// whole message unchanged; a binary reply is its bytes read as UTF-8. The
// whole exchange ends as server-down after `timeout`. Runs on the caller's
// executor; cancelling the task drops the connection.
boost::asio::awaitable<SttResult<std::string>> transcribe_via_websocket(
    std::string_view payload, std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(300));

}  // namespace dikto::stt::sensevoice
