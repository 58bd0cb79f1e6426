// The follow-up to an open review: the language model gets the conversation
// and the new instruction, and its answer replaces the one shown.

#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "llm/cloud_completion.hpp"
#include "llm/transport.hpp"
#include "modes/prompt/polish_prompt.hpp"
#include "hotkey/engine.hpp"
#include "processing/cancellable.hpp"
#include "processing/command_review.hpp"
#include "processing/command_stage.hpp"
#include "processing/final_delivery.hpp"
#include "processing/labels.hpp"
#include "state/app_state.hpp"
#include "voice_commands/notch_progress.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kRefineTarget = "dikto_voice";

// The answer of the review's language model: streamed into the notch where
// the provider can, else one completion.
boost::asio::awaitable<Result<llm::PlainTextCompletion>> refine_with_clients(async::Runtime& runtime,
                                                                             config::ModelCredentials credentials,
                                                                             std::string system_prompt,
                                                                             std::string user_message,
                                                                             llm::NotchProgressContext progress) {
  llm::Transport transport = llm::llm_transport(runtime);
  // Cloud credentials get one plain completion; the progress context is dropped, so nothing
  // streams into the notch.
  if (auto* cloud = std::get_if<config::ModelCredentials::Cloud>(&credentials.kind)) {
    co_return co_await llm::complete_with_dikto_cloud(transport, cloud->base_url, cloud->credential,
                                                      std::move(system_prompt), std::move(user_message));
  }
  // Any kind other than Cloud is taken to be Provider, and only this branch streams partial text
  // through the progress context.
  auto& p = std::get<config::ModelCredentials::Provider>(credentials.kind);
  co_return co_await llm::stream_chat_completion(transport, p.provider, p.api_key, p.model, std::move(system_prompt),
                                                 std::move(user_message), std::move(progress));
}

}  // namespace

// Runs a spoken follow-up against the open command review. Every exit returns an empty optional:
// failures end with an overlay error, and success updates the review slot, the pending injection
// and the review display instead of pasting anything.
boost::asio::awaitable<Completed> run_refinement_route(std::shared_ptr<state::AppState> app,
                                                       std::shared_ptr<ProcessingDeps> deps,
                                                       const state::ProcessingJob& job, const Routing& routing,
                                                       const SpeechFacts& speech) {
  state::AppState& s = *app;
  const config::AppConfig& c = job.settings;
  // The sensitive-app check comes before resolving credentials, so no model request is ever built
  // for such an app.
  if (job.sensitive_app) {
    show_overlay_error(s, "Voice commands are disabled for sensitive apps.");
    co_return std::nullopt;
  }
  std::optional<config::ModelCredentials> credentials = config::resolve_active_llm_credentials(c);
  if (!credentials) {
    show_overlay_error(s, "Voice commands require an AI provider. Configure one in Settings \u2192 AI providers.");
    co_return std::nullopt;
  }

  // Works on a copy of the review; the shared slot is written only at the end, so a cancel or
  // failure leaves the stored conversation as it was.
  state::CommandReview review = *routing.review;
  const std::string& instruction = routing.words.spoken_text;
  // A review with no recorded turns gets its original instruction and result as its first turn, so
  // the prompt always has at least one earlier exchange.
  if (review.turns.empty()) review.turns.push_back({review.instruction, review.result_text});
  std::vector<modes::prompt::RefinementTurn> turns;
  for (const state::ReviewTurn& t : review.turns) turns.push_back({t.instruction, t.result_text});
  std::optional<std::string_view> first_context;
  if (review.context) first_context = *review.context;
  std::string user_message = modes::prompt::build_refinement_prompt(turns, first_context, instruction);

  llm::NotchProgressReport report;
  report.command_id = review.command_id;
  report.command_name = review.command_name;
  report.instruction = instruction;
  report.stage = "Refining response\u2026";
  report.target_app_label = job.target_app_name;
  // The "Refining" stage is sent to the notch before the request starts, so it shows while the
  // reply is awaited.
  voice_commands::emit_notch_progress(s.app, report);

  const auto [provider, model] = config::llm_provider_or_cloud_default(*credentials);
  llm::NotchProgressContext progress{std::make_shared<voice_commands::AppNotchProgress>(s.app), review.command_id,
                                     review.command_name, instruction, job.target_app_name};
  const auto started = deps->clock->now();
  // An injected refine_chat replaces the client path when set; either way the awaitable starts
  // only under run_cancellable.
  boost::asio::awaitable<Result<llm::PlainTextCompletion>> asked =
      deps->refine_chat ? deps->refine_chat(*credentials, modes::prompt::refinement_system_prompt(),
                                            std::move(user_message), std::move(progress))
                        : refine_with_clients(s.app->runtime(), *credentials, modes::prompt::refinement_system_prompt(),
                                              std::move(user_message), std::move(progress));
  // An empty optional means the job was cancelled; nothing is saved or shown in that case.
  std::optional<Result<llm::PlainTextCompletion>> reply = co_await run_cancellable(job.cancel, std::move(asked));
  if (!reply) {
    log::info(kRefineTarget, "Transcription cancelled by user (during command refine)");
    co_return std::nullopt;
  }
  // Elapsed time is floored at 1 ms, so an instant reply still records a nonzero model time; the
  // value is used only on success.
  const std::uint32_t llm_ms = std::max<std::uint32_t>(1, millis_since(*deps->clock, started));
  if (!*reply) {
    log::error(kRefineTarget, "Command refinement failed: {}", reply->error());
    show_overlay_error(s, reply->error());
    co_return std::nullopt;
  }
  // A truncated answer is refused, and the review keeps showing its previous answer.
  if ((*reply)->truncated) {
    show_overlay_error(s, "The rewrite was cut off, so the answer was left unchanged.");
    co_return std::nullopt;
  }
  // Whitespace-only replies become empty after trimming and take the no-text error below.
  const std::string answer(text::trim((*reply)->text));
  if (answer.empty()) {
    show_overlay_error(s, "The AI returned no text \u2014 try a clearer instruction.");
    co_return std::nullopt;
  }

  ResultEntry entry;
  entry.session_mode = "command";
  entry.content = answer;
  entry.active_mode_id = review.command_id;
  entry.active_mode_name = review.command_name;
  entry.raw_stt = routing.words.utterance;
  // Refinement entries are always saved as improved, with the review's command as the active mode.
  entry.improve_active = true;
  entry.llm = voice_commands::LlmCallInfo{provider, model, llm_ms};
  (void)save_result_entry(s, *deps, job, speech, entry, "Failed to save refined review command to DB: ");

  // The previous pending injection is copied out inside a short scope, so its lock is released
  // before the later awaits.
  std::optional<state::PendingInjection> previous;
  {
    auto slot = co_await s.pending_injection->lock();
    previous = *slot;
  }
  state::PendingInjection pending;
  // The job's window is used when it is nonzero; otherwise the earlier pending target is kept, so
  // a follow-up spoken with no captured window still points at the original application.
  pending.target_window = job.target_window && *job.target_window != 0
                              ? job.target_window
                              : (previous ? previous->target_window : std::nullopt);
  // The process name falls back to the previous pending entry in the same way.
  pending.process_name = job.target_app_name ? job.target_app_name : (previous ? previous->process_name : std::nullopt);
  // The previous label wins, or else one is derived from the chosen process name, so app_label is
  // always set for the dereference when the review is shown.
  pending.app_label = previous && previous->app_label ? *previous->app_label
                                                      : app_label_or_your_app_opt(pending.process_name);
  pending.text = answer;

  // Keeps the notch marked open and arms Escape to cancel, so route_transcript sends the next
  // utterance here again as a refinement.
  s.command_notch_open->store(true);
  hotkey::set_escape_cancel_armed(true);
  // The new turn is appended to the local copy, which then replaces the shared slot as a whole
  // under its lock.
  push_review_turn(review, instruction, answer);
  {
    auto slot = co_await s.command_review->lock();
    *slot = review;
  }
  // The refined answer is stored as the pending injection rather than pasted, replacing the
  // earlier answer's text.
  co_await store_pending(s, pending);
  show_command_review(s.app, s.overlay.get(), review, *pending.app_label);
  co_return std::nullopt;
}

}  // namespace dikto::processing
