#pragma once
// Whether a speech provider accepts an API key: one cheap, authenticated,
// read-only request judged by its status alone. Also the readers of the
// Deepgram and ElevenLabs model lists.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::stt {

// True: the provider answered 2xx. False: the id is not one of groq, openai,
// gemini, xai, deepgram, assemblyai and elevenlabs (compared exactly), and
// nothing was sent. The error: the request failed ("API returned 401
// Unauthorized", a transport failure, the time-out).
boost::asio::awaitable<Result<bool>> validate_api_key(async::Runtime& runtime, std::string provider_id,
                                                      std::string api_key,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct DeepgramSttModel {
  std::string name;
  std::string canonical_name;
  std::optional<bool> batch;  // null reads as unset
};
struct DeepgramModelsResponse {
  std::vector<DeepgramSttModel> stt;
};
struct ElevenLabsListedModel {
  std::string model_id;
};

// The body of Deepgram's GET /v1/models.
Result<DeepgramModelsResponse> parse_deepgram_models(std::string_view body);
// The body of ElevenLabs' GET /v1/models: a JSON array.
Result<std::vector<ElevenLabsListedModel>> parse_elevenlabs_models(std::string_view body);
// The ids of Deepgram's batch speech models: canonical name, else name, trimmed.
std::vector<std::string> deepgram_stt_model_ids(const DeepgramModelsResponse& response);

}  // namespace dikto::stt
