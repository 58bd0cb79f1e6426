/*
 * Sends one completion request to a chat provider and turns the reply into trimmed text plus a
 * cut-off flag. complete_plain_text checks the key and model, then picks the OpenAI-compatible,
 * Anthropic or Gemini form by lower-cased provider id. Each form builds its provider's request
 * record, posts it as JSON through exchange and reads the first text answer. The helpers derive
 * the chat URL, decide whether OpenRouter's attribution headers go along, and decide whether an
 * Anthropic request may carry a temperature, using the stt catalog for temperature, reasoning
 * effort and omitted-temperature fragments.
 */
#include "llm/plain_text.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/http/endpoints.hpp"
#include "core/text.hpp"
#include "llm/exchange.hpp"
#include "stt/catalog/lookups.hpp"

namespace dikto::llm {
namespace {

// Used as the output-token cap in all three request forms.
constexpr std::uint32_t kTokenLimit = 4096;
// Gemini sends this value as its temperature. The OpenAI-compatible path passes it only as the
// switch that makes openai_compatible_chat include the catalog's temperature.
constexpr float kDefaultTemperature = 0.2F;

// Sent to OpenRouter as the calling application's web address.
constexpr std::string_view kMakerWebAddress = "https://cloud.dikto.io";

// Host and port of an origin ("https://openrouter.ai" gives "openrouter.ai").
std::string_view authority_of(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  if (scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
  return origin.substr(0, origin.find_first_of("/?#"));
}

// Fallback fragments, used only when the catalog has no anthropic provider or lists no fragments.
// Each is searched for as a substring of the lower-cased model id.
constexpr std::string_view kBuiltInOmitTemperature[] = {"claude-opus-4-7", "claude-opus-4-8", "claude-opus-5",
                                                        "claude-sonnet-5", "claude-fable-5",  "claude-mythos"};

}  // namespace

bool is_length_finish_reason(std::string_view reason) {
  // Trimming and lower-casing let "MAX_TOKENS" and " Length " match too.
  const std::string r = text::to_ascii_lower(text::trim(reason));
  return r == "length" || r == "max_tokens";
}

bool anthropic_model_omits_temperature(std::string_view model) {
  const std::string id = text::to_lower(model);
  const auto* provider = stt::catalog::find_provider("anthropic");
  if (provider == nullptr || provider->omit_temperature_id_substrings.empty()) {
    for (std::string_view fragment : kBuiltInOmitTemperature) {
      if (id.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  for (const auto& listed : provider->omit_temperature_id_substrings) {
    // Catalog fragments are lower-cased before matching. A fragment containing "sonnet-5" is
    // skipped entirely for an id containing "sonnet-4-5", and the loop moves on to the next
    // fragment.
    const std::string fragment = text::to_lower(listed);
    if (fragment.find("sonnet-5") != std::string::npos && id.find("sonnet-4-5") != std::string::npos) continue;
    if (id.find(fragment) != std::string::npos) return true;
  }
  return false;
}

bool wants_openrouter_headers(std::string_view provider, std::string_view base_url) {
  if (text::equals_ascii_ci(provider, "openrouter")) return true;
  // The host comes from the configured OpenRouter endpoint, so a base containing that host gets
  // the headers under any provider name; an empty host never matches.
  const std::string origin = http::endpoint(http::Service::OpenRouter);
  const std::string_view host = authority_of(origin);
  std::string_view base = text::trim(base_url);
  while (base.ends_with('/')) base.remove_suffix(1);
  return !host.empty() && base.find(host) != std::string_view::npos;
}

std::string chat_completions_url(std::string_view base_url) {
  std::string_view base = text::trim(base_url);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/chat/completions";
}

std::vector<http::Header> chat_headers(std::string_view bearer_key, bool openrouter) {
  // The key is sent untrimmed, and the Authorization header is always first.
  std::vector<http::Header> headers{{"Authorization", "Bearer " + std::string(bearer_key), true}};
  if (openrouter) {
    headers.push_back({"HTTP-Referer", std::string(kMakerWebAddress)});
    headers.push_back({"X-Title", "Dikto"});
  }
  return headers;
}

boost::asio::awaitable<Result<PlainTextCompletion>> openai_compatible_chat(
    Transport transport, std::string provider, std::string base_url, std::string api_key, std::string model,
    std::string system_prompt, std::string user_text, std::optional<OpenAIResponseFormat> response_format,
    std::optional<float> temperature, std::optional<std::uint32_t> max_completion_tokens) {
  // model is copied rather than moved because the temperature and reasoning-effort lookups still
  // read it.
  OpenAIChatRequest request{
      .model = model,
      .messages = {{"system", std::move(system_prompt)}, {"user", std::move(user_text)}},
      .response_format = std::move(response_format),
      .temperature = temperature ? std::optional<float>(stt::catalog::temperature(provider, model)) : std::nullopt,
      .max_completion_tokens = max_completion_tokens,
  };
  if (auto effort = stt::catalog::reasoning_effort(provider, model)) request.reasoning_effort = std::string(*effort);
  http::Request post = post_json(chat_completions_url(base_url), to_json(request),
                                 chat_headers(api_key, wants_openrouter_headers(provider, base_url)));
  auto reply = co_await exchange<OpenAICompletionResponse>(transport, std::move(post));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A reply with no choices counts as success, with empty text and truncated false.
  if (reply->choices.empty()) co_return PlainTextCompletion{};
  const OpenAIChoice& first = reply->choices.front();
  // Only the first choice is read, and a missing finish_reason counts as not truncated.
  co_return PlainTextCompletion{
      .text = std::string(text::trim(first.message.content)),
      .truncated = first.finish_reason && is_length_finish_reason(*first.finish_reason),
  };
}

boost::asio::awaitable<Result<PlainTextCompletion>> openai_compatible_plain_text(
    Transport transport, std::string provider, std::string api_key, std::string model, std::string system_prompt,
    std::string user_text) {
  const std::string id = text::to_lower(provider);
  // Any id other than openrouter or groq uses the OpenAI base. The provider is passed on as given,
  // so the catalog lookups and the OpenRouter header check see it.
  std::string base = id == "openrouter" ? openrouter_base() : id == "groq" ? groq_base() : openai_base();
  std::optional<OpenAIResponseFormat> no_format;
  co_return co_await openai_compatible_chat(std::move(transport), std::move(provider), std::move(base),
                                            std::move(api_key), std::move(model), std::move(system_prompt),
                                            std::move(user_text), std::move(no_format), kDefaultTemperature,
                                            kTokenLimit);
}

boost::asio::awaitable<Result<PlainTextCompletion>> anthropic_plain_text(Transport transport, std::string api_key,
                                                                         std::string model, std::string system_prompt,
                                                                         std::string user_text) {
  AnthropicRequest request{
      .model = model,
      .max_tokens = kTokenLimit,
      .system = std::move(system_prompt) +
                "\n\nReply with plain text only (the final dictation result). No JSON, no preamble.",
      .messages = {{"user", std::move(user_text)}},
  };
  // The field stays unset for models that must not carry a temperature; otherwise the catalog's
  // value for anthropic is sent.
  if (!anthropic_model_omits_temperature(model)) request.temperature = stt::catalog::temperature("anthropic", model);
  http::Request post = post_json(anthropic_base() + "/messages", to_json(request), anthropic_headers(api_key));
  auto reply = co_await exchange<AnthropicResponse>(transport, std::move(post));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return PlainTextCompletion{
      .text = std::string(text::trim(find_text_content_block(reply->content))),
      .truncated = reply->stop_reason && is_length_finish_reason(*reply->stop_reason),
  };
}

boost::asio::awaitable<Result<PlainTextCompletion>> gemini_plain_text(Transport transport, std::string api_key,
                                                                      std::string model, std::string system_prompt,
                                                                      std::string user_text) {
  // No separate system field is sent: the system prompt, a transcript label, the user text and a
  // closing instruction are joined into one part of one content.
  GeminiRequest request{
      .contents = {GeminiContent{.parts = {GeminiPart{std::move(system_prompt) + "\n\nTranscript to process:\n" +
                                                      std::move(user_text) +
                                                      "\n\nOutput only the final plain text result."}}}},
      .generation_config = {.response_mime_type = "text/plain",
                            .temperature = kDefaultTemperature,
                            .max_output_tokens = kTokenLimit},
  };
  http::Request post = post_json(gemini_generate_url(model, api_key), to_json(request), json_content_type());
  auto reply = co_await exchange<GeminiResponse>(transport, std::move(post));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  bool truncated = false;
  // The cut-off flag reads only the first candidate; a missing or empty candidate list leaves it
  // false.
  if (reply->candidates && !reply->candidates->empty()) {
    const auto& reason = reply->candidates->front().finish_reason;
    truncated = reason && is_length_finish_reason(*reason);
  }
  co_return PlainTextCompletion{.text = std::string(text::trim(first_candidate_text(*reply))), .truncated = truncated};
}

boost::asio::awaitable<Result<PlainTextCompletion>> complete_plain_text(Transport transport, std::string provider,
                                                                        std::string api_key, std::string model,
                                                                        std::string system_prompt,
                                                                        std::string user_text) {
  // This check runs before the provider id is examined, so an unknown provider with a blank key
  // reports the missing key instead.
  if (text::is_blank(api_key) || text::is_blank(model)) co_return fail("API key and model are required");
  const std::string id = text::to_lower(provider);
  if (id == "openai" || id == "groq" || id == "openrouter") {
    co_return co_await openai_compatible_plain_text(std::move(transport), std::move(provider), std::move(api_key),
                                                    std::move(model), std::move(system_prompt), std::move(user_text));
  }
  if (id == "anthropic") {
    co_return co_await anthropic_plain_text(std::move(transport), std::move(api_key), std::move(model),
                                            std::move(system_prompt), std::move(user_text));
  }
  if (id == "gemini") {
    co_return co_await gemini_plain_text(std::move(transport), std::move(api_key), std::move(model),
                                         std::move(system_prompt), std::move(user_text));
  }
  co_return fail("Unknown LLM provider: " + provider);
}

}  // namespace dikto::llm
