/*
 * Asks the chosen provider for a JSON object and returns its text, with the lowercased provider id
 * deciding the request shape. OpenAI-compatible providers go through openai_compatible_chat with
 * the json_object format. Anthropic and Gemini get requests built here, sent through exchange, and
 * their text is picked out of the reply. Errors from any step pass through unchanged, and
 * test_llm_connection is a fixed call down the same path.
 */
#include "llm/structured.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/text.hpp"
#include "llm/exchange.hpp"
#include "llm/plain_text.hpp"

namespace dikto::llm {

boost::asio::awaitable<Result<std::string>> generate_structured_json(Transport transport, std::string provider,
                                                                     std::string api_key, std::string model,
                                                                     std::string system_prompt,
                                                                     std::string user_text) {
  if (text::is_blank(api_key) || text::is_blank(model)) co_return fail("API key and model are required");
  const std::string id = text::to_lower(provider);
  if (id == "openai" || id == "groq" || id == "openrouter") {
    std::string base = id == "openrouter" ? openrouter_base() : id == "groq" ? groq_base() : openai_base();
    std::optional<OpenAIResponseFormat> format = OpenAIResponseFormat{"json_object"};
    auto answer = co_await openai_compatible_chat(std::move(transport), std::move(provider), std::move(base),
                                                  std::move(api_key), std::move(model), std::move(system_prompt),
                                                  std::move(user_text), std::move(format), std::nullopt, std::nullopt);
    // The error is rewrapped because the result type changes from PlainTextCompletion to a string;
    // the truncated flag is dropped.
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(answer->text);
  }
  if (id == "anthropic") {
    // Anthropic takes a separate system field, so the JSON instruction is appended to the system
    // prompt; max_tokens is fixed at 4096.
    const AnthropicRequest request{
        .model = std::move(model),
        .max_tokens = 4096,
        .system = std::move(system_prompt) + "\n\nRespond with ONLY a valid JSON object, no markdown or explanation.",
        .messages = {{"user", std::move(user_text)}},
    };
    http::Request post = post_json(anthropic_base() + "/messages", to_json(request), anthropic_headers(api_key));
    auto reply = co_await exchange<AnthropicResponse>(transport, std::move(post));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // Only the text of the block found by find_text_content_block is used, trimmed.
    co_return std::string(text::trim(find_text_content_block(reply->content)));
  }
  if (id == "gemini") {
    // This request has no system field, so Gemini gets a single part that joins the system prompt,
    // the user text and the JSON instruction.
    const GeminiRequest request{
        .contents = {GeminiContent{.parts = {GeminiPart{std::move(system_prompt) + "\n\nUser input:\n" +
                                                        std::move(user_text) +
                                                        "\n\nRespond with ONLY a valid JSON object."}}}},
        .generation_config = {.response_mime_type = "application/json"},
    };
    // The model and key go into the URL built by gemini_generate_url; the headers carry only the
    // content type.
    http::Request post = post_json(gemini_generate_url(model, api_key), to_json(request), json_content_type());
    auto reply = co_await exchange<GeminiResponse>(transport, std::move(post));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return std::string(text::trim(first_candidate_text(*reply)));
  }
  // The provider appears here as given, not lowercased.
  co_return fail("Unknown LLM provider: " + provider);
}

boost::asio::awaitable<Result<std::string>> test_llm_connection(Transport transport, std::string provider,
                                                                std::string api_key, std::string model) {
  std::string system_prompt(kTestSystemPrompt);
  std::string user_text = "test";
  co_return co_await generate_structured_json(std::move(transport), std::move(provider), std::move(api_key),
                                              std::move(model), std::move(system_prompt), std::move(user_text));
}

}  // namespace dikto::llm
