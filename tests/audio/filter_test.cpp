/*
 * Runs apply_audio_filter on synthetic 16 kHz signals and checks its high-pass, noise gate,
 * compressor and peak normalisation from the outside. The helpers build a 300 Hz test take, pass a
 * copy through the filter and measure its peak. Most tests compare whole output vectors, so any
 * change in clamping or processing shows as unequal samples. Cases cover the bypass conditions,
 * clamping of out-of-range settings, the compressor at ratio 1, the high-pass step response, the
 * default normalisation target and the gate.
 */
#include "audio/filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace dikto::audio {
namespace {

// Speech-like test signal: a 300 Hz tone whose loudness swells, after a
// quiet lead-in.
std::vector<float> take(float loudness, std::size_t n = 16000) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Time always assumes 16 kHz, whatever rate is later passed to the filter.
    const float t = static_cast<float>(i) / 16000.0f;
    // The first 1600 samples (0.1 s at 16 kHz) sit at 0.001 of the loudness; after that the
    // envelope swings between 0.2 and 1.0, with |sin(3t)| peaking about every 1.05 s.
    const float envelope = i < 1600 ? 0.001f : 0.2f + 0.8f * std::abs(std::sin(3.0f * t));
    s[i] = loudness * envelope * std::sin(2.0f * std::numbers::pi_v<float> * 300.0f * t);
  }
  return s;
}

// Takes the signal by value so the caller's input stays intact for comparison; the rate defaults
// to 16 kHz to match take.
std::vector<float> filtered(std::vector<float> s, const AudioFilterConfig& c, std::uint32_t rate = 16000) {
  apply_audio_filter(s, c, rate);
  return s;
}

float peak(const std::vector<float>& s) {
  float p = 0;
  for (const float x : s) p = std::max(p, std::abs(x));
  return p;
}

TEST(AudioFilter, LeftUntouched) {
  const auto input = take(0.5f);
  AudioFilterConfig off = config::default_audio_filter_config();
  off.preset = AudioFilterPreset::Off;
  AudioFilterConfig disabled = config::default_audio_filter_config();
  disabled.enabled = false;
  disabled.preset = AudioFilterPreset::Moderate;
  // Either the Off preset or enabled=false bypasses the chain; the disabled config sets Moderate
  // to show the flag wins over a running preset.
  EXPECT_EQ(filtered(input, off), input);
  EXPECT_EQ(filtered(input, disabled), input);
  // A sample rate of 0 is expected to leave the signal untouched even with the default chain on.
  EXPECT_EQ(filtered(input, config::default_audio_filter_config(), 0), input);
  EXPECT_TRUE(filtered({}, config::default_audio_filter_config()).empty());
  // Digital silence: the gate closes, the peak stays under 1e-9 and nothing
  // is normalised.
  EXPECT_EQ(filtered(std::vector<float>(8000, 0.0f), config::default_audio_filter_config()), std::vector<float>(8000, 0.0f));
}

TEST(AudioFilter, PresetOnlyDecidesWhetherTheChainRuns) {
  const auto input = take(0.3f);
  AudioFilterConfig numbers = config::default_audio_filter_config();
  numbers.highpass_cutoff_hz = 120;
  numbers.compressor_ratio = 5;
  const auto expected = filtered(input, numbers);
  // Light, Moderate and Custom all match the output of the same numbers under the default preset,
  // so the stage parameters come from the config fields alone.
  for (const auto preset : {AudioFilterPreset::Light, AudioFilterPreset::Moderate, AudioFilterPreset::Custom}) {
    auto c = numbers;
    c.preset = preset;
    EXPECT_EQ(filtered(input, c), expected);
  }
}

TEST(AudioFilter, OutOfRangeSettingsAreClamped) {
  struct Case {
    const char* name;
    std::function<void(AudioFilterConfig&)> out_of_range;
    std::function<void(AudioFilterConfig&)> limit;
  };
  // Each row pairs a value past a limit with the limit itself; equal outputs show clamping, e.g. a
  // 10 Hz cutoff acts exactly like 20 Hz. Implied ranges: cutoff 20-500 Hz, gate -80 to 0 dB,
  // ratio 1-20, compressor threshold at least -60 dB, target -24 to 0 dB.
  const Case cases[] = {
      {"cutoff 10 Hz is 20", [](auto& c) { c.highpass_cutoff_hz = 10; }, [](auto& c) { c.highpass_cutoff_hz = 20; }},
      {"cutoff 1000 Hz is 500", [](auto& c) { c.highpass_cutoff_hz = 1000; }, [](auto& c) { c.highpass_cutoff_hz = 500; }},
      {"gate -100 dB is -80", [](auto& c) { c.noise_gate_threshold_db = -100; }, [](auto& c) { c.noise_gate_threshold_db = -80; }},
      {"gate +6 dB is 0", [](auto& c) { c.noise_gate_threshold_db = 6; }, [](auto& c) { c.noise_gate_threshold_db = 0; }},
      {"ratio 0.5 is 1", [](auto& c) { c.compressor_ratio = 0.5f; }, [](auto& c) { c.compressor_ratio = 1; }},
      {"ratio 50 is 20", [](auto& c) { c.compressor_ratio = 50; }, [](auto& c) { c.compressor_ratio = 20; }},
      {"compressor -70 dB is -60", [](auto& c) { c.compressor_threshold_db = -70; }, [](auto& c) { c.compressor_threshold_db = -60; }},
      {"target +3 dB is 0", [](auto& c) { c.normalize_target_db = 3; }, [](auto& c) { c.normalize_target_db = 0; }},
      {"target -40 dB is -24", [](auto& c) { c.normalize_target_db = -40; }, [](auto& c) { c.normalize_target_db = -24; }},
  };
  const auto input = take(0.4f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFilterConfig a = config::default_audio_filter_config(), b = a;
    c.out_of_range(a);
    c.limit(b);
    EXPECT_EQ(filtered(input, a), filtered(input, b));
  }
  AudioFilterConfig full = config::default_audio_filter_config();
  full.normalize_target_db = 3;
  // +3 dB clamps to 0 dB, so the peak lands exactly on full scale, 1.0.
  EXPECT_FLOAT_EQ(peak(filtered(input, full)), 1.0f);
}

TEST(AudioFilter, RatioOneLeavesTheCompressorOut) {
  // With ratio 1 the compressor's target is 1 for every envelope: the same
  // output as a compressor threshold no signal reaches.
  const auto input = take(0.9f);
  AudioFilterConfig ratio_one = config::default_audio_filter_config();
  ratio_one.compressor_ratio = 1;
  AudioFilterConfig unreachable = config::default_audio_filter_config();
  unreachable.compressor_threshold_db = 0;
  const auto a = filtered(input, ratio_one);
  const auto b = filtered(input, unreachable);
  // Per-sample tolerance of 1e-6, printing the index that differs.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6) << i;
}

TEST(AudioFilter, HighPassStartsAtZeroAndRemovesSteadyOffsets) {
  AudioFilterConfig c = config::default_audio_filter_config();
  // Lowest gate threshold, so the gate is as loose as its range allows while the high-pass
  // response is examined.
  c.noise_gate_threshold_db = -80;
  std::vector<float> step(16000, 0.5f);
  step[0] = 0.0f;  // a jump to a constant level
  const auto out = filtered(step, c);
  // A zero first input gives exactly zero output, so the filter state starts at zero.
  EXPECT_EQ(out[0], 0.0f);
  // The jump to 0.5 passes through as a large transient.
  EXPECT_GT(std::abs(out[1]), 0.1f);
  EXPECT_LT(std::abs(out.back()), 1e-6f);  // the offset has decayed
}

TEST(AudioFilter, DefaultsBringEveryTakeToMinus6Db) {
  for (const float loudness : {0.001f, 0.05f, 0.5f, 1.0f, 4.0f}) {
    SCOPED_TRACE(loudness);
    // From 0.001 up to 4.0, well above full scale, the default chain is expected to bring the peak
    // to -6 dBFS, 10^(-6/20) ≈ 0.501.
    EXPECT_NEAR(peak(filtered(take(loudness), config::default_audio_filter_config())), std::pow(10.0f, -6.0f / 20.0f), 1e-5);
  }
}

TEST(AudioFilter, GateQuietensNoiseBetweenWords) {
  // Room noise well under the gate threshold loses most of its level; speech
  // above it keeps its shape (measured before normalisation by comparing
  // the ratio of the two parts).
  std::vector<float> s(32000);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const float t = static_cast<float>(i) / 16000.0f;
    // The first second is a 440 Hz tone at 0.001, the second at 0.3.
    s[i] = (i < 16000 ? 0.001f : 0.3f) * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * t);
  }
  const auto out = filtered(s, config::default_audio_filter_config());
  const float quiet = peak(std::vector<float>(out.begin() + 8000, out.begin() + 16000));
  const float loud = peak(std::vector<float>(out.begin() + 24000, out.end()));
  // The input ratio is 0.001/0.3 ≈ 0.0033; the output ratio must be under half of that, i.e. the
  // noise lost more than half its level relative to the speech.
  EXPECT_LT(quiet / loud, 0.001f / 0.3f * 0.5f);
}

}  // namespace
}  // namespace dikto::audio
