#pragma once
// Deepgram (the raw WAV body to its listen endpoint) and ElevenLabs (a
// multipart form to its speech-to-text endpoint). Neither uses the prompt.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "stt/clients/common.hpp"

namespace dikto::stt::deepgram {

class DeepgramProvider final : public clients::KeyedClient {
 public:
  // The model defaults to "nova-3".
  static Result<DeepgramProvider> create(std::string api_key, std::chrono::seconds timeout,
                                         std::optional<std::string> model);
  explicit DeepgramProvider(clients::KeyedParts parts) : KeyedClient(std::move(parts)) {}

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
};

// Percent-encoding for a query value: A-Z a-z 0-9 - . _ stay, every other
// byte is written "%XX".
std::string encode_query_value(std::string_view value);

}  // namespace dikto::stt::deepgram

namespace dikto::stt::elevenlabs {

class ElevenLabsProvider final : public clients::KeyedClient {
 public:
  // The model defaults to "scribe_v2".
  static Result<ElevenLabsProvider> create(std::string api_key, std::chrono::seconds timeout,
                                           std::optional<std::string> model);
  explicit ElevenLabsProvider(clients::KeyedParts parts) : KeyedClient(std::move(parts)) {}

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
};

}  // namespace dikto::stt::elevenlabs
