/*
 * Shared pieces of the language-model clients: the transport, each provider's base URL, and JSON
 * POST requests. It also holds send_keyed, which sends a keyed request, and helpers that read the
 * text out of provider replies.
 */
#include "llm/exchange.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/encoding.hpp"
#include "core/http/async_client.hpp"
#include "core/http/body_text.hpp"
#include "core/http/endpoints.hpp"
#include "core/http/shared_clients.hpp"

namespace dikto::llm {

Transport llm_transport(async::Runtime& runtime) {
  return Transport{.runtime = &runtime, .client = http::llm_http_client()};
}

// Each base is the configured service endpoint followed by that provider's API path.
std::string openai_base() { return http::endpoint(http::Service::OpenAi) + "/v1"; }
std::string groq_base() { return http::endpoint(http::Service::Groq) + "/openai/v1"; }
std::string openrouter_base() { return http::endpoint(http::Service::OpenRouter) + "/api/v1"; }
std::string anthropic_base() { return http::endpoint(http::Service::Anthropic) + "/v1"; }
std::string gemini_base() { return http::endpoint(http::Service::Gemini) + "/v1beta"; }
std::string deepgram_base() { return http::endpoint(http::Service::Deepgram) + "/v1"; }
std::string elevenlabs_base() { return http::endpoint(http::Service::ElevenLabs) + "/v1"; }
std::string xai_base() { return http::endpoint(http::Service::Xai) + "/v1"; }

// A model given as "models/x" loses that prefix so the path does not repeat it. The model and the
// key are percent-encoded because both go into the URL, the key as a query parameter.
std::string gemini_generate_url(std::string_view model, std::string_view api_key) {
  if (model.starts_with("models/")) model.remove_prefix(7);
  return gemini_base() + "/models/" + encoding::percent_encode(model) +
         ":generateContent?key=" + encoding::percent_encode(api_key);
}

// Allows only same-origin redirects for the request.
http::Request post_json(std::string url, std::string body, std::vector<http::Header> headers) {
  return http::Request{.method = http::Method::Post,
                       .url = std::move(url),
                       .headers = std::move(headers),
                       .body = http::JsonBody{std::move(body)},
                       .redirects = http::Redirects::SameOrigin};
}

// Refuses before sending when check_credential_target rejects the URL. It then resets redirects to
// same-origin whatever the caller set, and replaces the request's cancel hook only when the
// transport has one.
boost::asio::awaitable<Result<http::Response>> send_keyed(const Transport& transport, http::Request request) {
  if (Status allowed = http::check_credential_target(request.url); !allowed) {
    co_return std::unexpected(std::move(allowed.error()));
  }
  request.redirects = http::Redirects::SameOrigin;
  if (transport.cancel) request.cancel = transport.cancel;
  auto response = co_await http::send_async(*transport.runtime, transport.client, std::move(request));
  if (!response) {
    // An error reply whose body broke off is still that reply, with what
    // arrived of its body.
    std::optional<http::Response>& partial = response.error().partial;
    // A partial reply with a success status is not returned; it becomes a failure carrying the
    // transport's message.
    if (partial && !partial->ok()) co_return std::move(*partial);
    co_return fail(std::move(response.error().message));
  }
  co_return std::move(*response);
}

// The status text, a colon, then the body text.
std::string status_failure(const http::Response& response) {
  return http::status_text(response.status) + ": " + http::body_text(response);
}

// Returns the first block of type "text", or an empty string when there is no such block or it has
// no text; later text blocks are ignored.
std::string find_text_content_block(const std::vector<AnthropicContent>& content) {
  for (const auto& block : content) {
    if (block.type == "text") return block.text.value_or("");
  }
  return {};
}

// Empty when any level from the candidates down to the parts is missing or empty; only the first
// part of the first candidate is read.
std::string first_candidate_text(const GeminiResponse& response) {
  if (!response.candidates || response.candidates->empty()) return {};
  const auto& content = response.candidates->front().content;
  if (!content || !content->parts || content->parts->empty()) return {};
  return content->parts->front().text;
}

std::vector<http::Header> json_content_type() { return {{"content-type", "application/json"}}; }

std::vector<http::Header> anthropic_headers(std::string_view api_key) {
  return {http::credential("x-api-key", std::string(api_key)),
          {"anthropic-version", "2023-06-01"},
          {"content-type", "application/json"}};
}

}  // namespace dikto::llm
