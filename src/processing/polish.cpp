/*
 * Runs the optional language-model polish of a transcript. polish_transcript decides from the
 * mode's readiness whether to call the model. It builds the system prompt from the captured
 * context and the user message from the speech and selection, then sends them through
 * polish_request, which races the call against the cancel. A rejected reply gets one retry with a
 * strict prompt; errors, cut-off replies and a second rejection keep the speech text. The
 * PolishResult records prompts, replies, outcome and timing for the capture and timing records.
 */
#include "processing/polish.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "config/credentials.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modes/prompt/polish_prompt.hpp"
#include "modes/prompt/reply_check.hpp"
#include "modes/readiness.hpp"
#include "processing/cancellable.hpp"
#include "processing/llm_completion.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kPolishTarget = "dikto_voice";

// Clamps to 0..1, then rounds to two places: 0.456 gives 0.46, 1.3 gives 1.0, and a negative gives
// 0.
float round2(float v) {
  const double clamped = std::clamp(static_cast<double>(v), 0.0, 1.0);
  return static_cast<float>(std::round(clamped * 100.0) / 100.0);
}

// Negative durations give 0; anything beyond the uint32 range saturates at its maximum.
std::uint32_t elapsed_ms(TaskClock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<std::uint32_t>(std::clamp<long long>(ms, 0, std::numeric_limits<std::uint32_t>::max()));
}

using Reply = Result<llm::PlainTextCompletion>;

// One request raced against the cancel; none when cancelled.
boost::asio::awaitable<std::optional<Reply>> polish_request(llm::LlmCompletions& llm, const config::ModelCredentials& creds,
                                                     std::string system_prompt, std::string user_message,
                                                     CancellationToken cancel) {
  boost::asio::awaitable<Reply> call =
      complete_with_credentials(llm, creds, std::move(system_prompt), std::move(user_message));
  auto raced = co_await run_cancellable(std::move(cancel), std::move(call));
  if (!raced) co_return std::nullopt;
  co_return std::move(*raced);
}

// A reply that cannot be used: an error (recorded, cut to 300 characters) or
// a reply cut at the token cap (kept in `response`). False for a whole reply.
bool settle_unusable(PolishResult& r, const Reply& reply, std::optional<std::string>& response,
                     fmt::format_string<const std::string&> failed, std::string_view cut) {
  // An error sets the Error outcome and keeps a shortened error text; the full text goes to the
  // log in the given format.
  if (!reply) {
    r.capture_outcome = "error";
    r.outcome = PolishOutcome::Error;
    r.error = history::pipeline_timing::truncate_snapshot_text(reply.error());
    log::warn(kPolishTarget, failed, reply.error());
    return true;
  }
  // A cut-off reply is stored in the given response slot but never used as the text.
  if (!reply->truncated) return false;
  response = reply->text;
  r.outcome = PolishOutcome::Truncated;
  r.capture_outcome = "truncated";
  log::warn(kPolishTarget, "{}", cut);
  return true;
}

}  // namespace

PolishScoresSnap round_scores(PolishScoresSnap scores) {
  scores.kept = round2(scores.kept);
  scores.added = round2(scores.added);
  return scores;
}

boost::asio::awaitable<std::optional<PolishResult>> polish_transcript(PolishInput in, llm::LlmCompletions* llm,
                                                                      TaskClock& clock) {
  const modes::PolishReadiness ready = modes::polish_readiness(in.settings, in.mode);
  PolishResult r;
  r.speech_text = in.speech_text;
  r.text = in.speech_text;
  // The outcome before any request: Off when processing is inactive, Passthrough when asked to
  // pass, else NoProvider; it stays when no request is made.
  r.outcome = !ready.text_processing_active ? PolishOutcome::Off
              : in.pass_through             ? PolishOutcome::Passthrough
                                            : PolishOutcome::NoProvider;
  // A cancel seen here ends the dictation before any request; none is returned rather than a
  // result.
  if (in.cancel.is_cancelled()) {
    log::info(kPolishTarget, "Transcription cancelled by user (before polish)");
    co_return std::nullopt;
  }
  // Without a needed call, with pass-through, or without a client, the speech text is returned as
  // is.
  if (!ready.will_call_llm || in.pass_through || !llm) co_return r;
  const std::optional<config::ModelCredentials> creds = config::resolve_mode_credentials(in.settings, in.mode);
  if (!creds) {
    log::warn(kPolishTarget, "Mode {} needs LLM but no provider/key/model configured; using raw transcript", in.mode.id);
    co_return r;
  }
  // From here on the result counts as attempted, even if the request fails.
  r.attempted = true;
  std::tie(r.provider, r.model) = config::llm_provider_or_cloud_default(*creds);
  const std::optional<std::string> block = delivery::build_context_block(in.snapshot);
  r.system_prompt = modes::prompt::build_system_prompt(in.mode, block);
  std::optional<std::string_view> selection;
  if (in.snapshot.selected_text) selection = *in.snapshot.selected_text;
  r.user_message = modes::prompt::build_user_message(r.speech_text, selection);

  // The timer covers the first request and any retry; llm_ms stays unset when the dictation is
  // cancelled or no request is made.
  const auto started = clock.now();
  std::optional<Reply> first = co_await polish_request(*llm, *creds, r.system_prompt, r.user_message, in.cancel);
  if (!first) {
    log::info(kPolishTarget, "Transcription cancelled by user (during polish)");
    co_return std::nullopt;
  }
  if (!settle_unusable(r, *first, r.first_response, "LLM dictation step failed; using raw transcript: {}",
                       "LLM polish hit the token cap; using speech text")) {
    const std::string reply = (*first)->text;
    r.first_response = reply;
    // Scores are recorded for any whole reply, rejected or not, rounded to two places.
    if (auto scores = modes::prompt::score_polish(r.speech_text, selection, reply)) r.scores = round_scores(*scores);
    r.reject = modes::prompt::check_polish_reply(r.speech_text, reply);
    if (!r.reject) {
      r.text = reply;
      r.polished = true;
      r.outcome = PolishOutcome::Kept;
      r.capture_outcome = "success";
    } else {
      log::warn(kPolishTarget, "LLM polish reply was rejected ({} chars); retrying once with strict prompt",
                text::count_chars(reply));
      r.retry_used = true;
      r.retry_system_prompt = modes::prompt::build_strict_system_prompt();
      // The retry keeps the same user message with the strict system prompt; a cancel during it
      // drops the whole result.
      std::optional<Reply> retry = co_await polish_request(*llm, *creds, *r.retry_system_prompt, r.user_message, in.cancel);
      if (!retry) {
        log::info(kPolishTarget, "Transcription cancelled by user (during polish retry)");
        co_return std::nullopt;
      }
      if (settle_unusable(r, *retry, r.retry_response, "LLM strict retry failed; using raw transcript: {}",
                          "LLM strict retry hit the token cap; using speech text")) {
        // the transcript stays
      } else if (modes::prompt::check_polish_reply(r.speech_text, (*retry)->text)) {
        // A second rejection keeps the speech text but stores the reply for the capture.
        r.retry_response = (*retry)->text;
        r.outcome = PolishOutcome::MetaFallback;
        r.capture_outcome = "fallback_to_stt";
        log::warn(kPolishTarget, "LLM strict retry was still rejected; using raw transcript");
      } else {
        r.retry_response = (*retry)->text;
        r.text = (*retry)->text;
        r.polished = true;
        r.outcome = PolishOutcome::Kept;
        r.capture_outcome = "retry_success";
      }
    }
  }
  r.llm_ms = elapsed_ms(clock.now() - started);

  // Only a polished text is trimmed: when it repeats the end of the field text, the shorter
  // version replaces it and the number of removed characters is logged.
  if (r.polished) {
    std::optional<std::string_view> field;
    if (in.snapshot.field_text) field = *in.snapshot.field_text;
    if (auto shorter = modes::prompt::strip_repeated_field_tail(field, r.speech_text, r.text)) {
      const std::size_t before = text::count_chars(r.text);
      const std::size_t after = text::count_chars(*shorter);
      log::info(kPolishTarget, "Polish repeated the end of the field; removed {} chars before insert",
                before > after ? before - after : 0);
      r.text = std::move(*shorter);
    }
  }
  co_return r;
}

}  // namespace dikto::processing
