#pragma once
// What the language-model clients share inside this folder: the providers'
// API bases, one request and the texts of its failures.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/http/http.hpp"
#include "core/result.hpp"
#include "llm/transport.hpp"
#include "llm/wire_records.hpp"

namespace dikto::llm {

// The API base of a provider: its origin in the endpoint table followed by
// the base path ("/v1", "/openai/v1"...).
std::string openai_base();
std::string groq_base();
std::string openrouter_base();
std::string anthropic_base();
std::string gemini_base();
std::string deepgram_base();
std::string elevenlabs_base();
std::string xai_base();

// Gemini's URL of a model's generateContent: one leading "models/" is
// dropped; the model goes in as one percent-encoded path segment and the key
// as a percent-encoded query value, so that no character of either can change
// the request.
std::string gemini_generate_url(std::string_view model, std::string_view api_key);

// A POST of the JSON body with these headers (in order), not following
// redirects to another origin.
http::Request post_json(std::string url, std::string body, std::vector<http::Header> headers);

// Sends a request that carries a key: refused before anything is sent when
// the URL is not one a key may go to (http::check_credential_target). The
// reply of any status (one outside 200 to 299 whose body broke off with what
// arrived of it), or the failure's text.
boost::asio::awaitable<Result<http::Response>> send_keyed(const Transport& transport, http::Request request);

// The failure of a reply outside 200 to 299: "401 Unauthorized: " and the
// body decoded as text.
std::string status_failure(const http::Response& response);

inline constexpr std::string_view kDecodingError = "error decoding response body";

// The body of a 2xx reply read as the reply record T; any other status is its
// status failure, and a body that does not read is kDecodingError.
template <class T>
Result<T> read_reply_of(const http::Response& response) {
  if (!response.ok()) return fail(status_failure(response));
  auto record = read_reply<T>(response.body);
  if (!record) return fail(std::string(kDecodingError));
  return record;
}

// Sends the request and reads its reply as T.
template <class T>
boost::asio::awaitable<Result<T>> exchange(const Transport& transport, http::Request request) {
  auto response = co_await send_keyed(transport, std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return read_reply_of<T>(*response);
}

// The text of the first content block of type "text" (exactly), empty when
// there is none or it has no text.
std::string find_text_content_block(const std::vector<AnthropicContent>& content);

// The text of the first part of the first candidate, empty when any of them
// is missing.
std::string first_candidate_text(const GeminiResponse& response);

// The one header "content-type: application/json".
std::vector<http::Header> json_content_type();

// Anthropic's headers: the key, the API version and the JSON content type.
std::vector<http::Header> anthropic_headers(std::string_view api_key);

}  // namespace dikto::llm
