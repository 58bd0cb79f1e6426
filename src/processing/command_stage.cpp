/*
 * Runs the voice-command and capture routes. run_voice_command_route gathers the command's context
 * and turns the Ask command's clipboard reference into an armed link. Otherwise it runs the
 * command (the deps' runner when set, the executor otherwise) against the job's cancel token and
 * branches on the outcome. A failure closes the notch and shows the error; Done and Review save an
 * entry, and Review then opens; Insert saves, emits, pastes and amends the entry's timing.
 * run_capture_route saves its entry before running the capture under the same token.
 */
#include "processing/command_stage.hpp"

#include <chrono>

#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "history/history_store.hpp"
#include "hotkey/engine.hpp"
#include "processing/cancellable.hpp"
#include "processing/command_review.hpp"
#include "processing/context_stage.hpp"
#include "processing/final_delivery.hpp"
#include "processing/labels.hpp"
#include "state/app_state.hpp"
#include "voice_commands/capture_actions.hpp"
#include "voice_commands/clipboard_placement.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kCommandTarget = "dikto_voice";
namespace vc = voice_commands;
namespace ov = state::overlay_state;

// The review notch a failing command had opened for its progress closes.
void dismiss_notch(state::AppState& s) {
  // Undoes what opening the notch set: the flag goes off and Escape is disarmed, then the event is
  // broadcast and sent again to the overlay window when it exists.
  s.command_notch_open->store(false);
  hotkey::set_escape_cancel_armed(false);
  (void)s.app->emit("command-notch-dismissed", "null");
  if (s.app->window(platform::kOverlayWindow)) {
    (void)s.app->emit_to(platform::kOverlayWindow, "command-notch-dismissed", "null");
  }
}

// The entry of a command that ran, by its outcome.
ResultEntry command_entry(std::string session_mode, std::string content, std::string id, std::string name,
                          const Routing& routing, std::optional<std::uint32_t> context_ms,
                          const std::optional<vc::LlmCallInfo>& llm) {
  ResultEntry e;
  e.session_mode = std::move(session_mode);
  e.content = std::move(content);
  e.active_mode_id = std::move(id);
  e.active_mode_name = std::move(name);
  // The raw transcript is the whole utterance even when content is the command's result.
  e.raw_stt = routing.words.utterance;
  // improve_active is set only when a language model call was made; otherwise it keeps its
  // default.
  if (llm) e.improve_active = true;
  e.context_ms = context_ms;
  e.llm = llm;
  return e;
}

// The Ask command told to put the clipboard into the next message: the next
// dictation takes it. Nothing is saved.
boost::asio::awaitable<Completed> arm_clipboard_link(state::AppState& s, std::string instruction,
                                                     std::string clipboard) {
  {
    // The lock is released before the overlay shows the prompt.
    auto slot = co_await s.pending_clipboard_insert->lock();
    *slot = state::PendingClipboardInsert{std::move(instruction), std::move(clipboard)};
  }
  show_overlay(s, ov::Status{"Say the message \u2014 the clipboard will be added as a link.", std::nullopt});
  co_return Completed{0};
}

}  // namespace

boost::asio::awaitable<Completed> run_voice_command_route(std::shared_ptr<state::AppState> app,
                                                          std::shared_ptr<ProcessingDeps> deps,
                                                          const state::ProcessingJob& job, const Routing& routing,
                                                          const SpeechFacts& speech) {
  state::AppState& s = *app;
  const config::AppConfig& c = job.settings;
  const vc::VoiceCommandMatch& match = *routing.words.command_match;
  const config::VoiceCommandItem& command = match.command;

  // Only AI prompt and webhook actions produce an answer, so only they can be sent to the review
  // window.
  const bool answers = std::holds_alternative<config::AiPromptAction>(command.action) ||
                       std::holds_alternative<config::WebhookAction>(command.action);
  const bool use_review_window =
      answers && vc::effective_delivery(command, c) == config::CommandDeliveryMode::review_window;
  const std::string content = vc::command_speech(match);
  // A command phrase said with nothing after it has blank content, so the whole utterance becomes
  // the instruction.
  const std::string instruction = text::is_blank(content) ? routing.words.utterance : content;
  const std::string target_app_label = app_label_or_your_app_opt(job.target_app_name);

  const CommandContextRequest request{match, instruction, routing.words.utterance, target_app_label,
                                      use_review_window};
  GatheredCommandContext gathered = co_await command_context(app, *deps, job, request);

  // The Ask command naming the clipboard, with a non-blank clipboard, skips the executor and arms
  // the link with the trimmed text.
  if (command.id == kAskCommandId && vc::find_clipboard_reference(instruction) &&
      gathered.context.clipboard && !text::is_blank(*gathered.context.clipboard)) {
    co_return co_await arm_clipboard_link(s, instruction, std::string(text::trim(*gathered.context.clipboard)));
  }

  // Copied now because gathered.context is moved into the command below, yet the review needs the
  // clipboard afterwards.
  const std::optional<std::string> clipboard = gathered.context.clipboard;
  vc::ExecutorOptions options;
  options.clock = deps->wall_clock;
  options.waits = deps->waits;
  // Creating the awaitable starts nothing; the command runs only when run_cancellable awaits it.
  boost::asio::awaitable<vc::VoiceCommandOutcome> run =
      deps->run_voice_command
          ? deps->run_voice_command(s.app, match, c, std::move(gathered.context), options)
          : vc::run_voice_command(s.app, match, c, std::move(gathered.context), options);
  std::optional<vc::VoiceCommandOutcome> outcome = co_await run_cancellable(job.cancel, std::move(run));
  if (!outcome) {
    log::info(kCommandTarget, "Transcription cancelled by user (during voice command)");
    co_return std::nullopt;
  }

  if (auto* failed = std::get_if<vc::outcome::Failed>(&*outcome)) {
    log::error(kCommandTarget, "Voice command failed: {}", failed->message);
    // Only the review-window case opened the notch in command_context, so only it closes it.
    if (use_review_window) dismiss_notch(s);
    show_overlay_error(s, failed->message);
    co_return std::nullopt;
  }
  // A Done outcome is saved as a capture of the utterance and delivers no words.
  if (auto* done = std::get_if<vc::outcome::Done>(&*outcome)) {
    (void)save_result_entry(s, *deps, job, speech,
                            command_entry("capture", routing.words.utterance, command.id, command.name, routing,
                                          gathered.context_ms, done->llm),
                            "Failed to save capture transcription to DB: ");
    co_return Completed{0};
  }
  if (auto* review = std::get_if<vc::outcome::Review>(&*outcome)) {
    (void)save_result_entry(s, *deps, job, speech,
                            command_entry("command", review->result_text, review->command_id, review->command_name,
                                          routing, gathered.context_ms, review->llm),
                            "Failed to save review command to DB: ");
    co_await open_review_from_command(s, job, *review, clipboard);
    // None: the answer waits in the review for a later paste, so no words were delivered now.
    co_return std::nullopt;
  }

  // Every outcome left after the three branches above is read as an Insert.
  const auto& insert = std::get<vc::outcome::Insert>(*outcome);
  const bool replaces = insert.replaces_selection;
  const std::optional<std::string> id = save_result_entry(
      s, *deps, job, speech,
      command_entry(command.id == "builtin-edit-selection" || replaces ? "voice_edit" : "command", insert.text,
                    command.id, command.name, routing, gathered.context_ms, insert.llm),
      "Failed to save command result to DB: ");
  std::string result_payload;
  json::append_quoted(result_payload, insert.text);
  (void)s.app->emit("dictation-result", result_payload);

  // Timing starts just before the paste; it is amended into the saved entry only when the save
  // returned an id, and an amend failure is ignored.
  const auto insert_start = deps->clock->now();
  const PasteOutcome pasted = co_await paste_result(app, *deps, job, insert.text,
                                                    replaces ? "Text replaced" : "Command complete",
                                                    routing.words.press_enter_after, "command/voice-edit");
  if (id) (void)history::amend_pipeline_timing(s.config_dir, *id, millis_since(*deps->clock, insert_start));
  if (pasted.error) {
    show_overlay_error(s, *pasted.error);
    co_return std::nullopt;
  }
  // The text was left on the clipboard instead of pasted, so no words count and it is not
  // remembered as delivered.
  if (pasted.clipboard_fallback_used) co_return std::nullopt;
  co_await remember_delivered(s, insert.text);
  // The count is of the inserted text, not the spoken utterance.
  co_return Completed{text::count_words(insert.text)};
}

boost::asio::awaitable<Completed> run_capture_route(std::shared_ptr<state::AppState> app,
                                                    std::shared_ptr<ProcessingDeps> deps,
                                                    const state::ProcessingJob& job, const Routing& routing,
                                                    const SpeechFacts& speech) {
  state::AppState& s = *app;
  // The capture's entry is saved before it runs, so a cancelled or failed capture is still in
  // history.
  ResultEntry entry;
  entry.session_mode = "capture";
  entry.content = routing.words.utterance;
  entry.log_stats_failure = true;
  (void)save_result_entry(s, *deps, job, speech, entry, "Failed to save capture transcription to DB: ");

  boost::asio::awaitable<Status> capture = vc::run_capture_command(s.app, job.settings, routing.words.utterance);
  std::optional<Status> ran = co_await run_cancellable(job.cancel, std::move(capture));
  if (!ran) {
    log::info(kCommandTarget, "Transcription cancelled by user (during capture pipeline)");
    co_return std::nullopt;
  }
  // A false Status carries the capture's error for the log and the overlay.
  if (!*ran) {
    log::error(kCommandTarget, "Voice action failed: {}", ran->error());
    show_overlay_error(s, ran->error());
    co_return std::nullopt;
  }
  co_return Completed{0};
}

}  // namespace dikto::processing
