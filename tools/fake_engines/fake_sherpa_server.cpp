// A stand-in for the sherpa-onnx offline WebSocket server: started as
//   fake-sherpa-server --port=N --tokens=FILE (--sense-voice-model=FILE
//     [--sense-voice-use-itn=1] | --encoder= --decoder= --joiner= |
//     --moonshine-preprocessor= --moonshine-encoder= ...)
// it listens on 127.0.0.1:N and serves one connection at a time: it reads
// binary messages until the payload (sample rate, byte count, float samples)
// is complete, answers with one text message {"text": ..., "tokens": [],
// "timestamps": []}, then waits for "Done" and closes. See script.hpp for the
// script and the record.

#include <cstdint>
#include <cstring>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "script.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace fake = dikto::fake_engine;

namespace {

std::uint16_t check_arguments(int argc, char** argv) {
  long port = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (!arg.starts_with("--") || eq == std::string::npos) fake::refuse("unexpected argument: " + arg);
    const std::string name = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    if (name == "--port") {
      port = std::strtol(value.c_str(), nullptr, 10);
    } else if (name != "--sense-voice-use-itn") {
      fake::require_file(name, value);
    }
  }
  if (port <= 0 || port > 65535) fake::refuse("--port is required");
  return static_cast<std::uint16_t>(port);
}

std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void serve(websocket::stream<tcp::socket>& ws, int n) {
  ws.accept();
  std::string payload;
  nlohmann::json sizes = nlohmann::json::array();
  beast::flat_buffer in;
  while (payload.size() < 8 || payload.size() < 8 + std::size_t{read_u32(payload, 4)}) {
    in.clear();
    ws.read(in);
    if (!ws.got_binary()) return;
    sizes.push_back(in.size());
    const bool first = payload.empty();
    payload.append(static_cast<const char*>(in.cdata().data()), in.size());
    if (first && payload.size() >= 8) payload.reserve(8 + std::size_t{read_u32(payload, 4)});
  }
  fake::record_audio(n, "bin", payload);
  fake::record_json("messages-" + std::to_string(n) + ".json", sizes);
  fake::hold_before_reply();
  nlohmann::json reply = {{"text", fake::reply_text()},
                          {"tokens", nlohmann::json::array()},
                          {"timestamps", nlohmann::json::array()}};
  ws.text(true);
  ws.write(asio::buffer(reply.dump()));
  beast::flat_buffer done;
  ws.read(done);
  if (beast::buffers_to_string(done.data()) == "Done") ws.close(websocket::close_code::normal);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint16_t port = check_arguments(argc, argv);
  fake::start(argc, argv);
  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  for (int n = 1;; ++n) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
      serve(ws, n);
    } catch (const std::exception&) {
      // The client went away: serve the next one.
    }
  }
}
