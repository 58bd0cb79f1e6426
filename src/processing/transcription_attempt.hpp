#pragma once
// One transcription attempt: the recording of a dictation turned into one
// transcript on an operating-system thread of its own, so that a slow or
// hanging provider never holds the asynchronous runtime. The processing task
// waits on the attempt's one-shot channel and may stop waiting (deadline or
// cancel); the late result is then dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/vad.hpp"
#include "config/settings_records.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/oneshot.hpp"
#include "stt/factory.hpp"
#include "stt/provider.hpp"

namespace dikto::processing {

using AttemptResult = stt::SttResult<stt::SttTranscript>;

// Less measured speech than this is never sent to a provider.
inline constexpr std::uint32_t kMinVoicedMs = 100;

// Everything one attempt needs; moved into the attempt's thread.
struct TranscriptionJob {
  // Builds the speech engine on the attempt's thread (required).
  std::shared_ptr<const stt::ProviderFactory> factory;
  // The application, given exactly in Local mode (the local engine needs it).
  std::shared_ptr<state::AppState> app;
  // The speech settings of this dictation.
  config::STTConfig settings;
  std::optional<std::string> language;  // none: automatic detection
  std::optional<std::string> prompt;    // the vocabulary prompt
  // Speech measured in the recording; none when it was not measured.
  std::optional<std::uint32_t> voiced_ms;
  stt::ProviderKeys provider_keys;
  // The mono recording, shared read-only with the processing task.
  std::shared_ptr<const std::vector<float>> samples;
  CancellationToken cancel;
  audio::vad::VadParams vad;
  std::uint32_t sample_rate = 16000;
  bool word_timestamps = true;
};

// The attempt itself: "cancelled" when the token already is, an empty
// transcript (language "unknown") for less than 100 ms of measured speech,
// else the provider built from the settings run through the transcription
// driver with the catalog's strategy, window and overlap. Factory, driver and
// provider errors come back unchanged.
AttemptResult run_transcription(const TranscriptionJob& job);

// The body of the attempt's thread: runs the attempt and sends its result.
// A receiver that is gone drops the result silently; an attempt that throws
// sends nothing, so the channel closes empty.
void run_transcription_worker(TranscriptionJob job, async::OneshotSender<AttemptResult> reply);

// Starts the attempt on a new thread of its own and returns the receiving end
// of its channel.
async::OneshotReceiver<AttemptResult> start_transcription_attempt(TranscriptionJob job);

// The overlap between windows in samples: round(rate × overlap), at least 1
// (a negative or NaN overlap counts as 0).
std::uint64_t overlap_samples(std::uint32_t sample_rate, float overlap_sec);

}  // namespace dikto::processing
