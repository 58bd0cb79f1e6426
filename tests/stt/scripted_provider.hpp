#pragma once
// A speech provider that answers from a script and records every request.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "stt/provider.hpp"

namespace dikto::stt::testing {

struct ProviderCall {
  std::vector<float> samples;
  const float* data = nullptr;  // where the slice lay, to tell its offset in the recording
  std::uint32_t sample_rate = 0;
  std::optional<std::string> prompt;
  std::optional<std::string> language;
};

class ScriptedProvider : public SttProvider {
 public:
  std::deque<SttResult<SttTranscript>> replies;  // in turn; an empty script answers an empty transcript
  std::function<void(std::size_t call)> on_call;  // runs before the reply of each call
  std::vector<ProviderCall> calls;

  void reply(std::string text, float confidence = 0.9F, std::string language = "", std::vector<TimedWord> words = {}) {
    SttTranscript t;
    t.text = std::move(text);
    t.confidence = confidence;
    t.language = std::move(language);
    t.words = std::move(words);
    replies.emplace_back(std::move(t));
  }
  void fail_with(SttError error) { replies.emplace_back(std::unexpected(SttFailure::from(std::move(error)))); }

  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override {
    calls.push_back({{samples.begin(), samples.end()}, samples.data(), sample_rate,
                     prompt ? std::optional<std::string>(*prompt) : std::nullopt,
                     language ? std::optional<std::string>(*language) : std::nullopt});
    if (on_call) on_call(calls.size() - 1);
    if (replies.empty()) return SttTranscript{};
    auto r = std::move(replies.front());
    replies.pop_front();
    return r;
  }
  bool is_cloud() const override { return true; }
  std::string_view name() const override { return "Scripted"; }
};

}  // namespace dikto::stt::testing
