#pragma once
// The polish of a plain dictation: the active mode's language model rewrites
// the transcript, the reply is checked, a reply that answers or rewrites
// instead of transcribing gets one retry with the strict system prompt, and
// any failure leaves the transcript as it was spoken. Never fails the
// dictation; only a cancel ends it.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "core/async/cancellation.hpp"
#include "delivery/context.hpp"
#include "history/pipeline_timing.hpp"
#include "llm/clients.hpp"
#include "processing/task_clock.hpp"

namespace dikto::processing {

using history::pipeline_timing::PolishOutcome;
using history::pipeline_timing::PolishRejectReason;
using history::pipeline_timing::PolishScoresSnap;

struct PolishResult {
  std::string speech_text;  // the routed transcript, never changed
  std::string text;         // handed on to formatting
  bool polished = false;    // a reply was accepted
  bool attempted = false;   // credentials resolved and the first request was built
  PolishOutcome outcome = PolishOutcome::Off;
  std::optional<PolishRejectReason> reject;  // the first reply's verdict
  std::optional<PolishScoresSnap> scores;    // of the first, untruncated reply
  std::string provider;
  std::string model;
  std::optional<std::uint32_t> llm_ms;
  std::optional<std::string> error;  // trimmed, 300 characters and "…" at most
  std::string system_prompt;
  std::string user_message;
  std::optional<std::string> first_response;
  bool retry_used = false;
  std::optional<std::string> retry_system_prompt;
  std::optional<std::string> retry_response;
  // "success", "retry_success", "fallback_to_stt", "truncated", "error";
  // empty when no request was sent.
  std::string capture_outcome;
};

struct PolishInput {
  const config::AppConfig& settings;
  const config::DictationMode& mode;
  const delivery::ContextSnapshot& snapshot;
  std::string speech_text;
  // Keep the words as spoken (the undo phrase, the decision's verdict, a
  // sensitive target, nothing to polish).
  bool pass_through = false;
  CancellationToken cancel;
};

// Scores kept and added clamped to 0..1 and rounded to two decimals.
PolishScoresSnap round_scores(PolishScoresSnap scores);

// None when the dictation was cancelled before or during a request.
boost::asio::awaitable<std::optional<PolishResult>> polish_transcript(PolishInput input, llm::LlmCompletions* llm,
                                                                      TaskClock& clock);

}  // namespace dikto::processing
