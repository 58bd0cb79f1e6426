#pragma once
// The two clients of the OpenAI-style transcription protocol: Groq and
// OpenAI. One multipart POST per request; the reply is read by
// parse_verbose_whisper.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "stt/clients/common.hpp"

namespace dikto::stt::groq {

class GroqProvider final : public clients::KeyedClient {
 public:
  // The model defaults to "whisper-large-v3-turbo".
  static Result<GroqProvider> create(std::string api_key, std::chrono::seconds timeout,
                                     std::optional<std::string> model, bool word_timestamps);
  GroqProvider(clients::KeyedParts parts, bool word_timestamps)
      : KeyedClient(std::move(parts)), word_timestamps_(word_timestamps) {}

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
  // Always "Groq (whisper-large-v3-turbo)", whatever the model.
  std::string_view name() const override { return "Groq (whisper-large-v3-turbo)"; }

 private:
  bool word_timestamps_;
};

}  // namespace dikto::stt::groq

namespace dikto::stt::openai {

class OpenAiProvider final : public clients::KeyedClient {
 public:
  // The model defaults to "gpt-transcribe".
  static Result<OpenAiProvider> create(std::string api_key, std::chrono::seconds timeout,
                                       std::optional<std::string> model);
  explicit OpenAiProvider(clients::KeyedParts parts) : KeyedClient(std::move(parts)) {}

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
};

// The request asks for the plain "json" reply (else "verbose_json").
bool uses_plain_json(std::string_view model);
// "language" or "languages[]".
std::string language_field_name(std::string_view model);

struct ApiError {
  std::optional<std::string> type;
  std::optional<std::string> code;
  std::optional<std::string> param;
};
// The `error` object of a refused request's body, when there is one.
ApiError parse_api_error(std::string_view body);

}  // namespace dikto::stt::openai
