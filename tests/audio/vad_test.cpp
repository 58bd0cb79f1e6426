/*
 * Checks detect_speech_segments against a table of built recordings, and params_for_preset against
 * its three presets. Recordings are runs of constant values, frames with a set number of loud
 * samples, and concatenations of these; each expected segment is a start and end sample index. The
 * numbers are consistent with 16000 samples a second, 320-sample frames and a 0.3 s tail of 4800
 * samples.
 */
#include "audio/vad.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace dikto::audio::vad {
namespace {

// A recording assembled from (length, value) runs; negative values check that
// loudness is taken by magnitude.
std::vector<float> runs(std::initializer_list<std::pair<std::size_t, float>> parts) {
  std::vector<float> s;
  for (const auto& [n, v] : parts) s.insert(s.end(), n, v);
  return s;
}

// Frames of 320 samples with `loud` samples of 0.5 each.
std::vector<float> sparse_frames(std::size_t frames, std::size_t loud) {
  // Loud samples sit 7 apart, so even 16 of them (the last at offset 105) stay inside their
  // 320-sample frame.
  std::vector<float> s(frames * 320, 0.0f);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t k = 0; k < loud; ++k) s[f * 320 + k * 7] = 0.5f;
  return s;
}

std::vector<float> concat(std::vector<std::vector<float>> parts) {
  std::vector<float> s;
  for (auto& p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}

TEST(SpeechSegments, Table) {
  const VadParams fast = params_for_preset(VADPreset::Fast);
  const VadParams balanced = params_for_preset(VADPreset::Balanced);
  // Two 3200-sample bursts, each followed by 16000 silent samples; the second is negative so
  // loudness must be taken by magnitude.
  const auto two_bursts = runs({{3200, 0.5f}, {16000, 0.0f}, {3200, -0.5f}, {16000, 0.0f}});
  struct Case {
    const char* name;
    VadParams params;
    std::vector<float> samples;
    std::vector<SpeechSegment> expected;
  };
  VadParams no_tail = balanced;
  no_tail.tail_secs = -1;
  VadParams nan_speech = balanced;  // not a number: no minimum span, one loud sample suffices
  nan_speech.min_speech_secs = std::nan("");
  // Worked example: the first burst ends at 3200, plus the 4800-sample tail gives 8000; the second
  // starts at 19200 and ends at 22400 + 4800 = 27200. Fast's 0.8 s silence (12800 samples) is
  // shorter than the 16000-sample gap, so the bursts split; Balanced's 1.5 s (24000) is longer, so
  // they merge. The NaN case ends at 640 + 20 + 4800 = 5460.
  const Case cases[] = {
      {"empty", balanced, {}, {}},
      {"silence", balanced, std::vector<float>(32000, 0.0f), {}},
      {"20 loud samples in one frame", balanced, runs({{1000, 0.0f}, {20, 0.9f}, {8000, 0.0f}}), {}},
      {"one loud frame: span below 800", balanced, runs({{640, 0.0f}, {320, 0.9f}, {8000, 0.0f}}), {}},
      {"two bursts 1 s apart, fast", fast, two_bursts, {{0, 8000}, {19200, 27200}}},
      {"two bursts 1 s apart, balanced", balanced, two_bursts, {{0, 27200}}},
      {"end clipped to the recording", balanced, runs({{100, 0.0f}, {3200, 0.5f}, {1000, 0.0f}}), {{100, 4300}}},
      {"equal to the threshold is not loud", balanced, runs({{6400, 0.02f}}), {}},
      {"just above the threshold is loud", balanced, runs({{6400, 0.0201f}}), {{0, 6400}}},
      {"15 loud samples a frame are quiet", fast,
       concat({runs({{3200, 0.5f}}), sparse_frames(50, 15), runs({{3200, 0.5f}, {16000, 0.0f}})}),
       {{0, 8000}, {19200, 27200}}},
      {"16 loud samples a frame keep it open", fast,
       concat({runs({{3200, 0.5f}}), sparse_frames(50, 16), runs({{3200, 0.5f}, {16000, 0.0f}})}), {{0, 27200}}},
      {"negative tail is none", no_tail, runs({{3200, 0.5f}, {3200, 0.0f}}), {{0, 3200}}},
      {"start at the first loud sample", balanced, runs({{330, 0.0f}, {3000, 0.5f}}), {{330, 3330}}},
      {"minimum span not a number", nan_speech, runs({{640, 0.0f}, {20, 0.9f}, {8000, 0.0f}}), {{640, 5460}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_speech_segments(c.params, c.samples), c.expected);
  }
}

TEST(SpeechSegments, Presets) {
  struct Case {
    VADPreset preset;
    float threshold;
    double silence;
  };
  // The presets differ only in threshold and minimum silence; all share a 0.25 s minimum speech
  // span and a 0.3 s tail, compared exactly.
  for (const Case c : {Case{VADPreset::Fast, 0.03f, 0.8}, Case{VADPreset::Balanced, 0.02f, 1.5},
                       Case{VADPreset::Accurate, 0.01f, 2.5}}) {
    const VadParams p = params_for_preset(c.preset);
    EXPECT_EQ(p.threshold, c.threshold);
    EXPECT_EQ(p.min_silence_secs, c.silence);
    EXPECT_EQ(p.min_speech_secs, 0.25);
    EXPECT_EQ(p.tail_secs, 0.3);
  }
}

}  // namespace
}  // namespace dikto::audio::vad
