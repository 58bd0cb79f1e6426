#pragma once
// The microphone filter chain run on a finished recording: a first-order
// high-pass, a soft noise gate, a downward compressor and peak normalisation.

#include <cstdint>
#include <span>

namespace dikto::audio {

enum class AudioFilterPreset : std::uint8_t { Off, Light, Moderate, Custom };

// The `audio_filter` settings the chain reads (the settings record holds the
// same fields under the same names).
struct AudioFilterConfig {
  bool enabled = true;
  AudioFilterPreset preset = AudioFilterPreset::Light;
  float highpass_cutoff_hz = 80.0f;
  float noise_gate_threshold_db = -45.0f;
  float compressor_ratio = 3.0f;
  float compressor_threshold_db = -18.0f;
  float normalize_target_db = -6.0f;
};

// Rewrites the samples in place; does nothing for a rate of 0, an empty
// recording, a disabled filter or the preset Off.
void apply_audio_filter(std::span<float> samples, const AudioFilterConfig& config, std::uint32_t sample_rate);

}  // namespace dikto::audio
