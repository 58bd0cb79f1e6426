/*
 * Turns one finished recording into delivered text. process_dictation first either switches a
 * sensitive target to a local engine or refuses it. It then runs the speech gate and the
 * transcription attempts and routes the transcript. A plain dictation goes through polish and
 * finish_dictation, which formats it, writes the history entry and delivers it. Shared state sits
 * in AppState behind async locks that are each held only briefly. An EndGuard armed at the start
 * spawns a repair if the coroutine leaves before its last line disarms it. Every normal end sets
 * AudioState::Idle, rebuilds the tray and chooses the final overlay.
 */
#include "processing/process_dictation.hpp"

#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "audio/vad.hpp"
#include "audio/voiced.hpp"
#include "config/effective.hpp"
#include "config/privacy.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/context_capture.hpp"
#include "delivery/focus.hpp"
#include "delivery/injection.hpp"
#include "diagnostics/app_log.hpp"
#include "history/daily_stats.hpp"
#include "history/database.hpp"
#include "history/history_store.hpp"
#include "history/pipeline_timing.hpp"
#include "history/transcription_saved.hpp"
#include "platform/notification.hpp"
#include "config/credentials.hpp"
#include "modes/formatting/formatting.hpp"
#include "processing/command_stage.hpp"
#include "processing/context_stage.hpp"
#include "processing/final_delivery.hpp"
#include "processing/formatting_stage.hpp"
#include "processing/labels.hpp"
#include "processing/polish.hpp"
#include "session/media_pause.hpp"
#include "processing/timeout.hpp"
#include "state/app_state.hpp"
#include "stt/models.hpp"

namespace dikto::processing {
namespace {

// The log target under which every message of this file is written.
constexpr std::string_view kProcessDictationTarget = "dikto_voice";
using state::AppState;
using state::AudioState;
namespace ov = state::overlay_state;

// When no overlay is installed, the look is dropped without error.
void set_overlay(AppState& s, state::OverlayState look) {
  if (auto overlay = s.overlay.get()) overlay->set_overlay_state(std::move(look));
}

// Like set_overlay, this does nothing when no overlay is installed.
void reset_overlay(AppState& s) {
  if (auto overlay = s.overlay.get()) overlay->reset_overlay_state();
}

// The tray's enable switch, read under the settings lock (held for the read only).
boost::asio::awaitable<bool> dictation_enabled(AppState& s) {
  // The settings guard is released at co_return, so callers never hold the settings lock while
  // they take the audio-state lock afterwards.
  auto settings = co_await s.config->lock();
  co_return settings->config.dictation_enabled;
}

// The hook is optional; an empty function means no tray refresh.
void refresh_tray(const ProcessingDeps& deps, bool enabled) {
  if (deps.refresh_tray) deps.refresh_tray(enabled);
}

// Resets the overlay after `delay`, in a task of its own.
void spawn_delayed_overlay_reset(std::shared_ptr<AppState> app, std::shared_ptr<ProcessingDeps> deps,
                                 std::chrono::milliseconds delay) {
  // The lambda captures nothing and takes its arguments as parameters. A coroutine frame copies
  // its parameters, while captures would live in the temporary lambda object, which is gone once
  // spawn returns.
  auto task = [](std::shared_ptr<AppState> app, std::shared_ptr<ProcessingDeps> deps,
                 std::chrono::milliseconds delay) -> boost::asio::awaitable<void> {
    // Sleeps on the task clock rather than the system clock, so a fake clock decides when the
    // reset runs.
    co_await deps->clock->sleep_until(deps->clock->now() + delay);
    reset_overlay(*app);
  };
  app->app->runtime().spawn(task(app, deps, delay));
}

// The end of a task that did not reach its own end: media back, Idle, the
// overlay reset.
boost::asio::awaitable<void> on_processing_ended_abnormally(std::shared_ptr<AppState> app,
                                                            std::shared_ptr<ProcessingDeps> deps) {
  // Media is resumed before any lock is taken, so playback comes back even if the state turns out
  // to be already repaired.
  session::clear_media_pause_guard(*app);
  session::request_resume(*app);
  const bool enabled = co_await dictation_enabled(*app);
  auto audio = co_await app->audio_state->lock();
  // Only a state still stuck in Processing is repaired; any other state is left as it is, with no
  // log line.
  if (*audio == AudioState::Processing) {
    log::error(kProcessDictationTarget, "Dictation processing ended abnormally; resetting overlay state");
    *audio = AudioState::Idle;
    refresh_tray(*deps, enabled);
    reset_overlay(*app);
  }
}

// A scope guard for process_dictation. Each path that finishes its own ending calls disarm; any
// other exit, such as an exception or a coroutine destroyed mid-await, leaves it armed.
class EndGuard {
 public:
  EndGuard(std::shared_ptr<AppState> app, std::shared_ptr<ProcessingDeps> deps)
      : app_(std::move(app)), deps_(std::move(deps)) {}
  EndGuard(const EndGuard&) = delete;
  EndGuard& operator=(const EndGuard&) = delete;
  // A destructor can neither co_await nor safely throw, so the repair is spawned as a separate
  // task and a failing spawn is only logged.
  ~EndGuard() {
    if (!armed_) return;
    try {
      app_->app->runtime().spawn(on_processing_ended_abnormally(app_, deps_));
    } catch (...) {
      log::error(kProcessDictationTarget, "Dictation processing ended abnormally; the state could not be repaired");
    }
  }
  void disarm() { armed_ = false; }

 private:
  std::shared_ptr<AppState> app_;
  std::shared_ptr<ProcessingDeps> deps_;
  bool armed_ = true;
};

// A display label for the speech mode, stored in the history entry and passed to the route
// handlers.
std::string_view stt_mode_label(config::STTMode mode) {
  switch (mode) {
    case config::STTMode::Cloud: return "Cloud";
    case config::STTMode::Local: return "Local";
    case config::STTMode::Hybrid: return "Hybrid";
    case config::STTMode::Auto: return "Auto";
  }
  // Reached only with a value outside the four listed enumerators.
  return "Cloud";
}

// The result is none when the rate is zero or when the audio is shorter than one millisecond. Very
// long input is clamped to the uint32 maximum.
std::optional<std::uint32_t> audio_duration_ms(std::size_t count, std::uint32_t rate) {
  if (rate == 0) return std::nullopt;
  // count × 1000 / rate without overflow: whole seconds, then the rest.
  const std::uint64_t secs = count / rate;
  if (secs > std::numeric_limits<std::uint32_t>::max() / 1000U) return std::numeric_limits<std::uint32_t>::max();
  // The remainder is below the rate, so multiplying it by 1000 cannot overflow 64 bits. Example:
  // 24000 samples at 16000 Hz gives secs = 1 and 8000 × 1000 / 16000 = 500, so the result is 1500
  // ms.
  const std::uint64_t ms = secs * 1000U + (count % rate) * 1000U / rate;
  // Example: 8 samples at 16000 Hz gives 0 + 8000 / 16000 = 0, which becomes none rather than a
  // zero duration.
  if (ms == 0) return std::nullopt;
  if (ms > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(ms);
}

// Non-positive durations become 0, and anything above the uint32 maximum (about 49.7 days) is
// capped.
std::uint32_t millis_u32(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<long long>(ms, static_cast<long long>(std::numeric_limits<std::uint32_t>::max())));
}

// Builds a JSON array with each reply quoted and escaped by append_quoted; {"a","b"} becomes
// ["a","b"]. An empty list gives none instead of "[]".
std::optional<std::string> replies_json(const std::vector<std::string>& replies) {
  if (replies.empty()) return std::nullopt;
  std::string out = "[";
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, replies[i]);
  }
  out += ']';
  return out;
}

// ---- history entry, statistics and events ----

struct EntryFacts {
  // The pointer fields do not own their targets. They point at finish_dictation's arguments and
  // must stay valid while record_history runs. entry_meta dereferences both stt and transcript
  // without a null check.
  const config::STTConfig* stt = nullptr;
  std::string stt_mode;
  std::string language;
  const stt::SttTranscript* transcript = nullptr;
  std::string formatted_text;
  std::uint32_t word_count = 0;
  std::uint32_t stt_latency_ms = 0;
  std::string raw_stt;  // the routed transcript before polish and formatting
  bool fidelity_flag = false;
  std::optional<std::string> timing_json;
  std::optional<std::string> context_sources;
  std::optional<std::uint32_t> duration_ms;
  // The recording, kept beside the entry when the settings say so.
  std::shared_ptr<const std::vector<float>> samples;
};

// Resolves the active mode again from the job's own settings snapshot. Both session_mode and
// active_mode_id receive the mode id.
history::HistoryMeta entry_meta(const state::ProcessingJob& job, const EntryFacts& f) {
  const config::DictationMode mode = config::resolve_active_mode(job.settings);
  history::HistoryMeta m;
  m.stt_mode = f.stt_mode;
  m.stt_provider = std::string(text::trim(f.stt->provider));
  m.dictation_language = f.language;
  m.session_mode = mode.id;
  m.active_mode_id = mode.id;
  m.active_mode_name = config::mode_display_name(&mode);
  m.context_sources = f.context_sources;
  m.pipeline_timing = f.timing_json;
  m.raw_stt = f.raw_stt;
  m.stt_replies = replies_json(f.transcript->replies);
  // The word timings are stored only when the engine returned words; otherwise the field stays
  // unset.
  if (!f.transcript->words.empty()) m.stt_words = stt::words_json(f.transcript->words);
  m.word_count = f.word_count;
  m.stt_latency_ms = f.stt_latency_ms;
  m.improve_active = mode.improve_enabled;
  m.auto_activated = job.mode_auto_activated;
  m.fidelity_flag = f.fidelity_flag;
  m.target_app = job.target_app_name;
  m.target_app_path = job.target_app_path;
  return m;
}

// Saves (or replaces) the entry, ties the last recording to it (and has a
// live dictation's audio saved beside it when recordings are kept), counts
// the day and emits both events; the id of the entry when it was stored.
boost::asio::awaitable<std::optional<std::string>> record_history(AppState& s, const ProcessingDeps& deps,
                                                                const state::ProcessingJob& job, const EntryFacts& f) {
  const history::HistoryMeta meta = entry_meta(job, f);
  std::optional<std::string> id;
  // A job replaces an existing entry only when it is not live and carries an entry id. Every other
  // job saves a new entry.
  if (!job.live_recording && job.retranscribe_entry_id) {
    auto replaced = history::replace_history_transcription(s.config_dir, *job.retranscribe_entry_id, f.formatted_text,
                                                           meta, *deps.wall_clock);
    // Three cases: a storage error, false when the row no longer exists, and true on success. Only
    // success yields an id.
    if (!replaced) {
      log::error(kProcessDictationTarget, "Failed to replace transcription: {}", replaced.error());
    } else if (!*replaced) {
      log::error(kProcessDictationTarget, "Failed to replace transcription: row not found");
    } else {
      id = *job.retranscribe_entry_id;
    }
  } else {
    auto saved = history::save_history_entry(s.config_dir, meta, f.duration_ms, f.formatted_text,
                                             job.settings.privacy.history_retention_days, *deps.apps,
                                             *deps.wall_clock);
    if (!saved) {
      log::error(kProcessDictationTarget, "Failed to save transcription to DB: {}", saved.error());
    } else {
      id = std::move(*saved);
    }
  }

  // The last recording is linked only when an entry was actually stored, and only if one is held.
  if (id) {
    auto last = co_await s.last_recording->lock();
    if (*last) {
      (*last)->retranscribe_entry_id = *id;
      (*last)->from_history = true;
    }
  }
  const config::PrivacyConfig& privacy = job.settings.privacy;
  // Audio is saved beside the entry only when all of these hold: an id was stored, the job is
  // live, recordings are kept and a saver is installed.
  if (id && job.live_recording && privacy.keep_recordings && deps.save_recording) {
    deps.save_recording({.config_dir = s.config_dir,
                         .entry_id = *id,
                         .samples = f.samples,
                         .sample_rate = job.sample_rate,
                         .recording_retention_days = privacy.recording_retention_days,
                         .history_retention_days = privacy.history_retention_days,
                         .flac = privacy.recording_format == config::RecordingFormat::flac});
  }

  // The statistics day is computed with offset 0, which is the UTC day.
  const std::string day = time::format_date(deps.wall_clock->now(), 0);
  // When the database cannot be opened, the day's statistics are skipped without a log line.
  if (auto conn = history::open_db(s.config_dir)) {
    if (Status counted = history::record_daily_stats(*conn, day, f.word_count, f.stt_latency_ms, *deps.wall_clock);
        !counted) {
      log::error(kProcessDictationTarget, "Failed to record daily stats: {}", counted.error());
    }
  }

  // Both events are emitted even when saving the entry failed.
  std::string saved_payload;
  history::write_transcription_saved_payload(saved_payload, {f.stt_latency_ms, f.word_count});
  (void)s.app->emit(history::kTranscriptionSavedEvent, saved_payload);
  std::string result_payload;
  // The dictation-result payload is the formatted text as a single JSON string.
  json::append_quoted(result_payload, f.formatted_text);
  (void)s.app->emit("dictation-result", result_payload);
  co_return id;
}

// Stages after the polish: formatting and clipboard placement, the fidelity
// question, the capture, the timing record, the entry with the day's
// statistics and events, then the delivery. The words delivered into the
// target when the dictation's work was done (0 when its message went to the
// review instead).
boost::asio::awaitable<Completed> finish_dictation(std::shared_ptr<AppState> app, std::shared_ptr<ProcessingDeps> deps,
                                                   const state::ProcessingJob& job, const config::STTConfig& stt,
                                                   const stt::SttTranscript& transcript, const PolishResult& polish,
                                                   const config::DictationMode& mode, const DictationContext& context,
                                                   bool press_enter_after, std::uint32_t stt_latency_ms,
                                                   std::optional<std::uint32_t> duration_ms,
                                                   std::shared_ptr<const std::vector<float>> samples,
                                                   TaskClock::time_point started) {
  const delivery::ContextSnapshot& snapshot = context.snapshot;
  AppState& s = *app;
  TaskClock& clock = *deps->clock;
  const config::AppConfig& c = job.settings;
  // Falls back to "auto" when the job names no language; only the first language is used.
  const std::string language = job.languages.empty() ? std::string("auto") : job.languages.front();

  // The text is copied out so that the lock is released before formatting runs.
  std::string last_text;
  {
    auto last = co_await s.last_delivered_text->lock();
    last_text = *last;
  }
  FormattedText formatted = format_polished(c, polish, last_text, s.last_text_len->load());
  std::optional<state::PendingClipboardInsert> taken;
  {
    // std::exchange takes the pending insert and empties the slot in one step under the lock, so a
    // pending insert is used by one run at most.
    auto slot = co_await s.pending_clipboard_insert->lock();
    taken = std::exchange(*slot, std::nullopt);
  }
  // A false result ends the run without a completion, before any history entry, statistics or
  // event.
  if (!co_await place_clipboard_text(formatted, std::move(taken), job.sensitive_app, c, deps->llm.get(), job.cancel)) {
    co_return std::nullopt;
  }

  bool fidelity_flag = false;
  // The fidelity question is asked only after a reply was accepted and a hook is installed;
  // otherwise the flag stays false.
  if (polish.polished && deps->fidelity_check) {
    boost::asio::awaitable<bool> asked =
        deps->fidelity_check(c, job.sensitive_app, language, polish.speech_text, formatted.text);
    fidelity_flag = co_await std::move(asked);
  }

  // The capture is written only when a polish request was built, the mode's context is enabled and
  // the logging setting asks for captures. A failed write is only a warning.
  if (polish.attempted && mode.context.enabled && c.logging.capture_llm_polish) {
    if (auto sink = s.polish_capture.get()) {
      const CaptureFacts facts{stt,           mode,          snapshot, transcript.text, duration_ms, stt_latency_ms,
                               millis_u32(clock.now() - started), time::format_rfc3339(deps->wall_clock->now())};
      if (Status written = sink->write_llm_polish_session(polish_capture_session(facts, polish, formatted.text));
          !written) {
        log::warn(kProcessDictationTarget, "LLM polish capture append failed: {}", written.error());
      }
    }
  }
  log::info(kProcessDictationTarget, "Transcription completed: raw_len={} formatted_len={} actions={} injection={}",
            polish.text.size(), formatted.text.size(), formatted.pre_actions.size(),
            delivery::injection_method_name(c.formatting.injection_method));

  EntryFacts facts;
  facts.stt = &stt;
  facts.stt_mode = std::string(stt_mode_label(stt.mode));
  facts.language = language;
  facts.transcript = &transcript;
  facts.formatted_text = formatted.text;
  facts.word_count = text::count_words(formatted.text);
  facts.stt_latency_ms = stt_latency_ms;
  facts.raw_stt = polish.speech_text;
  facts.fidelity_flag = fidelity_flag;
  const TimingFacts timing{stt, transcript, stt_latency_ms, context.context_ms, job.mic_open_ms, press_enter_after};
  facts.timing_json = timing_record(timing, polish).serialize();
  facts.context_sources = context.sources_json;
  facts.duration_ms = duration_ms;
  facts.samples = std::move(samples);
  // The history entry is written before the cancel check and the delivery, so a cancel from here
  // on still leaves the entry and its events.
  const std::optional<std::string> entry_id = co_await record_history(s, *deps, job, facts);

  // The insert timer starts here, so the amended timing covers the cancel check and the delivery.
  const auto insert_start = clock.now();
  if (job.cancel.is_cancelled()) {
    log::info(kProcessDictationTarget, "Transcription cancelled by user (before insert)");
    co_return std::nullopt;
  }
  const bool delivered = co_await deliver_dictation(app, *deps, job, formatted, press_enter_after);
  // The insert timing is patched into the entry whether or not the delivery succeeded.
  if (entry_id) {
    if (Status amended =
            history::amend_pipeline_timing(s.config_dir, *entry_id, millis_u32(clock.now() - insert_start));
        !amended) {
      log::warn(kProcessDictationTarget, "Failed to patch insert timing: {}", amended.error());
    }
  }
  if (!delivered) co_return std::nullopt;
  // A run that used a taken clipboard insert counts 0 words. Otherwise the result is the word
  // count of the formatted text.
  co_return Completed{formatted.taken_insert ? 0U : text::count_words(formatted.text)};
}

// The sensitive-application refusal: the recording goes nowhere; a normal end
// that keeps its message shown.
boost::asio::awaitable<void> refuse_sensitive(std::shared_ptr<AppState> app, ProcessingDeps& deps) {
  static constexpr std::string_view kMessage =
      "This app is marked sensitive. Install a local speech engine in Settings → Local providers before dictating "
      "here.";
  AppState& s = *app;
  log::warn(kProcessDictationTarget, "{}", kMessage);
  // The message stays on the overlay; no delayed reset is scheduled.
  set_overlay(s, ov::Error{std::string(kMessage), false});
  session::clear_media_pause_guard(s);
  session::request_resume(s);
  const bool enabled = co_await dictation_enabled(s);
  // Unlike the abnormal-end repair, this sets Idle without checking the current state.
  auto audio = co_await s.audio_state->lock();
  *audio = AudioState::Idle;
  refresh_tray(deps, enabled);
}

}  // namespace

boost::asio::awaitable<void> process_dictation(std::shared_ptr<AppState> app, std::shared_ptr<ProcessingDeps> deps,
                                               state::ProcessingJob job) {
  EndGuard guard(app, deps);
  AppState& s = *app;
  TaskClock& clock = *deps->clock;
  const auto started = clock.now();
  const config::AppConfig& c = job.settings;

  // A local copy, because a sensitive target rewrites the provider, mode and model below.
  config::STTConfig stt = config::stt_config_for_model(c.stt_config, job.voice_model);
  if (job.sensitive_app) {
    // With no hook, or no ready local model, the recording is refused. refuse_sensitive has
    // already done the ending, so the guard is disarmed before returning.
    if (!deps->first_ready_local_model || !deps->first_ready_local_model()) {
      co_await refuse_sensitive(app, *deps);
      guard.disarm();
      co_return;
    }
    stt.provider = "local";
    stt.mode = config::STTMode::Local;
    // An existing local model choice is kept; "sensevoice" is used only when none is set.
    if (!stt.local_model || stt.local_model->empty()) stt.local_model = "sensevoice";
  }
  const audio::vad::VadParams vad = audio::vad::params_for_preset(stt.vad_preset);

  // The gate must run before the next line moves job.samples into the shared buffer.
  const SpeechGateOutcome gate = run_speech_gate(job.samples, job.sample_rate, stt.audio_filter, deps->measure_voiced);
  auto samples = std::make_shared<const std::vector<float>>(std::move(job.samples));
  const std::optional<std::uint32_t> duration_ms = audio_duration_ms(samples->size(), job.sample_rate);

  // The hand-off installed this run's token before the state became
  // Processing; a cancel that came meanwhile is kept.
  const CancellationToken cancel = job.cancel;
  {
    // The slot is overwritten only when it holds a different token, so an existing token keeps any
    // cancel it already received.
    auto slot = co_await s.processing_cancel->write();
    if (!slot->same_as(cancel)) *slot = cancel;
  }

  AttemptsInput input;
  input.request.factory = deps->factory;
  // The application state is handed to the attempts only in Local mode.
  if (stt.mode == config::STTMode::Local) input.request.app = app;
  input.request.settings = stt;
  if (!job.languages.empty()) input.request.language = job.languages.front();
  input.request.prompt = job.vocabulary_prompt;
  input.request.voiced_ms = gate.voiced_ms;
  input.request.provider_keys = config::build_provider_keys(c);
  input.request.samples = samples;
  input.request.vad = vad;
  input.request.sample_rate = job.sample_rate;
  input.request.word_timestamps = true;
  input.cancel = cancel;
  input.first_deadline_secs = transcription_timeout(s.config_dir, stt, duration_ms, *deps->wall_clock);
  // The deadline cap is at least one second, even when the setting is 0.
  input.deadline_cap_secs = std::max<std::uint64_t>(1, stt.transcription_timeout.timeout_max_seconds);
  input.look = {job.context_sources, job.context_label, job.is_voice_edit, job.context_active};

  // Named: a lambda written inside a co_await expression is destroyed twice by g++ 12.
  OverlaySetter progress = [weak = std::weak_ptr<AppState>(app)](state::OverlayState look) {
    if (auto a = weak.lock()) set_overlay(*a, std::move(look));
  };
  // A copy of the clock handle is moved into the attempts, so deps keeps its own.
  std::shared_ptr<TaskClock> clock_handle = deps->clock;
  AttemptsOutcome outcome =
      co_await run_transcription_attempts(std::move(input), std::move(clock_handle), deps->start_attempt, progress);

  // Stays empty unless a route finishes its work; the end below chooses the overlay from it.
  Completed completed;
  bool press_enter_disabled = false;
  DictationContext context;
  if (outcome.last_error) {
    log::error(kProcessDictationTarget, "Transcription failed: {}", outcome.last_error->message);
    // The error look receives true only when samples were recorded and the capture was not silent.
    set_overlay(s, ov::Error{failure_message(*outcome.last_error, outcome.final_deadline_secs),
                             !samples->empty() && !job.capture_silent});
  } else if (outcome.transcript) {
    // The speech-to-text latency is measured from the attempt's own start, not from the start of
    // the task.
    const std::uint32_t stt_latency_ms = millis_u32(clock.now() - outcome.stt_start);
    // A cancel is checked before emptiness, so a cancelled blank transcript is logged as
    // cancelled.
    if (cancel.is_cancelled()) {
      log::info(kProcessDictationTarget, "Transcription cancelled by user (after STT)");
    } else if (text::is_blank(outcome.transcript->text)) {
      log::info(kProcessDictationTarget, "Transcription empty (no speech), skipping save and injection");
    } else {
      const std::string language = job.languages.empty() ? std::string("auto") : job.languages.front();
      // The transcript is trimmed before routing; routing decides between dictation, commands,
      // edits, captures and refinement.
      const Routing routing = co_await route_transcript(s, job, std::string(text::trim(outcome.transcript->text)),
                                                        language, deps->decide_post_stt);
      press_enter_disabled = routing.words.press_enter_disabled;
      const SpeechFacts speech{stt,      *outcome.transcript, std::string(stt_mode_label(stt.mode)),
                               language, stt_latency_ms,      duration_ms};
      switch (routing.route) {
        // A cancelled route leaves completed empty.
        case Route::Cancelled: break;
        case Route::Refinement: completed = co_await run_refinement_route(app, deps, job, routing, speech); break;
        case Route::VoiceCommand: completed = co_await run_voice_command_route(app, deps, job, routing, speech); break;
        case Route::Capture: completed = co_await run_capture_route(app, deps, job, routing, speech); break;
        case Route::VoiceEdit: completed = co_await run_voice_edit_route(app, deps, job, routing, speech); break;
        case Route::Dictation: {
          const config::DictationMode mode = config::resolve_active_mode(c);
          context = co_await dictation_context(app, *deps, job, mode);
          const std::string& speech_text = routing.words.spoken_text;
          // Kept as spoken: a quick-edit phrase (formatting acts on it), the
          // decision's verdict, a sensitive target's words (never sent to a
          // language model), and nothing at all (a model asked to polish
          // nothing may invent text).
          const bool pass_through = routing.pass_through || job.sensitive_app || text::is_blank(speech_text);
          PolishInput polish_in{c, mode, context.snapshot, speech_text, pass_through, cancel};
          // None means the dictation was cancelled. finish_dictation is skipped and completed
          // stays empty.
          std::optional<PolishResult> polish = co_await polish_transcript(polish_in, deps->llm.get(), clock);
          if (polish) {
            completed = co_await finish_dictation(app, deps, job, stt, *outcome.transcript, *polish, mode, context,
                                                  routing.words.press_enter_after, stt_latency_ms, duration_ms,
                                                  samples, started);
          }
          break;
        }
      }
    }
  }

  // The end: Idle, the tray, the final overlay, all under the state lock.
  const bool enabled = co_await dictation_enabled(s);
  auto audio = co_await s.audio_state->lock();
  *audio = AudioState::Idle;
  refresh_tray(*deps, enabled);
  // When Press Enter was disabled, its notice replaces the success look of a completed run.
  if (completed && press_enter_disabled) {
    set_overlay(s, ov::Status{"Press Enter is off \u2014 enable in Commands", std::nullopt});
    spawn_delayed_overlay_reset(app, deps, std::chrono::milliseconds(1600));
  } else if (completed) {
    // The words this run delivered; none after a command that finished its
    // action itself, a capture or a clipboard link.
    ov::Success success;
    // The word count is set only when it is nonzero, so a run that delivered nothing shows no
    // count.
    if (*completed) success.word_count = *completed;
    success.context_sources = context.sources;
    success.context_label = context.label;
    success.context_active = context.active;
    // Marked as copied for any job that is not a live recording.
    success.copied = !job.live_recording;
    set_overlay(s, success);
    spawn_delayed_overlay_reset(app, deps, std::chrono::milliseconds(1600));
  } else if (!outcome.last_error && (!outcome.transcript || cancel.is_cancelled())) {
    reset_overlay(s);
  } else if (outcome.transcript && text::is_blank(outcome.transcript->text)) {
    // A silent microphone gets an error look with no delayed reset. Ordinary silence gets a status
    // that clears after 1.5 s.
    if (job.capture_silent) {
      set_overlay(s, ov::Error{"No sound from the microphone", false});
    } else {
      set_overlay(s, ov::Status{"No speech detected", std::nullopt});
      spawn_delayed_overlay_reset(app, deps, std::chrono::milliseconds(1500));
    }
  }
  // Reached only at the normal end, which has already set Idle itself.
  guard.disarm();
}

ProcessingDeps default_processing_deps(std::shared_ptr<const stt::ProviderFactory> factory,
                                       const std::filesystem::path& data_dir) {
  ProcessingDeps deps;
  deps.clock = real_task_clock();
  // Each attempt starts through start_transcription_attempt, which is swappable in tests.
  deps.start_attempt = [](TranscriptionJob job) { return start_transcription_attempt(std::move(job)); };
  deps.factory = std::move(factory);
  deps.save_recording = [](history::recording::SaveJob job) {
    // The thread is detached and nothing joins or awaits it; the job is moved into it.
    std::thread(history::recording::history_recording_save_thread, std::move(job)).detach();
  };
  deps.measure_voiced = [](std::span<const float> samples, std::uint32_t rate) {
    return audio::measure_voiced_ms(samples, rate);
  };
  // data_dir is captured by value, so the lambda stays valid after the caller's path is gone.
  deps.first_ready_local_model = [data_dir] { return stt::models::first_ready_local_model(data_dir); };
  return deps;
}

// Holds the application state weakly, so this service, stored inside that state, does not keep it
// alive.
ProcessingTask::ProcessingTask(std::weak_ptr<AppState> app, ProcessingDeps deps)
    : app_(std::move(app)), deps_(std::make_shared<ProcessingDeps>(std::move(deps))) {}

void ProcessingTask::spawn_process_dictation(state::ProcessingJob job) {
  auto app = app_.lock();
  // When the application state is already gone, the job is dropped silently.
  if (!app) return;
  // Each task is spawned detached and shares the same deps object with every other task.
  app->app->runtime().spawn(process_dictation(app, deps_, std::move(job)));
}

}  // namespace dikto::processing
