#pragma once
// The transcription stage of the processing task: up to three attempts, each
// on an operating-system thread of its own, waited for under a wall-clock
// deadline while the user's cancel is raced. Retriable engine errors and
// overrun deadlines are retried after a pause of 1 s, then 2 s; a retry after
// a time-out gets a longer deadline. A ticker task tells the overlay how long
// it has been waiting, every second.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/async/oneshot.hpp"
#include "processing/task_clock.hpp"
#include "processing/transcription_attempt.hpp"
#include "state/overlay.hpp"

namespace dikto::processing {

// Starts one attempt and hands back its reply channel. The application starts
// a thread per attempt (start_transcription_attempt).
using AttemptStarter = std::function<async::OneshotReceiver<AttemptResult>(TranscriptionJob)>;
using OverlaySetter = std::function<void(state::OverlayState)>;

// What the overlay shows beside the progress.
struct ProgressLook {
  std::vector<std::string> context_sources;
  std::optional<std::string> context_label;
  bool is_voice_edit = false;
  bool context_active = false;
};

struct AttemptsInput {
  // The request of every attempt; each gets its own cancellation token, a
  // child of `cancel` that is also cancelled when the loop stops waiting.
  TranscriptionJob request;
  CancellationToken cancel;
  std::uint64_t first_deadline_secs = 45;
  // The largest deadline a retry after a time-out may get.
  std::uint64_t deadline_cap_secs = 60;
  ProgressLook look;
};

struct AttemptsOutcome {
  std::optional<stt::SttTranscript> transcript;  // success
  std::optional<stt::SttFailure> last_error;     // failure
  // Neither: cancelled.
  std::uint64_t final_deadline_secs = 0;
  TaskClock::time_point stt_start{};
};

// The next attempt's deadline after a time-out: min(max(d, ⌊(3d + 1) / 2⌋), cap).
std::uint64_t next_deadline_secs(std::uint64_t current, std::uint64_t cap);

// The ticker's message at tick `tick` (from 1) while attempt `attempt` runs.
std::optional<std::string> ticker_message(std::uint32_t tick, std::uint32_t attempt, std::uint32_t expected_secs,
                                          bool is_voice_edit);

// The overlay text of a failed transcription.
std::string failure_message(const stt::SttFailure& error, std::uint64_t final_deadline_secs);

boost::asio::awaitable<AttemptsOutcome> run_transcription_attempts(AttemptsInput input,
                                                                   std::shared_ptr<TaskClock> clock,
                                                                   const AttemptStarter& start,
                                                                   OverlaySetter overlay);

}  // namespace dikto::processing
