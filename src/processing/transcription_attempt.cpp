/*
 * Runs one transcription on a detached operating-system thread and reports back through a one-shot
 * channel. start_transcription_attempt creates the channel, moves the sender and the job into
 * run_transcription_worker on a new std::thread, and returns the receiver. run_transcription first
 * checks cancellation and the voiced-speech minimum. It then builds the provider through the job's
 * factory and fills a DriverRequest from the job and from catalog lookups keyed by provider and
 * model. overlap_samples turns the catalog's overlap seconds into a sample count for that request.
 */
#include "processing/transcription_attempt.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <span>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"
#include "stt/catalog/lookups.hpp"
#include "stt/driver.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kTranscriptionAttemptTarget = "dikto_voice";

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

std::uint64_t overlap_samples(std::uint32_t sample_rate, float overlap_sec) {
  const float overlap = std::isnan(overlap_sec) || overlap_sec < 0 ? 0.0F : overlap_sec;
  // Example: 16000 Hz × 0.5 s rounds to 8000 samples.
  const float count = std::round(static_cast<float>(sample_rate) * overlap);
  // 2^64 as a float; converting a float at or above it to u64 is undefined, so it saturates.
  if (count >= 18446744073709551616.0F) return std::numeric_limits<std::uint64_t>::max();
  const auto samples = static_cast<std::uint64_t>(count);
  // A zero count becomes 1, so an overlap of 0 s or a rate of 0 still yields one sample.
  return samples == 0 ? 1 : samples;
}

AttemptResult run_transcription(const TranscriptionJob& job) {
  // Checked before any work, so an attempt cancelled while it waited for its thread builds no
  // provider.
  if (job.cancel.is_cancelled()) return std::unexpected(stt::SttFailure::plain(std::string(stt::kCancelled)));
  // Only a measured value can short-circuit; when voiced_ms is none the recording always goes to
  // the provider.
  if (job.voiced_ms && *job.voiced_ms < kMinVoicedMs) {
    stt::SttTranscript silent;
    silent.language = "unknown";
    return silent;
  }
  if (!job.factory) return std::unexpected(stt::SttFailure::plain("No speech provider factory"));

  auto provider =
      job.factory->create_provider(job.settings, &job.provider_keys, job.app.get(), job.word_timestamps, job.cancel);
  if (!provider) return std::unexpected(stt::SttFailure::plain(std::move(provider.error())));

  const config::STTConfig& s = job.settings;
  // The provider name, compared without regard to ASCII case, picks the model. That model string
  // keys every catalog lookup below and appears in the log line.
  const std::string model = text::equals_ascii_ci(s.provider, "local")
                                ? s.local_model.value_or("sensevoice")
                                : s.cloud_transcription_model.value_or("");

  stt::DriverRequest request;
  if (job.samples) request.samples = std::span<const float>(*job.samples);
  request.sample_rate = job.sample_rate;
  request.vad = job.vad;
  request.language = view_of(job.language);
  request.prompt = view_of(job.prompt);
  request.strategy = stt::catalog::stt_strategy(s.provider, model);
  request.window_sec = stt::catalog::max_window_sec(s.provider, model);
  request.overlap_samples = overlap_samples(job.sample_rate, stt::catalog::overlap_sec(s.provider, model));
  request.cancel = job.cancel;

  log::info(kTranscriptionAttemptTarget, "Starting transcription with {} strategy={} model={}", (*provider)->name(),
            stt::catalog::strategy_name(request.strategy), model);
  // The first dereference unwraps the factory's result, the second the provider pointer inside it.
  return stt::transcribe_with_strategy(**provider, request);
}

void run_transcription_worker(TranscriptionJob job, async::OneshotSender<AttemptResult> reply) {
  // Catching everything keeps an exception from leaving the thread function, which would call
  // std::terminate.
  try {
    // false when the processing task stopped waiting: the result is dropped.
    (void)reply.send(run_transcription(job));
  } catch (const std::exception& e) {
    log::error(kTranscriptionAttemptTarget, "Transcription attempt failed abnormally: {}", e.what());
  } catch (...) {
    log::error(kTranscriptionAttemptTarget, "Transcription attempt failed abnormally");
  }
}

async::OneshotReceiver<AttemptResult> start_transcription_attempt(TranscriptionJob job) {
  auto [reply, receiver] = async::make_oneshot<AttemptResult>();
  try {
    // The std::thread constructor throws std::system_error when no thread can be created. The
    // thread is detached so that the caller never joins a provider that hangs.
    std::thread(run_transcription_worker, std::move(job), std::move(reply)).detach();
  } catch (const std::system_error& e) {
    // The sender went with the thread that never started: the channel is closed.
    log::error(kTranscriptionAttemptTarget, "Transcription attempt could not start a thread: {}", e.what());
  }
  // The explicit move is needed because a structured binding is not moved implicitly on return.
  return std::move(receiver);
}

}  // namespace dikto::processing
