/*
 * Finds speech in a 16 kHz recording by amplitude alone, scanning it in 20 ms frames of 320
 * samples. A frame is loud when more than 15 of its samples exceed the threshold in magnitude. The
 * first loud frame opens a segment at its first loud sample, and each later loud frame moves the
 * segment's last loud sample forward. Quiet time since that sample adds up, and once it reaches
 * the minimum silence the segment closes. A closed segment is kept only if it is long enough and
 * holds enough loud samples, and it is then extended by the tail.
 */
#include "audio/vad.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dikto::audio::vad {
namespace {

constexpr double kRate = 16000.0;
constexpr std::size_t kFrame = 320;           // 20 ms
constexpr std::size_t kLoudFrameMinimum = 15;  // a frame is loud with more loud samples than this

// Seconds to samples: truncated; negative and non-numbers give 0, too large
// saturates.
std::size_t to_samples(double secs) {
  const double v = secs * kRate;
  // The negated comparison also sends NaN to 0, because every comparison with NaN is false.
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

}  // namespace

VadParams params_for_preset(VADPreset preset) {
  switch (preset) {
    case VADPreset::Fast: return {0.8, 0.25, 0.3, 0.03f};
    case VADPreset::Accurate: return {2.5, 0.25, 0.3, 0.01f};
    case VADPreset::Balanced: break;
  }
  // Balanced, and any value the switch does not list, get these defaults.
  return {1.5, 0.25, 0.3, 0.02f};
}

std::vector<SpeechSegment> detect_speech_segments(const VadParams& params, std::span<const float> samples) {
  const std::size_t n = samples.size();
  const std::size_t min_silence = to_samples(params.min_silence_secs);
  // Capped at 800 samples (50 ms), so the default 0.25 s, which is 4000 samples, becomes 800.
  const std::size_t min_speech = std::min<std::size_t>(to_samples(params.min_speech_secs), 800);
  // The loud-sample count a segment needs: 800 gives 32, and a minimum speech of 0 still needs 1.
  const std::size_t min_loud = std::clamp<std::size_t>(min_speech, 1, 32);
  const std::size_t tail = to_samples(params.tail_secs);

  std::vector<SpeechSegment> segments;
  bool open = false;
  std::size_t start = 0, last_loud = 0, loud_total = 0, silence = 0;
  const auto close = [&] {
    // Inclusive span of the loud samples; for example start 100 and last_loud 899 give 800.
    const std::size_t span = last_loud + 1 - start;
    if (span >= min_speech && loud_total >= min_loud) {
      // The `tail > n` test keeps `last_loud + 1 + tail` from wrapping when the tail saturated;
      // either way the end is clipped to n.
      const std::size_t end = tail > n ? n : std::min(last_loud + 1 + tail, n);
      segments.push_back({start, end});
    }
    open = false;
    loud_total = 0;
    silence = 0;
  };

  for (std::size_t frame_start = 0; frame_start < n; frame_start += kFrame) {
    const std::size_t frame_end = std::min(frame_start + kFrame, n);
    std::size_t loud = 0, first = 0, last = 0;
    for (std::size_t i = frame_start; i < frame_end; ++i) {
      if (std::abs(samples[i]) > params.threshold) {
        if (loud == 0) first = i;
        last = i;
        ++loud;
      }
    }
    // At least 16 of the frame's at most 320 samples must be loud.
    if (loud > kLoudFrameMinimum) {
      if (!open) {
        open = true;
        start = first;
        loud_total = loud;
      } else {
        loud_total += loud;
      }
      last_loud = last;
      // The silence count restarts from the quiet part of this frame; for the frame 320..640 with
      // its last loud sample at 600, it is 39.
      silence = frame_end - (last_loud + 1);
    } else if (open) {
      // A frame with 15 or fewer loud samples counts whole as silence; the last frame may be
      // shorter than 320.
      silence += frame_end - frame_start;
      if (silence >= min_silence) close();
    }
  }
  // A segment still open at the end is judged without any silence requirement.
  if (open) close();
  return segments;
}

}  // namespace dikto::audio::vad
