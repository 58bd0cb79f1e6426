#pragma once
// The speech gate: how much voiced speech the recording holds (measured on the
// raw samples), the user's audio filter applied in place, and one log line
// that explains the decision. Less than 100 ms of voiced speech is never sent
// to a speech engine: the attempts see the measure and answer an empty
// transcript at once. The gate itself never fails and never ends the task.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/settings_records.hpp"

namespace dikto::processing {

// Voiced milliseconds of a recording; none when it cannot be measured.
using VoicedMeasure = std::function<std::optional<std::uint32_t>(std::span<const float>, std::uint32_t)>;

struct SpeechGateOutcome {
  std::optional<std::uint32_t> voiced_ms;
  float raw_peak = 0.0F;
  float filtered_peak = 0.0F;
  bool skipped_stt = false;
};

// The largest absolute sample value, folding from 0 (NaN never wins).
float peak_of(std::span<const float> samples);
// 20·log10(p) for p above 1e-9, else -160.
double dbfs(float peak);
// "speech_gate raw_peak_dbfs=-6.0 light_gain_db=6.0 voiced_ms=840 skipped_stt=false"
std::string speech_gate_line(const SpeechGateOutcome& outcome);

// Measures, filters `samples` in place and logs the gate line at Info.
SpeechGateOutcome run_speech_gate(std::vector<float>& samples, std::uint32_t sample_rate,
                                  const config::AudioFilterConfig& filter, const VoicedMeasure& measure);

}  // namespace dikto::processing
