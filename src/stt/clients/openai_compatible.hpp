#pragma once
// The two clients of the OpenAI-style transcription protocol: Groq and
// OpenAI. One multipart POST per request; the reply is read by
// parse_verbose_whisper.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http.hpp"
#include "core/result.hpp"
#include "stt/provider.hpp"

namespace dikto::stt::groq {

class GroqProvider final : public SttProvider {
 public:
  // The model defaults to "whisper-large-v3-turbo".
  static Result<GroqProvider> create(std::string api_key, std::chrono::seconds timeout,
                                     std::optional<std::string> model, bool word_timestamps);

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
  bool is_cloud() const override { return true; }
  // Always "Groq (whisper-large-v3-turbo)", whatever the model.
  std::string_view name() const override { return "Groq (whisper-large-v3-turbo)"; }
  const std::string& model() const { return model_; }

 private:
  GroqProvider(std::string api_key, std::string model, http::Client client, bool word_timestamps)
      : api_key_(std::move(api_key)), model_(std::move(model)), client_(std::move(client)),
        word_timestamps_(word_timestamps) {}
  std::string api_key_;
  std::string model_;
  http::Client client_;
  bool word_timestamps_;
};

}  // namespace dikto::stt::groq

namespace dikto::stt::openai {

class OpenAiProvider final : public SttProvider {
 public:
  // The model defaults to "gpt-transcribe".
  static Result<OpenAiProvider> create(std::string api_key, std::chrono::seconds timeout,
                                       std::optional<std::string> model);

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
  bool is_cloud() const override { return true; }
  std::string_view name() const override { return name_; }
  const std::string& model() const { return model_; }

 private:
  OpenAiProvider(std::string api_key, std::string model, http::Client client)
      : api_key_(std::move(api_key)), model_(std::move(model)), name_("OpenAI (" + model_ + ")"),
        client_(std::move(client)) {}
  std::string api_key_;
  std::string model_;
  std::string name_;
  http::Client client_;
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
