#pragma once
// Where is there speech? A cheap amplitude detector that cuts a 16 kHz
// recording into speech segments.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "config/settings_records.hpp"

namespace dikto::audio::vad {

struct VadParams {
  double min_silence_secs = 1.5;  // quiet after the last loud sample that closes a segment
  double min_speech_secs = 0.25;  // shortest span from first to last loud sample
  double tail_secs = 0.3;         // added after the last loud sample
  float threshold = 0.02f;        // a sample must be louder than this
};

using config::VADPreset;

VadParams params_for_preset(VADPreset preset);

// Half-open range of sample indices.
struct SpeechSegment {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const SpeechSegment&) const = default;
};

// Ordered, non-overlapping segments; the samples are taken to be at 16 kHz.
std::vector<SpeechSegment> detect_speech_segments(const VadParams& params, std::span<const float> samples);

}  // namespace dikto::audio::vad
