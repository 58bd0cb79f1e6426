/*
 * Turns a polish result into the text to deliver and the records of the dictation. format_polished
 * runs the local formatting against the last delivered text and its length. place_clipboard_text
 * then changes that FormattedText in place, appending a taken clipboard text and, on request,
 * asking the language model to move it. timing_record and polish_capture_session copy
 * transcription and polish facts into the history and capture records.
 */
#include "processing/formatting_stage.hpp"

#include "config/builtin_modes.hpp"
#include "config/credentials.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "processing/cancellable.hpp"
#include "processing/llm_completion.hpp"
#include "voice_commands/clipboard_placement.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kPlacementSystemPrompt =
    "Insert the clipboard string once at the named place. Return only the message. Do not change any other words.";

// Any value outside the switch falls through to "off".
std::string_view depth_name(config::AppContentDepth depth) {
  switch (depth) {
    case config::AppContentDepth::off: return "off";
    case config::AppContentDepth::label: return "label";
    case config::AppContentDepth::focused: return "focused";
    case config::AppContentDepth::extended: return "extended";
  }
  return "off";
}

// A zero duration counts as not measured: 0 becomes none, anything else, including none, passes
// unchanged.
std::optional<std::uint32_t> present(std::optional<std::uint32_t> v) {
  if (v && *v == 0) return std::nullopt;
  return v;
}

}  // namespace

// The fallback count and previous delivery let quick edits measure against what was typed last;
// the result never carries a taken insert, which place_clipboard_text adds.
FormattedText format_polished(const config::AppConfig& settings, const PolishResult& polish,
                              std::string_view last_text, std::uint64_t last_text_len) {
  modes::formatting::FormattingInput input;
  input.rules = settings.formatting.custom_rules;
  input.snippets = settings.snippets;
  input.fallback_count = last_text_len;
  input.previous_delivery = last_text;
  input.polished = polish.polished;
  input.quick_edits = modes::formatting::quick_edits_enabled(settings);
  modes::formatting::FormattingResult r = modes::formatting::apply_formatting(polish.text, input);
  return {std::move(r.text), std::move(r.actions), std::nullopt};
}

boost::asio::awaitable<bool> place_clipboard_text(FormattedText& formatted,
                                                  std::optional<state::PendingClipboardInsert> taken,
                                                  bool sensitive_app, const config::AppConfig& settings,
                                                  llm::LlmCompletions* llm, CancellationToken cancel) {
  // No taken text or a sensitive target leaves the formatted text as is and counts as not
  // cancelled.
  if (!taken || sensitive_app) co_return true;
  const std::string message = formatted.text;
  // The plain append comes first. It stays when no place is named, there is no client or
  // credentials, the model fails or is cut off, or the check rejects its reply.
  formatted.text = voice_commands::append_clipboard_text(message, taken->clipboard_text);
  // Copies are taken before `taken` is moved into the formatted text.
  const std::string instruction = taken->instruction;
  const std::string clipboard = taken->clipboard_text;
  formatted.taken_insert = std::move(taken);
  if (!voice_commands::has_insert_position(instruction) || !llm) co_return true;
  const std::optional<config::ModelCredentials> creds = config::resolve_active_llm_credentials(settings);
  if (!creds) co_return true;

  boost::asio::awaitable<Result<llm::PlainTextCompletion>> call = complete_with_credentials(
      *llm, *creds, std::string(kPlacementSystemPrompt),
      voice_commands::build_clipboard_placement_prompt(instruction, message, clipboard));
  // An empty result means the cancel won the race; false then tells the caller to stop.
  auto reply = co_await run_cancellable(std::move(cancel), std::move(call));
  if (!reply) {
    log::info("dikto_voice", "Transcription cancelled by user (during clipboard place)");
    co_return false;
  }
  if (*reply && !(*reply)->truncated) {
    // The reply is kept only when the check against the message and clipboard text gives back a
    // placed text.
    if (auto placed = voice_commands::verify_clipboard_placement(message, clipboard, (*reply)->text)) {
      formatted.text = std::move(*placed);
    }
  }
  co_return true;
}

history::pipeline_timing::PipelineTiming timing_record(const TimingFacts& f, const PolishResult& polish) {
  namespace pt = history::pipeline_timing;
  pt::PipelineTiming t;
  t.v = 1;
  t.stt = pt::engine_snapshot(f.stt, f.transcript.engine_ms.has_value());
  if (polish.llm_ms && !text::is_blank(polish.provider)) {
    t.llm = pt::PipelineEngineSnap::make(polish.provider, polish.model, false);
  }
  t.engine_ms = present(f.transcript.engine_ms);
  t.context_ms = present(f.context_ms);
  t.llm_ms = present(polish.llm_ms);
  const std::uint32_t engine = f.transcript.engine_ms.value_or(0);
  // Speech-to-text time without the engine's own share, floored at zero: latency 900 and engine
  // 600 give 300; engine 1000 gives 0; no engine time counts as 0.
  t.stt_ms = f.stt_latency_ms > engine ? f.stt_latency_ms - engine : 0;
  t.mic_open_ms = present(f.mic_open_ms);
  t.recompute_total();
  if (polish.polished) t.llm_kept = true;
  t.polish = polish.outcome;
  t.polish_error = polish.error;
  t.polish_scores = polish.scores;
  t.polish_reject = polish.reject;
  t.stt_edits = pt::collect_stt_edits(f.transcript.replies, f.transcript.text, f.press_enter_stripped);
  return t;
}

state::PolishCaptureSession polish_capture_session(const CaptureFacts& f, const PolishResult& polish,
                                                   std::string_view formatted_text) {
  state::PolishCaptureSession c;
  c.captured_at = f.captured_at;
  c.dictation_profile.id = f.mode.id;
  c.dictation_profile.name = f.mode.name;
  c.dictation_profile.improve_enabled = f.mode.improve_enabled;
  c.dictation_profile.context_enabled = f.mode.context.enabled;
  // Records the depth the context settings take effect at, not the raw setting.
  c.dictation_profile.app_content_depth = std::string(depth_name(delivery::effective_app_depth(f.mode.context)));
  if (f.mode.improve_enabled) {
    const std::string_view own = text::trim(f.mode.ai_instructions);
    // A blank own instruction is recorded as the base profile prompt.
    c.dictation_profile.ai_instructions = own.empty() ? std::string(config::BASE_PROFILE_PROMPT) : std::string(own);
  }
  c.timing = {f.recording_duration_ms, f.stt_latency_ms, polish.llm_ms, f.total_ms};
  c.stt.provider = std::string(text::trim(f.stt.provider));
  if (f.stt.mode == config::STTMode::Local) {
    // An empty or absent model name is recorded as "local" for a local engine and "default" for a
    // cloud one.
    c.stt.model = f.stt.local_model && !f.stt.local_model->empty() ? *f.stt.local_model : "local";
  } else {
    c.stt.model = f.stt.cloud_transcription_model && !f.stt.cloud_transcription_model->empty() ? *f.stt.cloud_transcription_model : "default";
  }
  c.stt.transcript = f.transcript;
  const delivery::ContextSnapshot& s = f.snapshot;
  c.context = {s.app_name, s.app_text, s.field_text, s.selected_text, s.clipboard_text, s.system_info};
  c.llm.provider = polish.provider;
  c.llm.model = polish.model;
  c.llm.system_prompt = polish.system_prompt;
  c.llm.user_message = polish.user_message;
  c.llm.first_response = polish.first_response;
  c.llm.retry = {polish.retry_used, polish.retry_system_prompt, polish.retry_response};
  // An empty capture outcome is recorded as "error".
  c.llm.outcome = polish.capture_outcome.empty() ? "error" : polish.capture_outcome;
  c.llm.text_kept_after_polish = polish.text;
  c.text_injected = std::string(formatted_text);
  return c;
}

}  // namespace dikto::processing
