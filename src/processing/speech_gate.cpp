/*
 * Measures voiced speech on the raw samples, filters them in place, then compares the peaks before
 * and after filtering. Measuring must come before the filter so the voiced count reflects
 * unfiltered audio. Example gain: a raw peak of 0.25 gives about -12.0 dBFS, a filtered peak of
 * 0.5 gives -6.0, so the logged gain is 6.0 dB.
 */
#include "processing/speech_gate.hpp"

#include <cmath>

#include <fmt/format.h>

#include "audio/filter.hpp"
#include "core/log.hpp"
#include "processing/transcription_attempt.hpp"

namespace dikto::processing {

float peak_of(std::span<const float> samples) {
  float peak = 0.0F;
  for (float s : samples) {
    const float a = std::fabs(s);
    if (a > peak) peak = a;  // false for NaN
  }
  return peak;
}

double dbfs(float peak) {
  // The -160 floor stands in for silence and avoids taking log10 of zero.
  if (peak > 1e-9F) return 20.0 * std::log10(static_cast<double>(peak));
  return -160.0;
}

std::string speech_gate_line(const SpeechGateOutcome& o) {
  const double raw = dbfs(o.raw_peak);
  const double gain = dbfs(o.filtered_peak) - raw;
  return fmt::format("speech_gate raw_peak_dbfs={:.1f} light_gain_db={:.1f} voiced_ms={} skipped_stt={}", raw, gain,
                     o.voiced_ms ? std::to_string(*o.voiced_ms) : std::string("none"), o.skipped_stt);
}

SpeechGateOutcome run_speech_gate(std::vector<float>& samples, std::uint32_t sample_rate,
                                  const config::AudioFilterConfig& filter, const VoicedMeasure& measure) {
  SpeechGateOutcome o;
  o.raw_peak = peak_of(samples);
  if (measure) o.voiced_ms = measure(samples, sample_rate);
  audio::apply_audio_filter(samples, filter, sample_rate);
  o.filtered_peak = peak_of(samples);
  // Without a measurer, or when it returns no value, the recording is never skipped.
  o.skipped_stt = o.voiced_ms && *o.voiced_ms < kMinVoicedMs;
  // The log line is built only when Info logging is enabled.
  if (log::enabled(log::Level::Info)) log::info("dikto_voice", "{}", speech_gate_line(o));
  return o;
}

}  // namespace dikto::processing
