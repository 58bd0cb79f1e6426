#pragma once
// The transcription driver: finds the speech in a recording, sends it to the
// provider once or as a series of windows (by the model's strategy), cleans
// every reply and joins them into one transcript.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/vad.hpp"
#include "core/async/cancellation.hpp"
#include "stt/catalog/catalog.hpp"
#include "stt/provider.hpp"

namespace dikto::stt {

using SttStrategy = catalog::Strategy;

struct DriverRequest {
  std::span<const float> samples;
  std::uint32_t sample_rate = 16000;
  audio::vad::VadParams vad;
  std::optional<std::string_view> language;
  std::optional<std::string_view> prompt;  // the vocabulary prompt
  SttStrategy strategy = SttStrategy::whisper_pack;
  float window_sec = 30.0F;              // longest window of the packed path
  std::uint64_t overlap_samples = 8000;  // between windows cut from one stretch of speech
  std::optional<CancellationToken> cancel;
};

// The whole recording's transcript; the error is "cancelled" or the
// provider's own error, unchanged.
SttResult<SttTranscript> transcribe_with_strategy(SttProvider& provider, const DriverRequest& request);

// Half-open sample ranges.
using SampleRange = std::pair<std::uint64_t, std::uint64_t>;

// Cuts each pack into windows of at most `window` samples; a pack longer than
// that gives windows that overlap by `overlap` samples.
std::vector<SampleRange> split_into_windows(std::span<const SampleRange> packs, std::uint64_t window,
                                            std::uint64_t overlap);

// The prompt of the next window: the last 20 words of the previous window's
// text, ", " and the vocabulary prompt, at most 800 characters (the front is
// cut); the prompt alone while there is no previous text.
std::optional<std::string> chain_prompt(std::optional<std::string_view> previous_text,
                                        std::optional<std::string_view> prompt);

}  // namespace dikto::stt
