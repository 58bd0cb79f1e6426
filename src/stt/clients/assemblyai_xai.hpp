#pragma once
// AssemblyAI (its synchronous transcription endpoint, the prompt as key
// terms, recordings beyond the model's synchronous limit sent in parts) and
// xAI (its speech-to-text endpoint, with word timings).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "stt/clients/common.hpp"

namespace dikto::stt::assemblyai {

class AssemblyAiProvider final : public clients::KeyedClient {
 public:
  // The model defaults to "universal-3-5-pro".
  static Result<AssemblyAiProvider> create(std::string api_key, std::chrono::seconds timeout,
                                           std::optional<std::string> model);
  explicit AssemblyAiProvider(clients::KeyedParts parts) : KeyedClient(std::move(parts)) {}

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;

 private:
  struct Part {
    std::string text;
    std::optional<double> confidence;
  };
  SttResult<Part> send_part(std::span<const float> samples, std::uint32_t sample_rate,
                            const std::optional<std::string>& config) const;
};

// The most audio one request carries: the catalog's synchronous limit for the
// model (120 s when it has none, at least 1 s), and that many seconds of
// samples at this rate (a rate of 0 counts as 1).
struct SyncCap {
  float seconds = 120.0F;
  std::uint64_t samples = 1;
};
SyncCap sync_cap(std::string_view model, std::uint32_t sample_rate);
// The `config` field: key terms from the prompt and the language, or none.
std::optional<std::string> config_field(std::optional<std::string_view> prompt, std::optional<std::string_view> language);

}  // namespace dikto::stt::assemblyai

namespace dikto::stt::xai {

class XaiProvider final : public clients::KeyedClient {
 public:
  // The model defaults to "grok-voice-transcribe-2.0".
  static Result<XaiProvider> create(std::string api_key, std::chrono::seconds timeout, std::optional<std::string> model);
  explicit XaiProvider(clients::KeyedParts parts) : KeyedClient(std::move(parts)) {}

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
};

// The text fields of a request, in order: model, language, format.
std::vector<std::pair<std::string, std::string>> build_form(std::string_view model,
                                                            std::optional<std::string_view> language);

}  // namespace dikto::stt::xai
