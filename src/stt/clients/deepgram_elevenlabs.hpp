#pragma once
// Deepgram (the raw WAV body to its listen endpoint) and ElevenLabs (a
// multipart form to its speech-to-text endpoint). Neither uses the prompt.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http.hpp"
#include "core/result.hpp"
#include "stt/provider.hpp"

namespace dikto::stt::deepgram {

class DeepgramProvider final : public SttProvider {
 public:
  // The model defaults to "nova-3".
  static Result<DeepgramProvider> create(std::string api_key, std::chrono::seconds timeout,
                                         std::optional<std::string> model);

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
  bool is_cloud() const override { return true; }
  std::string_view name() const override { return name_; }

 private:
  DeepgramProvider(std::string api_key, std::string model, http::Client client)
      : api_key_(std::move(api_key)), model_(std::move(model)), name_("Deepgram (" + model_ + ")"),
        client_(std::move(client)) {}
  std::string api_key_;
  std::string model_;
  std::string name_;
  http::Client client_;
};

// Percent-encoding for a query value: A-Z a-z 0-9 - . _ stay, every other
// byte is written "%XX".
std::string encode_query_value(std::string_view value);

}  // namespace dikto::stt::deepgram

namespace dikto::stt::elevenlabs {

class ElevenLabsProvider final : public SttProvider {
 public:
  // The model defaults to "scribe_v2".
  static Result<ElevenLabsProvider> create(std::string api_key, std::chrono::seconds timeout,
                                           std::optional<std::string> model);

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
  bool is_cloud() const override { return true; }
  std::string_view name() const override { return name_; }

 private:
  ElevenLabsProvider(std::string api_key, std::string model, http::Client client)
      : api_key_(std::move(api_key)), model_(std::move(model)), name_("ElevenLabs (" + model_ + ")"),
        client_(std::move(client)) {}
  std::string api_key_;
  std::string model_;
  std::string name_;
  http::Client client_;
};

}  // namespace dikto::stt::elevenlabs
