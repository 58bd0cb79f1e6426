#pragma once
// A scripted WebSocket server on 127.0.0.1 with an ephemeral port, for tests.
// Every message a client sends is captured and answered by the script: zero or
// more messages back, optionally after a delay, optionally followed by a
// close. Connections are served concurrently on one server thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dikto::test {

struct WsMessage {
  std::string data;
  bool binary = false;

  bool operator==(const WsMessage&) const = default;
};

struct WsReply {
  enum class Control : std::uint8_t { None, Ping, Pong };
  std::vector<WsMessage> messages;
  std::chrono::milliseconds delay{0};  // before the messages are sent
  bool close = false;                  // close the connection after the messages
  Control control = Control::None;     // a ping or pong frame before the messages
  // After the messages the TCP connection ends without a close frame: shut
  // down (the client reads the end of the stream), or reset.
  bool drop = false;
  bool reset = false;
};

using WsHandler = std::function<WsReply(const WsMessage& received)>;

class FakeWsServer {
 public:
  FakeWsServer();  // listening when constructed; no reply to any message
  ~FakeWsServer();
  FakeWsServer(const FakeWsServer&) = delete;
  FakeWsServer& operator=(const FakeWsServer&) = delete;

  int port() const;
  std::string url(std::string_view path = "/") const;  // "ws://127.0.0.1:<port>/"

  void on_message(WsHandler handler);
  // Sent to every client right after its handshake.
  void on_connect(WsReply reply);

  std::vector<WsMessage> received() const;
  std::vector<std::string> handshake_targets() const;  // request target of each connection
  std::size_t connection_count() const;
  // Waits (bounded) until `n` messages have arrived.
  bool wait_for_messages(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

  // Closes every connection and the port.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dikto::test
