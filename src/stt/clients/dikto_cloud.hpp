#pragma once
// Transcription by the maker's service: the raw WAV body with the stored
// cloud credential as a Bearer token. Neither prompt nor language is sent.

#include <chrono>
#include <string>
#include <string_view>

#include "core/http/http.hpp"
#include "core/result.hpp"
#include "stt/provider.hpp"

namespace dikto::stt::dikto_cloud {

inline constexpr std::string_view kQuotaMessage =
    "Dikto Cloud monthly speech-to-text quota reached. Resets next month.";

class DiktoCloudProvider final : public SttProvider {
 public:
  // The base URL is trimmed and loses its trailing "/".
  static Result<DiktoCloudProvider> create(std::string token, std::string_view base_url,
                                           std::chrono::seconds timeout);

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
  bool is_cloud() const override { return true; }
  std::string_view name() const override { return "Dikto Max (STT)"; }
  const std::string& base_url() const { return base_url_; }

 private:
  DiktoCloudProvider(std::string token, std::string base_url, http::Client client)
      : token_(std::move(token)), base_url_(std::move(base_url)), client_(std::move(client)) {}
  std::string token_;
  std::string base_url_;
  http::Client client_;
};

}  // namespace dikto::stt::dikto_cloud
