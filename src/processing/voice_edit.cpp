// The voice edit: the selected text, rewritten by the mode's language model
// as the speaker asked, is pasted over the selection.

#include "config/effective.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modes/prompt/polish_prompt.hpp"
#include "processing/cancellable.hpp"
#include "processing/command_stage.hpp"
#include "processing/llm_completion.hpp"
#include "state/app_state.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kVoiceEditTarget = "dikto_voice";

}  // namespace

// Checks, in order, the sensitive app, the captured selection, credentials for the active mode and
// the language-model client. Each failure shows an overlay error and returns none. It then sends
// the selection and the spoken instruction to the model, saves and emits the rewrite, and pastes
// it over the selection.
boost::asio::awaitable<Completed> run_voice_edit_route(std::shared_ptr<state::AppState> app,
                                                       std::shared_ptr<ProcessingDeps> deps,
                                                       const state::ProcessingJob& job, const Routing& routing,
                                                       const SpeechFacts& speech) {
  state::AppState& s = *app;
  const config::AppConfig& c = job.settings;
  const config::DictationMode mode = config::resolve_active_mode(c);
  if (job.sensitive_app) {
    show_overlay_error(s, "Voice editing is disabled for sensitive apps.");
    co_return std::nullopt;
  }
  if (!routing.words.has_selection) {
    show_overlay_error(s, "Couldn't read highlighted text in this app \u2014 try a standard text field or editor.");
    co_return std::nullopt;
  }
  std::optional<config::ModelCredentials> credentials = config::resolve_mode_credentials(c, mode);
  if (!credentials) {
    show_overlay_error(s, "Voice editing requires an AI provider. Configure one in Settings \u2192 AI providers.");
    co_return std::nullopt;
  }
  if (!deps->llm) {
    show_overlay_error(s, "Voice editing failed: no language-model client");
    co_return std::nullopt;
  }

  // The whole transcript is the instruction; the text it acts on comes from job.selection_text.
  const std::string& instruction = routing.words.spoken_text;
  const auto [provider, model] = config::llm_provider_or_cloud_default(*credentials);
  // Taken before the request starts, so edit_ms covers the whole model round trip.
  const auto started = deps->clock->now();
  boost::asio::awaitable<Result<llm::PlainTextCompletion>> asked =
      complete_with_credentials(*deps->llm, *credentials, modes::prompt::voice_edit_system_prompt(),
                                modes::prompt::voice_edit_user_message(*job.selection_text, instruction));
  // run_cancellable gives none when job.cancel fired first; the model's own failure comes back as
  // an error inside the value.
  std::optional<Result<llm::PlainTextCompletion>> reply = co_await run_cancellable(job.cancel, std::move(asked));
  if (!reply) {
    log::info(kVoiceEditTarget, "Transcription cancelled by user (during voice edit)");
    co_return std::nullopt;
  }
  // Floored at 1 so that a reply measured at 0 ms still records a non-zero latency.
  const std::uint32_t edit_ms = std::max<std::uint32_t>(1, millis_since(*deps->clock, started));
  if (!*reply) {
    log::warn(kVoiceEditTarget, "Voice-edit LLM failed: {}", reply->error());
    show_overlay_error(s, "Voice editing failed: " + reply->error());
    co_return std::nullopt;
  }
  // A cut-off rewrite would replace the selection with partial text, so nothing is pasted.
  if ((*reply)->truncated) {
    show_overlay_error(s, "The rewrite was cut off, so the selection was left unchanged.");
    co_return std::nullopt;
  }
  // The reply is trimmed before the emptiness check, so a reply of only blanks counts as no text.
  const std::string edited(text::trim((*reply)->text));
  if (edited.empty()) {
    show_overlay_error(s, "The AI returned no text \u2014 try a clearer instruction.");
    co_return std::nullopt;
  }

  // The entry is filed under a fixed built-in mode id and name, whatever mode is active. raw_stt
  // keeps the spoken instruction.
  ResultEntry entry;
  entry.session_mode = "voice_edit";
  entry.content = edited;
  entry.active_mode_id = "builtin-edit-selection";
  entry.active_mode_name = "Edit Selected Text";
  entry.raw_stt = instruction;
  entry.improve_active = true;
  entry.llm = voice_commands::LlmCallInfo{provider, model, edit_ms};
  (void)save_result_entry(s, *deps, job, speech, entry, "Failed to save voice-edit to DB: ");
  // The rewrite is sent to the front end as one quoted JSON string.
  std::string result_payload;
  json::append_quoted(result_payload, edited);
  (void)s.app->emit("dictation-result", result_payload);

  const PasteOutcome pasted = co_await paste_result(app, *deps, job, edited, "Text replaced",
                                                    routing.words.press_enter_after, "voice-edit");
  if (pasted.error) {
    show_overlay_error(s, *pasted.error);
    co_return std::nullopt;
  }
  // A paste that fell back to the clipboard returns none, so it does not count as a completed
  // dictation.
  if (pasted.clipboard_fallback_used) co_return std::nullopt;
  // The quick edits of the next dictation still act on the text delivered
  // before this edit: the last delivered text is not replaced.
  co_return Completed{text::count_words(edited)};
}

}  // namespace dikto::processing
