/*
 * Cleans up a finished recording in place by running four passes in a fixed order, each clamping
 * its own setting to a fixed range. The gate and compressor follow the signal with an envelope
 * that rises at an attack rate and falls at a release rate. Normalisation runs last, so its target
 * peak holds after the gain changes made before it.
 */
#include "audio/filter.hpp"

#include <algorithm>
#include <cmath>

namespace dikto::audio {
namespace {

// Single precision throughout.
float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }
// One-pole coefficient for a time constant counted in samples, floored at one sample: 5 ms at 16
// kHz is 80 samples, giving about 0.0124.
float smoothing(float seconds, float rate) { return 1.0f - std::exp(-1.0f / std::max(seconds * rate, 1.0f)); }

void high_pass(std::span<float> s, float cutoff_hz, float rate) {
  const float fc = std::clamp(cutoff_hz, 20.0f, 500.0f);
  const float rc = 1.0f / (6.2831855f * fc);
  const float dt = 1.0f / rate;
  // RC high-pass coefficient: at 100 Hz and 16 kHz, alpha is about 0.962.
  const float alpha = rc / (rc + dt);
  // Starting x_prev at the first sample makes the first output 0 instead of a jump.
  float x_prev = s.front();
  float y_prev = 0.0f;
  for (float& x : s) {
    const float y = ((y_prev + x) - x_prev) * alpha;
    x_prev = x;
    y_prev = y;
    x = y;
  }
}

void noise_gate(std::span<float> s, float threshold_db, float rate) {
  const float thr = std::max(db_to_gain(std::clamp(threshold_db, -80.0f, 0.0f)), 0.000001f);
  const float a = smoothing(0.005f, rate);
  const float r = smoothing(0.05f, rate);
  float e = 0.0f;
  float g = 1.0f;
  for (float& x : s) {
    const float level = std::abs(x);
    e = e + (level - e) * (e < level ? a : r);
    // Below threshold the gain eases toward a floor of 0.08 instead of muting: an envelope at half
    // the threshold targets about 0.59.
    const float target = e < thr ? 0.08f + 0.92f * std::pow(e / thr, 0.85f) : 1.0f;
    g = g + (target - g) * a;
    x = x * g;
  }
}

void compressor(std::span<float> s, float ratio_in, float threshold_db, float rate) {
  const float ratio = std::clamp(ratio_in, 1.0f, 20.0f);
  const float thr = db_to_gain(std::clamp(threshold_db, -60.0f, 0.0f));
  const float a = smoothing(0.01f, rate);
  const float r = smoothing(0.1f, rate);
  float e = 0.0f;
  float g = 1.0f;
  for (float& x : s) {
    const float level = std::abs(x);
    e = e + (level - e) * (e < level ? a : r);
    // Above threshold the output level is thr + (e - thr) / ratio: with thr 0.1 (-20 dB), ratio 4
    // and e 0.5, the gain is 0.2 / 0.5 = 0.4.
    const float target = e > thr ? std::min(((e - thr) / ratio + thr) / std::max(e, 0.00000001f), 1.0f) : 1.0f;
    // Gain falls at the 10 ms attack rate and recovers at the 100 ms release rate.
    g = g + (target - g) * (target < g ? a : r);
    x = x * g;
  }
}

void normalize_peak(std::span<float> s, float target_db) {
  float peak = 0.0f;
  for (const float x : s)
    if (!std::isnan(x)) peak = std::max(peak, std::abs(x));
  // A take that is near silent is left as it is, not amplified.
  if (peak < 0.000000001f) return;
  const float t = std::clamp(db_to_gain(std::clamp(target_db, -24.0f, 0.0f)), 0.01f, 1.0f);
  const float k = t / peak;
  for (float& x : s) x = std::clamp(x * k, -1.0f, 1.0f);
}

}  // namespace

void apply_audio_filter(std::span<float> samples, const AudioFilterConfig& config, std::uint32_t sample_rate) {
  if (sample_rate == 0 || samples.empty() || !config.enabled || config.preset == AudioFilterPreset::Off) return;
  const auto rate = static_cast<float>(sample_rate);
  high_pass(samples, config.highpass_cutoff_hz, rate);
  noise_gate(samples, config.noise_gate_threshold_db, rate);
  compressor(samples, config.compressor_ratio, config.compressor_threshold_db, rate);
  normalize_peak(samples, config.normalize_target_db);
}

}  // namespace dikto::audio
