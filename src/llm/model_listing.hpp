#pragma once
// The models a provider's key can reach, filtered to those that fit: the
// language models (openai, groq, openrouter, anthropic, gemini) and the
// speech-to-text models (openai, groq, gemini, deepgram, elevenlabs, xai,
// assemblyai). Each listing builds its own client (30 s per request, no
// User-Agent), asks the provider afresh and keeps nothing.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "llm/transport.hpp"
#include "llm/wire_records.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::llm {

using ModelIds = std::vector<std::string>;

// Blank key: "API key is required" (nothing sent). Unknown provider (after
// lower-casing): "Unknown LLM provider: " or "STT model listing not supported
// for provider: " and the id as given. The ids come sorted by bytes; the
// speech listing holds each id once.
boost::asio::awaitable<Result<ModelIds>> list_llm_models(async::Runtime& runtime, std::string provider,
                                                         std::string api_key);
boost::asio::awaitable<Result<ModelIds>> list_stt_models(async::Runtime& runtime, std::string provider,
                                                         std::string api_key);

// The fetches, in reply order, unsorted. The paged ones (Anthropic by cursor,
// Gemini by page token) stop when the provider says there is no more, at a
// cursor or token this call has already used, or after the 100th page; a
// failed page fails the whole fetch.
boost::asio::awaitable<Result<ModelIds>> fetch_openai_compatible_models(Transport transport, std::string base_url,
                                                                        std::string api_key);
boost::asio::awaitable<Result<ModelIds>> fetch_openrouter_models(Transport transport, std::string api_key);
boost::asio::awaitable<Result<ModelIds>> fetch_anthropic_models(Transport transport, std::string api_key);
using GeminiModelFilter = bool (*)(const GeminiModel& model);
boost::asio::awaitable<Result<ModelIds>> fetch_gemini_models(Transport transport, std::string api_key,
                                                             GeminiModelFilter keep);
boost::asio::awaitable<Result<ModelIds>> fetch_gemini_chat_models(Transport transport, std::string api_key);
boost::asio::awaitable<Result<ModelIds>> fetch_gemini_stt_models(Transport transport, std::string api_key);
boost::asio::awaitable<Result<ModelIds>> fetch_deepgram_models(Transport transport, std::string api_key);
boost::asio::awaitable<Result<ModelIds>> fetch_elevenlabs_models(Transport transport, std::string api_key);
boost::asio::awaitable<Result<ModelIds>> fetch_xai_models(Transport transport, std::string api_key);

// The filters: markers are searched anywhere in the lower-cased id.
bool is_transcription_model_id(std::string_view id);  // "whisper", "transcribe"
bool is_realtime_model_id(std::string_view id);       // "realtime", "live"
bool keep_openai_stt_model(std::string_view id);
bool keep_groq_stt_model(std::string_view id);
bool keep_transcribe_model(std::string_view id);
bool keep_elevenlabs_stt_model(std::string_view id);
bool keep_chat_model(std::string_view id);
bool keep_gemini_stt_model(const GeminiModel& model);
bool keep_gemini_chat_model(const GeminiModel& model);

// Pages asked of a paged listing at most.
inline constexpr int kMaxListingPages = 100;

}  // namespace dikto::llm
