/*
 * Records a finished result and pastes it back into the target application. save_result_entry
 * builds history metadata from the job, the speech facts and the route's entry. It saves that
 * metadata, counts the day's statistics and emits the saved event, whatever the save returned.
 * paste_result first tries to bring back the window captured when dictation started. If that
 * fails, or no window was captured, it falls back to the clipboard plus a pending injection when
 * the application's rules allow it, and otherwise reports an error. On success it pastes through
 * the clipboard method, optionally presses Return and shows a completion notice.
 */
#include "processing/result_delivery.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/focus.hpp"
#include "delivery/injection.hpp"
#include "history/daily_stats.hpp"
#include "history/database.hpp"
#include "history/history_store.hpp"
#include "history/pipeline_timing.hpp"
#include "history/transcription_saved.hpp"
#include "platform/notification.hpp"
#include "processing/final_delivery.hpp"
#include "processing/labels.hpp"
#include "state/app_state.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kResultTarget = "dikto_voice";
namespace pt = history::pipeline_timing;

}  // namespace

void show_overlay(state::AppState& s, state::OverlayState look) {
  // When no overlay is installed the look is dropped and nothing else happens.
  if (auto overlay = s.overlay.get()) overlay->set_overlay_state(std::move(look));
}

void show_overlay_error(state::AppState& s, std::string message) {
  show_overlay(s, state::overlay_state::Error{std::move(message), false});
}

std::optional<std::string> save_result_entry(state::AppState& s, const ProcessingDeps& deps,
                                             const state::ProcessingJob& job, const SpeechFacts& speech,
                                             const ResultEntry& entry, std::string_view failure_message) {
  history::HistoryMeta meta;
  meta.stt_mode = speech.stt_mode;
  meta.stt_provider = std::string(text::trim(speech.stt.provider));
  meta.dictation_language = speech.language;
  meta.session_mode = entry.session_mode;
  meta.active_mode_id = entry.active_mode_id;
  meta.active_mode_name = entry.active_mode_name;
  meta.raw_stt = entry.raw_stt;
  // The word count comes from the final content, not the raw transcript, and the same number feeds
  // the daily statistics and the event payload, so all three agree.
  meta.word_count = text::count_words(entry.content);
  meta.stt_latency_ms = speech.stt_latency_ms;
  meta.improve_active = entry.improve_active;
  meta.target_app = job.target_app_name;
  meta.target_app_path = job.target_app_path;
  std::optional<pt::LlmStage> llm;
  // The timing JSON gets a language-model stage only when the route made a model call; otherwise
  // it receives an empty optional.
  if (entry.llm) llm = pt::LlmStage{entry.llm->provider, entry.llm->model, entry.llm->llm_ms};
  meta.pipeline_timing = pt::pipeline_timing_json(speech.stt, speech.stt_latency_ms, speech.transcript.engine_ms,
                                                  entry.context_ms, llm, job.mic_open_ms);

  std::optional<std::string> id;
  Result<std::string> saved =
      history::save_history_entry(s.config_dir, meta, speech.duration_ms, entry.content,
                                  job.settings.privacy.history_retention_days, *deps.apps, *deps.wall_clock);
  // A failed save does not stop the rest: statistics and the event still run, and the returned id
  // stays empty.
  if (saved) {
    id = std::move(*saved);
  } else {
    log::error(kResultTarget, "{}{}", failure_message, saved.error());
  }

  // The day key comes from the wall clock at save time, not from when the recording started.
  const std::string day = time::format_date(deps.wall_clock->now(), 0);
  // If the database cannot be opened, the statistics update is skipped without any log line, even
  // when log_stats_failure is set.
  if (auto conn = history::open_db(s.config_dir)) {
    Status counted =
        history::record_daily_stats(*conn, day, meta.word_count, speech.stt_latency_ms, *deps.wall_clock);
    if (!counted && entry.log_stats_failure) log::error(kResultTarget, "Failed to record daily stats: {}", counted.error());
  }
  std::string payload;
  history::write_transcription_saved_payload(payload, {speech.stt_latency_ms, meta.word_count});
  (void)s.app->emit(history::kTranscriptionSavedEvent, payload);
  return id;
}

boost::asio::awaitable<PasteOutcome> paste_result(std::shared_ptr<state::AppState> app, ProcessingDeps& deps,
                                                  const state::ProcessingJob& job, const std::string& text,
                                                  std::string_view success_message, bool press_enter_after,
                                                  std::string_view who) {
  state::AppState& s = *app;
  const config::AppConfig& c = job.settings;
  PasteOutcome out;

  std::optional<std::string> blocked;
  // A zero window handle counts the same as none, so it goes down the blocked path instead of
  // attempting focus.
  if (job.target_window && *job.target_window != 0) {
    std::shared_ptr<FocusPreparer> focus = task_focus(app, deps);
    async::Runtime& runtime = s.app->runtime();
    const std::optional<std::uint64_t> target = job.target_window;
    // The focus preparation's error text becomes the blocked reason that is logged and that
    // decides the clipboard fallback.
    Status ready = co_await spawn_focus_preparation(runtime, *focus, target, c.return_to_origin);
    if (!ready) blocked = ready.error();
  } else {
    log::warn(kResultTarget, "[injection-focus] {}: no saved target HWND at injection time; blocking blind inject",
              who);
    blocked = "No target window captured for this dictation";
  }

  if (blocked) {
    log::error(kResultTarget, "[injection-focus] {} injection blocked: {}", who, *blocked);
    std::optional<std::string_view> process;
    if (job.target_app_name) process = *job.target_app_name;
    // When the fallback is not allowed, the text is never placed on the clipboard; it stays only
    // in the saved history entry.
    if (!delivery::clipboard_fallback_allowed(c, process, job.sensitive_app)) {
      out.error = "Direct injection blocked for this app \u2014 text saved in Dikto only";
    } else if (!s.clipboard || !delivery::set_clipboard_text(*s.clipboard, text)) {
      out.error = "Could not copy text to clipboard";
    } else {
      const std::string label = app_label_or_your_app_opt(job.target_app_name);
      // The pending injection keeps the job's original window value, even when it is empty or
      // zero, along with the label shown in the fallback overlay.
      const state::PendingInjection pending{job.target_window, text, job.target_app_name, label};
      co_await store_pending(s, pending);
      show_overlay(s, state::overlay_state::ClipboardFallback{label, text.size()});
      out.clipboard_fallback_used = true;
    }
    // Every blocked case returns here, so none of them presses Return or shows the completion
    // notice.
    co_return out;
  }

  // The 60 ms pause is taken only when returning to the origin window is enabled.
  if (c.return_to_origin) deps.waits->sleep_ms(60);
  config::FormattingConfig pasted = c.formatting;
  // Pasting works on a copy of the formatting with the method forced to Clipboard, so the
  // configured method is ignored and the job's settings stay unchanged.
  pasted.injection_method = config::InjectionMethod::Clipboard;
  const delivery::DeliveryDesktop desktop{s.make_key_synth, s.clipboard, deps.waits, deps.release_stuck_modifiers};
  Status injected = co_await delivery::inject_text(desktop, text, pasted);
  if (!injected) {
    // Only the exact value "voice-edit" selects its own log prefix; any other caller name logs as
    // "Command/voice-edit".
    log::error(kResultTarget, "{} injection failed: {}", who == "voice-edit" ? "Voice-edit" : "Command/voice-edit",
               injected.error());
    out.error = "Could not insert text: " + injected.error();
    co_return out;
  }
  if (press_enter_after) {
    // Waits 40 ms after the paste before pressing Return.
    deps.waits->sleep_ms(40);
    press_return_logged(s.make_key_synth);
  }
  // The notification's result is discarded, and the completion notice appears only on this fully
  // successful path.
  if (c.notifications.show_completion) (void)platform::show_notification(*s.notification_app, success_message);
  co_return out;
}

}  // namespace dikto::processing
