// The two clients of the local engine servers, on loopback fakes: the
// WebSocket exchange of the sherpa-onnx server and the multipart request of
// whisper-server, with the audio forms they carry.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "cloud_fixtures.hpp"
#include "core/async/block_on.hpp"
#include "fake_engines.hpp"
#include "support/log_capture.hpp"
#include "stt/sensevoice/engine_audio.hpp"
#include "stt/sensevoice/websocket_client.hpp"
#include "stt/sensevoice/whisper_client.hpp"
#include "support/fake_http_server.hpp"
#include "support/websocket/fake_ws_server.hpp"

namespace dikto::stt::sensevoice {
namespace {

using namespace std::chrono_literals;
using stt::testing::is_server_down;
using dikto::testing::LogCapture;

// Samples start at -1 and rise by 0.01 up to 0.99, repeating every 200: i = 0 gives -1, i = 100
// gives 0, i = 199 gives 0.99.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(i % 200) / 100.0F - 1.0F;
  return samples;
}

// Builds a byte string from values, each truncated to one char, for exact payload comparisons.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out += static_cast<char>(v);
  return out;
}

// Reads four bytes at an offset in host byte order; memcpy avoids an unaligned read.
std::uint32_t u32_at(const std::string& data, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, data.data() + at, 4);
  return v;
}

// Runs the client coroutine to completion on the calling thread.
SttResult<std::string> over_websocket(const std::string& payload, int port, std::chrono::milliseconds timeout = 10s) {
  return async::block_on(transcribe_via_websocket(payload, static_cast<std::uint16_t>(port), timeout));
}

// Answers `reply` once the whole payload (its byte count read from the
// first message) has arrived.
test::WsHandler answer_when_whole(test::WsReply reply) {
  auto got = std::make_shared<std::size_t>(0);
  auto need = std::make_shared<std::size_t>(8);
  // The counters sit behind shared_ptrs so that this non-mutable lambda can still update them and
  // keep them across calls.
  return [=](const test::WsMessage& m) -> test::WsReply {
    if (!m.binary) return {};
    // The first binary message of at least 8 bytes sets the target to 8 plus the count stored at
    // offset 4; for 16000 samples that is 8 + 64000 = 64008. Text messages such as Done are
    // ignored.
    if (*got == 0 && m.data.size() >= 8) *need = 8 + u32_at(m.data, 4);
    *got += m.data.size();
    // Each piece that arrives before the target is reached gets an empty reply.
    return *got >= *need ? reply : test::WsReply{};
  };
}

// A reply made of one text (non-binary) message.
test::WsReply text_reply(std::string text) { return {{{std::move(text), false}}}; }

TEST(EngineAudio, PayloadAndWavBytes) {
  // The payload is an 8-byte head followed by the samples; with no samples it is the head alone.
  EXPECT_EQ(websocket_payload({}, 16000), bytes({0x80, 0x3E, 0, 0, 0, 0, 0, 0}));
  const std::vector<float> two = {0.5F, -2.0F};
  EXPECT_EQ(websocket_payload(two, 48000), bytes({0x80, 0xBB, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0, 0xC0}));

  // Rounded half away from zero, then clamped; not a number gives 0.
  const std::vector<float> samples = {0.5F, -2.0F, 1.0F, -1.0F, std::numeric_limits<float>::quiet_NaN(), -0.5F};
  const std::string header = bytes({'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0,
                                    0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0, 2, 0, 16, 0, 'd', 'a',
                                    't', 'a', 12, 0, 0, 0});
  EXPECT_EQ(whisper_wav(samples, 16000),
            header + bytes({0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F, 0x01, 0x80, 0x00, 0x00, 0x00, 0xC0}));
  // An empty WAV is the bare 44-byte header, whose RIFF size field holds 36 and whose data size is
  // 0.
  const std::string empty = whisper_wav({}, 16000);
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(u32_at(empty, 4), 36u);
  EXPECT_EQ(u32_at(empty, 40), 0u);
}

TEST(WebSocketClient, PayloadGoesInPiecesThenDone) {
  struct Row {
    std::size_t samples;
    std::vector<std::size_t> pieces;
  };
  // Pieces are 10240 bytes with a shorter last one. 16000 samples make 64000 + 8 = 64008 bytes:
  // six full pieces and 2568. 2560 samples make 10248: one full piece and 8. 2558 samples make
  // exactly 10240, one piece. With no samples only the 8-byte head goes.
  const Row rows[] = {
      {16000, {10240, 10240, 10240, 10240, 10240, 10240, 2568}},
      {2560, {10240, 8}},
      {2558, {10240}},
      {0, {8}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.samples);
    test::FakeWsServer server;
    server.on_message(answer_when_whole(text_reply(R"({"text":" hello ","tokens":["he","llo"],"timestamps":[0]})")));
    const std::string payload = websocket_payload(ramp(row.samples), 16000);
    auto text = over_websocket(payload, server.port());
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_EQ(*text, " hello ");  // trimming is the caller's

    // The pieces plus one trailing Done text message.
    ASSERT_TRUE(server.wait_for_messages(row.pieces.size() + 1));
    const auto received = server.received();
    ASSERT_EQ(received.size(), row.pieces.size() + 1);
    std::string joined;
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      EXPECT_TRUE(received[i].binary);
      EXPECT_EQ(received[i].data.size(), row.pieces[i]) << "piece " << i;
      joined += received[i].data;
    }
    EXPECT_EQ(joined, payload);
    // The head holds the sample rate at offset 0 and the sample byte count, four per sample, at
    // offset 4.
    EXPECT_EQ(u32_at(joined, 0), 16000u);
    EXPECT_EQ(u32_at(joined, 4), 4 * row.samples);
    EXPECT_EQ(received.back(), (test::WsMessage{"Done", false}));
    // The handshake asks for the root path.
    EXPECT_EQ(server.handshake_targets(), std::vector<std::string>{"/"});
  }
}

TEST(WebSocketClient, WhatAReplyYields) {
  struct Row {
    test::WsMessage reply;
    std::string result;
  };
  // The text string of a JSON object is returned decoded. Any other reply, including JSON without
  // a string text, arrays, bare strings and binary messages, is returned as received. Bytes that
  // are not valid UTF-8 are each replaced by one three-byte sequence.
  const Row rows[] = {
      {{R"({"text":"caf\u00e9","timings":{"a":1}})", false}, "café"},
      {{"plain words", false}, "plain words"},
      {{R"({"tokens":[]})", false}, R"({"tokens":[]})"},
      {{R"({"text":null})", false}, R"({"text":null})"},
      {{R"({"text":5})", false}, R"({"text":5})"},
      {{R"(["text"])", false}, R"(["text"])"},
      {{R"("quoted")", false}, R"("quoted")"},
      {{R"({"text":"binary json"})", true}, R"({"text":"binary json"})"},
      {{"ok \xFF\xFE end", true}, "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply.data);
    test::FakeWsServer server;
    server.on_message(answer_when_whole({{row.reply}}));
    auto text = over_websocket(websocket_payload(ramp(100), 16000), server.port());
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_EQ(*text, row.result);
    ASSERT_TRUE(server.wait_for_messages(2));
    // Done follows any reply, whatever its form.
    EXPECT_EQ(server.received().back().data, "Done");
  }
}

TEST(WebSocketClient, ControlMessagesAndServersThatAreDown) {
  using Control = test::WsReply::Control;
  struct Row {
    const char* what;
    std::optional<test::WsReply> reply;  // none: nothing listens
    std::string error;                   // a plain error, or empty for server-down
    std::vector<std::string> warnings;
  };
  // A control frame or a close before the answer is a plain error with no inner error and no
  // warning. A dropped or reset connection, no answer within the timeout and a refused connection
  // all give server-down errors, and each logs exactly one warning naming its cause; the 300 ms in
  // one warning is the timeout passed below.
  const Row rows[] = {
      {"ping first", test::WsReply{.control = Control::Ping}, "Unexpected message type", {}},
      {"pong first", test::WsReply{.control = Control::Pong}, "Unexpected message type", {}},
      {"close first", test::WsReply{.close = true}, "Unexpected message type", {}},
      {"connection ends", test::WsReply{.drop = true}, "", {"No response from local STT server (connection closed)"}},
      {"connection reset", test::WsReply{.reset = true}, "", {"WebSocket read failed: Connection reset by peer"}},
      {"no answer", test::WsReply{.delay = 5s}, "", {"No response from local STT server within 300 ms"}},
      {"nothing listens", std::nullopt, "", {"WebSocket connect failed: Connection refused"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LogCapture logs;
    test::FakeWsServer server;
    // A port where nothing listens, used by the row without a reply.
    test::RefusedPort refused;
    if (row.reply) server.on_message(answer_when_whole(*row.reply));
    const int port = row.reply ? server.port() : refused.port();
    auto text = over_websocket(websocket_payload(ramp(3000), 16000), port, 300ms);
    ASSERT_FALSE(text.has_value());
    if (row.error.empty()) {
      EXPECT_TRUE(is_server_down(text.error())) << text.error().message;
    } else {
      EXPECT_EQ(text.error().message, row.error);
      EXPECT_FALSE(text.error().error.has_value());
    }
    // Every recorded message is binary, so in none of these failures was Done sent.
    EXPECT_EQ(logs.at(log::Level::Warn), row.warnings);
    // "Done" only follows a reply.
    for (const auto& m : server.received()) EXPECT_TRUE(m.binary);
  }
}

TEST(WebSocketClient, ExchangeWithAPythonWebSocketsPeer) {
  // Debian's interpreter, where python3-websockets installs the package
  // (another python3 first on PATH may lack it).
  const std::string python = "/usr/bin/python3";
  // Skipped unless that interpreter can import websockets.
  if (test_audio::run({python, "-c", "import websockets"}) != 0) {
    GTEST_SKIP() << "python3 with the websockets package is not installed";
  }
  test_audio::TempDir tmp;
  const auto port_file = tmp.path() / "port";
  const auto report = tmp.path() / "report.json";
  // The peer writes its port to a file, answers with the text passed here, and records what it saw
  // in a JSON report plus a .bin copy of the raw bytes; its output goes to peer.log.
  const pid_t peer = test_audio::spawn({python, std::string(DIKTO_SOURCE_DIR) + "/tests/stt/scripts/ws_engine_peer.py",
                                        port_file.string(), report.string(), " from python "},
                                       (tmp.path() / "peer.log").string());
  ASSERT_GT(peer, 0);
  std::string port;
  // Polls the port file up to 1000 times, 10 ms apart (about 10 s), until the peer has written it.
  for (int i = 0; i < 1000 && port.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream(port_file) >> port;
  }
  ASSERT_FALSE(port.empty()) << "the peer did not start";
  const std::string payload = websocket_payload(ramp(16000), 16000);
  auto text = over_websocket(payload, std::stoi(port));
  // The peer is reaped before any assertion, so a failing check cannot return early and leave it
  // unwaited.
  int status = 0;
  ::waitpid(peer, &status, 0);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, " from python ");
  std::ifstream in(report);
  // Parsing without exceptions yields a discarded value on bad JSON, which the is_object check
  // then rejects instead of a throw.
  const auto seen = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(seen.is_object());
  // The same piece sizes as the 16000-sample row above; count 64000 is the sample bytes, 4 ×
  // 16000.
  EXPECT_EQ(seen["sizes"], nlohmann::json({10240, 10240, 10240, 10240, 10240, 10240, 2568}));
  EXPECT_EQ(seen["rate"], 16000);
  EXPECT_EQ(seen["count"], 64000);
  EXPECT_EQ(seen["last"], "Done");
  EXPECT_EQ(seen["user_agent"], nullptr);
  EXPECT_EQ(seen["path"], "/");
  std::ifstream bin(report.string() + ".bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bin), {}), payload);
}

// Defaults to a 1600-sample WAV, no cancellation and a 10 s timeout.
SttResult<std::string> to_whisper(int port, std::string wav = whisper_wav(ramp(1600), 16000),
                                  std::optional<CancellationToken> cancel = std::nullopt,
                                  std::chrono::milliseconds timeout = 10s) {
  return transcribe_via_whisper_server(std::move(wav), static_cast<std::uint16_t>(port), std::move(cancel), timeout);
}

TEST(WhisperClient, RequestAndWhatRepliesYield) {
  struct Row {
    int status;
    std::string body;
    std::string content_type;
    std::optional<std::string> text;  // else the error
    std::string error;
  };
  const std::string json = "application/json";
  // On 200 a string text is returned untouched, and a missing or non-string text gives an empty
  // result. A string error turns the reply into the plain error "Whisper server: " plus that
  // string, even when empty; a non-string error is ignored. A declared ISO-8859-1 body is
  // converted to UTF-8 unless it starts with a UTF-8 byte order mark, and an unknown charset
  // leaves the body as is. 404, 500, 501 and 505 give plain errors with code, reason and body.
  const Row rows[] = {
      {200, R"({"text":" hello ","segments":[]})", json, " hello ", ""},
      {200, "{}", json, "", ""},
      {200, R"({"text":null})", json, "", ""},
      {200, R"({"text":5})", json, "", ""},
      {200, R"(["text"])", json, "", ""},
      {200, R"({"error":5,"text":"hi"})", json, "hi", ""},
      {200, R"({"error":"bad audio","text":"x"})", json, std::nullopt, "Whisper server: bad audio"},
      {200, R"({"error":""})", json, std::nullopt, "Whisper server: "},
      {200, "{\"text\":\"caf\xE9\"}", "application/json; charset=ISO-8859-1", "café", ""},
      {200, "\xEF\xBB\xBF{\"text\":\"b\xC3\xB6m\"}", "text/plain; charset=ISO-8859-1", "böm", ""},
      {200, R"({"text":"x"})", "text/plain; charset=no-such-charset", "x", ""},
      {500, "", json, std::nullopt, "Whisper server error 500 Internal Server Error: "},
      {404, "no route", "text/plain", std::nullopt, "Whisper server error 404 Not Found: no route"},
      {501, "x", "text/plain", std::nullopt, "Whisper server error 501 Not Implemented: x"},
      {505, "x", "text/plain", std::nullopt, "Whisper server error 505 HTTP Version Not Supported: x"},
  };
  const std::string wav = whisper_wav(ramp(1600), 16000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    test::FakeHttpServer server;
    server.on("POST", "/inference", test::ScriptedReply{.status = row.status, .body = row.body,
                                                        .content_type = row.content_type});
    LogCapture logs;
    auto text = to_whisper(server.port(), wav);
    if (row.text) {
      ASSERT_TRUE(text.has_value()) << text.error().message;
      EXPECT_EQ(*text, *row.text);
    } else {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error().message, row.error);
      EXPECT_FALSE(text.error().error.has_value());
    }
    // None of these replies is treated as the server being down, so none logs a warning.
    EXPECT_TRUE(logs.at(log::Level::Warn).empty());
    const auto request = server.last_request();
    EXPECT_EQ(request.header("User-Agent"), std::nullopt);
    // Every request is a two-part multipart form: the WAV as file audio.wav of type audio/wav,
    // then response_format set to json.
    ASSERT_EQ(request.parts.size(), 2u);
    EXPECT_EQ(request.parts[0].name, "file");
    EXPECT_EQ(request.parts[0].file_name, "audio.wav");
    EXPECT_EQ(request.parts[0].content_type, "audio/wav");
    EXPECT_EQ(request.parts[0].data, wav);
    EXPECT_EQ(request.parts[1].name, "response_format");
    EXPECT_EQ(request.parts[1].data, "json");
  }

  test::FakeHttpServer server;
  // A 200 whose body is not JSON is an error whose message starts with a fixed prefix.
  server.on("POST", "/inference", test::ScriptedReply{.status = 200, .body = "no json here"});
  auto text = to_whisper(server.port());
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().message.starts_with("Whisper response not JSON: ")) << text.error().message;
}

TEST(WhisperClient, ServerDownCases) {
  struct Row {
    const char* what;
    std::optional<test::ScriptedReply> reply;  // none: nothing listens
    std::string warning_start;
  };
  // 502, 503 and 504 give server-down errors even with a usable JSON body, as do transport
  // failures and a body that stops arriving; each logs one warning.
  const Row rows[] = {
      {"502", test::ScriptedReply{.status = 502, .body = "gateway"}, "Whisper server HTTP 502"},
      {"503", test::ScriptedReply{.status = 503, .body = "{\"text\":\"x\"}"}, "Whisper server HTTP 503"},
      {"504", test::ScriptedReply{.status = 504}, "Whisper server HTTP 504"},
      {"nothing listens", std::nullopt, "Whisper HTTP transport failed: "},
      {"no answer in time", test::ScriptedReply{.delay = 5s}, "Whisper HTTP transport failed: "},
      {"body stops", test::ScriptedReply{.chunks = {"{\"te"}, .hold_open = true}, "Whisper HTTP body read failed: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::FakeHttpServer server;
    test::RefusedPort refused;
    if (row.reply) server.on("POST", "/inference", *row.reply);
    LogCapture logs;
    // An empty WAV and a 500 ms timeout, so the 5 s delay fails on time.
    auto text = to_whisper(row.reply ? server.port() : refused.port(), whisper_wav({}, 16000), std::nullopt, 500ms);
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(is_server_down(text.error())) << text.error().message;
    const auto warnings = logs.at(log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(row.warning_start)) << warnings[0];
    // A warning whose expected start ends in ": " must go on to name the underlying cause.
    if (row.warning_start.ends_with(": ")) {
      EXPECT_GT(warnings[0].size(), row.warning_start.size());
    }
  }

  test::FakeHttpServer slow;
  slow.on("POST", "/inference", test::ScriptedReply{.delay = 5s});
  CancellationToken cancel;
  // The detached thread cancels its copy of the token after 100 ms while the server holds its
  // reply for 5 s; the test expects that cancel to end the call with "cancelled".
  std::thread([cancel] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  }).detach();
  auto cancelled = to_whisper(slow.port(), whisper_wav({}, 16000), cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, "cancelled");
}

TEST(WhisperClient, FormReadByPython) {
  if (!stt::testing::have_python()) GTEST_SKIP() << "python3 is not installed";
  stt::testing::RawServer server(R"({"text":"ok"})");
  // The port is the part of the base URL after its last colon.
  const int port = std::stoi(server.base_url().substr(server.base_url().rfind(':') + 1));
  const std::string wav = whisper_wav(ramp(800), 16000);
  auto text = to_whisper(port, wav);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, "ok");
  const auto request = server.requests().at(0);
  EXPECT_TRUE(request.head.starts_with("POST /inference HTTP/1.1")) << request.head;
  EXPECT_EQ(request.header("User-Agent"), "");
  const std::vector<stt::testing::ParsedPart> want = {{"file", "audio.wav", "audio/wav", wav},
                                                       stt::testing::text_field("response_format", "json")};
  // The multipart body is parsed by Python, so the form is checked by a parser independent of the
  // client.
  EXPECT_EQ(stt::testing::parts_read_by_python(request), want);
}

}  // namespace
}  // namespace dikto::stt::sensevoice
