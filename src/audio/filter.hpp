#pragma once
// The microphone filter chain run on a finished recording: a first-order
// high-pass, a soft noise gate, a downward compressor and peak normalisation.

#include <cstdint>
#include <span>

#include "config/settings_records.hpp"

namespace dikto::audio {

// The `audio_filter` settings the chain reads.
using config::AudioFilterConfig;
using config::AudioFilterPreset;

// Rewrites the samples in place; does nothing for a rate of 0, an empty
// recording, a disabled filter or the preset Off.
void apply_audio_filter(std::span<float> samples, const AudioFilterConfig& config, std::uint32_t sample_rate);

}  // namespace dikto::audio
