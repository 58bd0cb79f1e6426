#include "audio/voiced.hpp"

#include <array>
#include <limits>

#include "core/log.hpp"

namespace dikto::audio {

std::optional<std::uint32_t> measure_voiced_ms(std::span<const float> samples, std::uint32_t sample_rate) {
  return measure_voiced_ms(samples, sample_rate, [] { return with_periodicity(make_webrtc_voice_probability()); });
}

std::optional<std::uint32_t> measure_voiced_ms(std::span<const float> samples, std::uint32_t sample_rate,
                                               const VoiceProbabilityFactory& make_detector) {
  if (sample_rate != 16000) return std::nullopt;
  const std::size_t n = samples.size();
  const std::size_t frames = n * 3 / kVoiceFrameSamples;  // whole frames only
  if (frames == 0) return 0;
  auto detector = make_detector();
  if (!detector) {
    log::warn("dikto_voice::audio", "Voice detector unavailable; no voiced measure");
    return std::nullopt;
  }
  std::array<float, kVoiceFrameSamples> frame{};
  std::uint32_t voiced_ms = 0;
  std::size_t j = 0;  // index of the next 48 kHz sample
  for (std::size_t f = 0; f < frames; ++f) {
    for (float& out : frame) {
      // Output j lies at input position j / 3. Whole and fractional parts are
      // taken in integers: a float position loses its fraction (and can round
      // up past the last sample) once j passes 2^24, about six minutes in.
      const std::size_t i = j / 3;
      const float frac = static_cast<float>(j % 3) / 3.0f;
      const float a = samples[i];
      const float b = i + 1 < n ? samples[i + 1] : a;
      out = (a + (b - a) * frac) * 32768.0f;
      ++j;
    }
    const float probability = detector->process_frame(frame);
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (f > 0 && probability >= 0.8f) voiced_ms = voiced_ms > kMax - 10 ? kMax : voiced_ms + 10;
  }
  return voiced_ms;
}

}  // namespace dikto::audio
