/*
 * Sends one WAV to whisper-server and sorts the outcome: transport failures by kind, HTTP statuses
 * by range, then the JSON body's error or text field. The body callback collects a streamed
 * success body and notes that the head was seen; for other replies the response's own body is read
 * instead.
 */
#include "stt/sensevoice/whisper_client.hpp"

#include <nlohmann/json.hpp>

#include "core/http/body_text.hpp"
#include "core/http/http.hpp"
#include "core/log.hpp"

namespace dikto::stt::sensevoice {
namespace {

constexpr std::string_view kWhisperTarget = "dikto_voice::stt::sensevoice";

SttResult<std::string> server_down_after(std::string_view what, const std::string& cause) {
  log::warn(kWhisperTarget, "{}{}", what, cause);
  return stt_fail(SttError::local(true));
}

}  // namespace

SttResult<std::string> transcribe_via_whisper_server(std::string wav, std::uint16_t port,
                                                     std::optional<CancellationToken> cancel,
                                                     std::chrono::milliseconds timeout) {
  auto client = http::Client::build({.timeout = timeout});
  if (!client) return std::unexpected(SttFailure::plain(std::move(client.error())));

  http::Request request;
  request.method = http::Method::Post;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/inference";
  request.body = http::MultipartBody{{
      {"file", std::move(wav), "audio.wav", "audio/wav"},
      {"response_format", "json", std::nullopt, std::nullopt},
  }};
  // The user's audio never follows a redirect to another origin.
  request.redirects = http::Redirects::SameOrigin;
  // An engaged token lets the client end the send with a Cancelled error.
  request.cancel = std::move(cancel);
  // A 2xx body arrives here, so a failure after the reply head is told apart
  // from one before it.
  bool head_seen = false;
  std::string body;
  request.on_body = [&](const http::Response&, std::string_view block) {
    head_seen = true;
    body.append(block);
    return true;
  };

  auto reply = client->send(request);
  if (!reply) {
    const http::Error& e = reply.error();
    if (e.kind == http::ErrorKind::Cancelled) return std::unexpected(SttFailure::plain(std::string(kCancelled)));
    // Only timeouts and connect failures count as the server being down; head_seen picks which
    // warning is logged.
    if (e.is_timeout() || e.is_connect()) {
      return server_down_after(head_seen ? "Whisper HTTP body read failed: " : "Whisper HTTP transport failed: ",
                               e.message);
    }
    return std::unexpected(SttFailure::plain(e.message));
  }
  // For a non-2xx reply the text comes from the response body, not the callback's buffer.
  if (!reply->ok()) body = std::move(reply->body);
  const std::string text = http::body_text(body, reply->header("Content-Type"));

  const int status = reply->status;
  if (status < 200 || status > 299) {
    // Gateway statuses count as the server being down; any other status outside 200..299 becomes a
    // plain error carrying the status text and the server's words.
    if (status == 502 || status == 503 || status == 504) {
      return server_down_after("Whisper server HTTP ", std::to_string(status));
    }
    return std::unexpected(SttFailure::plain("Whisper server error " + http::status_text(status) + ": " + text));
  }
  nlohmann::json value;
  try {
    // A 2xx body that is not JSON, an empty one included, fails with the parser's message.
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(SttFailure::plain(std::string("Whisper response not JSON: ") + e.what()));
  }
  if (value.is_object()) {
    // A string error wins over any text in the same object.
    if (const auto error = value.find("error"); error != value.end() && error->is_string()) {
      return std::unexpected(SttFailure::plain("Whisper server: " + error->get<std::string>()));
    }
    if (const auto found = value.find("text"); found != value.end() && found->is_string()) {
      return found->get<std::string>();
    }
  }
  // Valid JSON without a string text, such as an array or {"text": 5}, gives empty text rather
  // than an error.
  return std::string();
}

}  // namespace dikto::stt::sensevoice
