#pragma once
// A JSON object asked of a language model, and the test of a provider, key
// and model. The answer is handed back as text, trimmed; nothing here checks
// that it is JSON.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "llm/transport.hpp"

namespace dikto::llm {

// OpenAI, Groq and OpenRouter get the JSON-object response format (no
// temperature, no token limit); Anthropic and Gemini an instruction in the
// prompt (and Gemini the JSON mime type). Checks and failures as
// complete_plain_text; a cut-off answer comes back as it is.
boost::asio::awaitable<Result<std::string>> generate_structured_json(Transport transport, std::string provider,
                                                                     std::string api_key, std::string model,
                                                                     std::string system_prompt,
                                                                     std::string user_text);

// generate_structured_json with the test prompt and the user text "test": a
// success means the provider answered.
boost::asio::awaitable<Result<std::string>> test_llm_connection(Transport transport, std::string provider,
                                                                std::string api_key, std::string model);

inline constexpr std::string_view kTestSystemPrompt = R"(You are a test bot. Reply with {"status": "ok"} in JSON.)";

}  // namespace dikto::llm
