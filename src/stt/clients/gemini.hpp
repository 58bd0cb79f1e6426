#pragma once
// Google Gemini: the Interactions endpoint with the configured transcription
// model first, then one generateContent request to a fixed model when that
// fails or gives no text. The prompt is not used.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "stt/clients/common.hpp"

namespace dikto::stt::gemini_stt {

class GeminiSttProvider final : public clients::KeyedClient {
 public:
  // The model defaults to "gemini-3.5-transcribe".
  static Result<GeminiSttProvider> create(std::string api_key, std::chrono::seconds timeout,
                                          std::optional<std::string> model);
  explicit GeminiSttProvider(clients::KeyedParts parts) : KeyedClient(std::move(parts)) {}

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;

 private:
  // The Interactions attempt: a text (maybe empty), or an error.
  SttResult<std::string> interactions(const std::string& key, const std::string& audio,
                                      std::optional<std::string_view> language) const;
};

// The transcript in the body of an Interactions reply.
std::optional<std::string> interaction_output_text(std::string_view body);
// Appends the texts found in a JSON value.
void collect_text(const nlohmann::json& value, std::vector<std::string>& out);

}  // namespace dikto::stt::gemini_stt
