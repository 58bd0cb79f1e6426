#pragma once
// How much voiced speech is in a 16 kHz recording? The recording is raised to
// 48 kHz in the 16-bit range and run through a per-frame voice detector in
// 10 ms frames; every frame after the first whose voice probability is at
// least 0.8 counts 10 ms.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace dikto::audio {

inline constexpr std::size_t kVoiceFrameSamples = 480;  // 10 ms at 48 kHz

// A per-frame voice detector with its own running state.
class VoiceProbability {
 public:
  virtual ~VoiceProbability() = default;
  // One frame of kVoiceFrameSamples samples at 48 kHz in the 16-bit range
  // (-32768..32767); returns the probability (0..1) that it holds voice.
  virtual float process_frame(std::span<const float> frame) = 0;
};

// A fresh detector, or null when none can be made.
using VoiceProbabilityFactory = std::function<std::unique_ptr<VoiceProbability>()>;

// The detector of WebRTC audio processing: 1.0 for a voiced frame, 0.0
// otherwise. Null when the library cannot be set up.
std::unique_ptr<VoiceProbability> make_webrtc_voice_probability();

// `detector`'s probability while the signal is periodic at a voice's pitch
// (60 to 500 Hz), 0.0 otherwise: loud steady noise, which an energy-based
// detector takes for voice, has no period. Null for a null detector.
std::unique_ptr<VoiceProbability> with_periodicity(std::unique_ptr<VoiceProbability> detector);

// Voiced milliseconds; absent for a rate other than 16000 Hz, or when no
// detector can be made. The detector is WebRTC's with the periodicity cue.
std::optional<std::uint32_t> measure_voiced_ms(std::span<const float> samples, std::uint32_t sample_rate);
std::optional<std::uint32_t> measure_voiced_ms(std::span<const float> samples, std::uint32_t sample_rate,
                                               const VoiceProbabilityFactory& make_detector);

}  // namespace dikto::audio
