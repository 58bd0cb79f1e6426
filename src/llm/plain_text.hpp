#pragma once
// One-shot plain-text completions with the user's own key: a system prompt
// and a text go to OpenAI, Groq or OpenRouter (the OpenAI-compatible chat),
// Anthropic (messages) or Gemini (generateContent), and the answer comes back
// trimmed with its cut-off flag. One request per call, no retry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "llm/transport.hpp"
#include "llm/wire_records.hpp"

namespace dikto::llm {

// Key or model blank: "API key and model are required" (before the provider
// is looked at). The provider id is lower-cased (not trimmed) and must be
// openai, groq, openrouter, anthropic or gemini; any other gives
// "Unknown LLM provider: " and the id as given. The key and the model travel
// unchanged.
boost::asio::awaitable<Result<PlainTextCompletion>> complete_plain_text(Transport transport, std::string provider,
                                                                        std::string api_key, std::string model,
                                                                        std::string system_prompt,
                                                                        std::string user_text);

// The three request forms behind complete_plain_text.
boost::asio::awaitable<Result<PlainTextCompletion>> openai_compatible_plain_text(
    Transport transport, std::string provider, std::string api_key, std::string model, std::string system_prompt,
    std::string user_text);
boost::asio::awaitable<Result<PlainTextCompletion>> anthropic_plain_text(Transport transport, std::string api_key,
                                                                         std::string model, std::string system_prompt,
                                                                         std::string user_text);
boost::asio::awaitable<Result<PlainTextCompletion>> gemini_plain_text(Transport transport, std::string api_key,
                                                                      std::string model, std::string system_prompt,
                                                                      std::string user_text);

// One exchange with an OpenAI-compatible chat endpoint: POST
// {base_url trimmed, without trailing "/"}/chat/completions with the system
// and user messages. `temperature` is a switch: when present the request
// carries the catalog's temperature of the model (0.2 when it has none); the
// catalog's reasoning effort goes along when it names one. OpenRouter (by id,
// or a base on OpenRouter's host) gets its two attribution headers.
boost::asio::awaitable<Result<PlainTextCompletion>> openai_compatible_chat(
    Transport transport, std::string provider, std::string base_url, std::string api_key, std::string model,
    std::string system_prompt, std::string user_text, std::optional<OpenAIResponseFormat> response_format,
    std::optional<float> temperature, std::optional<std::uint32_t> max_completion_tokens);

// True for "length" and "max_tokens", trimmed and in any ASCII case.
bool is_length_finish_reason(std::string_view reason);

// True when an Anthropic request for this model must carry no temperature:
// the model contains one of the catalog's fragments for anthropic (a fragment
// holding "sonnet-5" does not count for a model holding "sonnet-4-5"), or of
// the built-in list when the catalog has none.
bool anthropic_model_omits_temperature(std::string_view model);

// The two headers OpenRouter asks of the applications that call it, for the
// provider openrouter (any case) or a base on OpenRouter's host.
bool wants_openrouter_headers(std::string_view provider, std::string_view base_url);

// The base without surrounding white space and trailing "/", then
// "/chat/completions".
std::string chat_completions_url(std::string_view base_url);

// The Authorization header and, when asked, OpenRouter's "HTTP-Referer" and
// "X-Title".
std::vector<http::Header> chat_headers(std::string_view bearer_key, bool openrouter);

}  // namespace dikto::llm
