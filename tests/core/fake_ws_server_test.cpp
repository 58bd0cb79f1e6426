// Checks the scripted WebSocket server with a plain blocking client.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/websocket/fake_ws_server.hpp"

namespace dikto::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Blocking WebSocket client with its own io_context. Constructing it connects and does the upgrade
// handshake, so the server must already be listening.
struct Client {
  asio::io_context ioc;
  websocket::stream<asio::ip::tcp::socket> ws{ioc};

  Client(int port, const std::string& target) {
    // The server reports its port as an int; the cast narrows it to the 16-bit type the endpoint
    // takes.
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    ws.next_layer().connect(ep);
    // The target, path and query alike, becomes the handshake request target that the server
    // records.
    ws.handshake("127.0.0.1", target);
  }
  void send(const WsMessage& m) {
    // The frame type is set before each write, so each message keeps its own kind.
    ws.binary(m.binary);
    ws.write(asio::buffer(m.data));
  }
  WsMessage read() {
    beast::flat_buffer b;
    ws.read(b);
    // got_binary reports the kind of the message just read.
    return {beast::buffers_to_string(b.data()), ws.got_binary()};
  }
};

TEST(FakeWsServer, GreetsCapturesAndAnswersByScript) {
  FakeWsServer server;
  // Sent unprompted as soon as a client connects.
  server.on_connect(WsReply{.messages = {{"hello"}}});
  server.on_message([](const WsMessage& m) {
    // The reply to "Done" also closes the connection after it is sent, which the client's next
    // read sees as websocket::error::closed.
    if (m.data == "Done") return WsReply{.messages = {{R"({"text":"bye"})"}}, .close = true};
    return WsReply{.messages = {{"got " + std::to_string(m.data.size())}}};
  });

  Client client(server.port(), "/asr?lang=en");
  EXPECT_EQ(client.read(), (WsMessage{"hello"}));
  const WsMessage audio{std::string("\x00\x01\x02", 3), true};
  client.send(audio);
  EXPECT_EQ(client.read(), (WsMessage{"got 3"}));
  client.send({"Done"});
  EXPECT_EQ(client.read(), (WsMessage{R"({"text":"bye"})"}));
  beast::flat_buffer rest;
  beast::error_code ec;
  client.ws.read(rest, ec);
  EXPECT_EQ(ec, websocket::error::closed);

  // Only the client's messages are recorded, in order and with their kind; the greeting is not
  // among them.
  EXPECT_EQ(server.received(), (std::vector<WsMessage>{audio, {"Done"}}));
  EXPECT_EQ(server.handshake_targets(), std::vector<std::string>{"/asr?lang=en"});
  // url() ends in "/", whatever target the client used.
  EXPECT_EQ(server.url(), "ws://127.0.0.1:" + std::to_string(server.port()) + "/");
}

TEST(FakeWsServer, StopClosesOpenConnections) {
  FakeWsServer server;
  Client client(server.port(), "/");
  client.send({"ping"});
  // Wait until the server has taken the message, so stop() meets an established connection.
  ASSERT_TRUE(server.wait_for_messages(1));
  server.stop();
  beast::flat_buffer b;
  beast::error_code ec;
  client.ws.read(b, ec);
  // Any error passes; the test only checks that the connection ends.
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace dikto::test
