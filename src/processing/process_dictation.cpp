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
#include "processing/labels.hpp"
#include "session/media_pause.hpp"
#include "processing/timeout.hpp"
#include "state/app_state.hpp"
#include "stt/models.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kProcessDictationTarget = "dikto_voice";
using state::AppState;
using state::AudioState;
namespace ov = state::overlay_state;

void set_overlay(AppState& s, state::OverlayState look) {
  if (auto overlay = s.overlay.get()) overlay->set_overlay_state(std::move(look));
}

void reset_overlay(AppState& s) {
  if (auto overlay = s.overlay.get()) overlay->reset_overlay_state();
}

// The tray's enable switch, read under the settings lock (held for the read only).
boost::asio::awaitable<bool> dictation_enabled(AppState& s) {
  auto settings = co_await s.config->lock();
  co_return settings->config.dictation_enabled;
}

void refresh_tray(const ProcessingDeps& deps, bool enabled) {
  if (deps.refresh_tray) deps.refresh_tray(enabled);
}

// Resets the overlay after `delay`, in a task of its own.
void spawn_delayed_overlay_reset(std::shared_ptr<AppState> app, std::shared_ptr<ProcessingDeps> deps,
                                 std::chrono::milliseconds delay) {
  auto task = [](std::shared_ptr<AppState> app, std::shared_ptr<ProcessingDeps> deps,
                 std::chrono::milliseconds delay) -> boost::asio::awaitable<void> {
    co_await deps->clock->sleep_until(deps->clock->now() + delay);
    reset_overlay(*app);
  };
  app->app->runtime().spawn(task(app, deps, delay));
}

// The end of a task that did not reach its own end: media back, Idle, the
// overlay reset.
boost::asio::awaitable<void> on_processing_ended_abnormally(std::shared_ptr<AppState> app,
                                                            std::shared_ptr<ProcessingDeps> deps) {
  session::clear_media_pause_guard(*app);
  session::request_resume(*app);
  const bool enabled = co_await dictation_enabled(*app);
  auto audio = co_await app->audio_state->lock();
  if (*audio == AudioState::Processing) {
    log::error(kProcessDictationTarget, "Dictation processing ended abnormally; resetting overlay state");
    *audio = AudioState::Idle;
    refresh_tray(*deps, enabled);
    reset_overlay(*app);
  }
}

class EndGuard {
 public:
  EndGuard(std::shared_ptr<AppState> app, std::shared_ptr<ProcessingDeps> deps)
      : app_(std::move(app)), deps_(std::move(deps)) {}
  EndGuard(const EndGuard&) = delete;
  EndGuard& operator=(const EndGuard&) = delete;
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

std::string_view stt_mode_label(config::STTMode mode) {
  switch (mode) {
    case config::STTMode::Cloud: return "Cloud";
    case config::STTMode::Local: return "Local";
    case config::STTMode::Hybrid: return "Hybrid";
    case config::STTMode::Auto: return "Auto";
  }
  return "Cloud";
}

std::optional<std::uint32_t> audio_duration_ms(std::size_t count, std::uint32_t rate) {
  if (rate == 0) return std::nullopt;
  // count × 1000 / rate without overflow: whole seconds, then the rest.
  const std::uint64_t secs = count / rate;
  if (secs > std::numeric_limits<std::uint32_t>::max() / 1000U) return std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t ms = secs * 1000U + (count % rate) * 1000U / rate;
  if (ms == 0) return std::nullopt;
  if (ms > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(ms);
}

std::uint32_t millis_u32(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<long long>(ms, static_cast<long long>(std::numeric_limits<std::uint32_t>::max())));
}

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

// The application the dictation was meant for, as the overlay names it.
std::string app_label(const state::ProcessingJob& job) { return app_label_or_your_app_opt(job.target_app_name); }

// ---- history entry, statistics and events ----

struct EntryFacts {
  const config::STTConfig* stt = nullptr;
  std::string stt_mode;
  std::string language;
  const stt::SttTranscript* transcript = nullptr;
  std::string formatted_text;
  std::uint32_t word_count = 0;
  std::uint32_t stt_latency_ms = 0;
  std::string timing_json;
  std::optional<std::uint32_t> duration_ms;
  // The recording, kept beside the entry when the settings say so.
  std::shared_ptr<const std::vector<float>> samples;
};

history::HistoryMeta entry_meta(const state::ProcessingJob& job, const EntryFacts& f) {
  const config::DictationMode mode = config::resolve_active_mode(job.settings);
  history::HistoryMeta m;
  m.stt_mode = f.stt_mode;
  m.stt_provider = std::string(text::trim(f.stt->provider));
  m.dictation_language = f.language;
  m.session_mode = mode.id;
  m.active_mode_id = mode.id;
  m.active_mode_name = config::mode_display_name(&mode);
  m.pipeline_timing = f.timing_json;
  m.raw_stt = f.transcript->text;
  m.stt_replies = replies_json(f.transcript->replies);
  if (!f.transcript->words.empty()) m.stt_words = stt::words_json(f.transcript->words);
  m.word_count = f.word_count;
  m.stt_latency_ms = f.stt_latency_ms;
  m.improve_active = mode.improve_enabled;
  m.auto_activated = job.mode_auto_activated;
  m.fidelity_flag = false;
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
  if (!job.live_recording && job.retranscribe_entry_id) {
    auto replaced = history::replace_history_transcription(s.config_dir, *job.retranscribe_entry_id, f.formatted_text,
                                                           meta, *deps.wall_clock);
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

  if (id) {
    auto last = co_await s.last_recording->lock();
    if (*last) {
      (*last)->retranscribe_entry_id = *id;
      (*last)->from_history = true;
    }
  }
  const config::PrivacyConfig& privacy = job.settings.privacy;
  if (id && job.live_recording && privacy.keep_recordings && deps.save_recording) {
    deps.save_recording({.config_dir = s.config_dir,
                         .entry_id = *id,
                         .samples = f.samples,
                         .sample_rate = job.sample_rate,
                         .recording_retention_days = privacy.recording_retention_days,
                         .history_retention_days = privacy.history_retention_days,
                         .flac = privacy.recording_format == config::RecordingFormat::flac});
  }

  const std::string day = time::format_date(deps.wall_clock->now(), 0);
  if (auto conn = history::open_db(s.config_dir)) {
    if (Status counted = history::record_daily_stats(*conn, day, f.word_count, f.stt_latency_ms, *deps.wall_clock);
        !counted) {
      log::error(kProcessDictationTarget, "Failed to record daily stats: {}", counted.error());
    }
  }

  std::string saved_payload;
  history::write_transcription_saved_payload(saved_payload, {f.stt_latency_ms, f.word_count});
  (void)s.app->emit(history::kTranscriptionSavedEvent, saved_payload);
  std::string result_payload;
  json::append_quoted(result_payload, f.formatted_text);
  (void)s.app->emit("dictation-result", result_payload);
  co_return id;
}

// ---- delivery ----

class DesktopFocus final : public FocusPreparer {
 public:
  DesktopFocus(std::shared_ptr<AppState> app, async::Waits& waits) : app_(std::move(app)), waits_(waits) {}
  Status prepare_injection_target(std::optional<std::uint64_t> target, bool restore) override {
    if (!app_->foreground) return fail("no desktop to bring the target window back on");
    if (!app_->make_key_synth) return fail("Failed to init key synthesizer: no keyboard");
    auto synth = app_->make_key_synth();
    if (!synth) return fail("Failed to init key synthesizer: ", synth.error());
    const delivery::FocusDesktop desktop{*app_->foreground, **synth, waits_};
    if (auto blocked = delivery::prepare_injection_target(desktop, target, restore)) return fail(*blocked);
    return ok();
  }

 private:
  std::shared_ptr<AppState> app_;
  async::Waits& waits_;
};

boost::asio::awaitable<void> remember_delivered(AppState& s, const std::string& text) {
  s.last_text_len->store(text::count_chars(text), std::memory_order_release);
  auto last = co_await s.last_delivered_text->lock();
  *last = text;
}

// Leaves the text on the clipboard for a later paste; false when the copy failed.
boost::asio::awaitable<bool> leave_on_clipboard(AppState& s, const state::ProcessingJob& job, const std::string& text) {
  if (!s.clipboard || !delivery::set_clipboard_text(*s.clipboard, text)) co_return false;
  state::PendingInjection pending{job.target_window, text, job.target_app_name, app_label(job)};
  {
    auto slot = co_await s.pending_injection->lock();
    *slot = std::move(pending);
  }
  set_overlay(s, ov::ClipboardFallback{app_label(job), text.size()});
  co_return true;
}

// Clipboard use for this target: never for a sensitive application.
bool clipboard_usable(const state::ProcessingJob& job) {
  const config::AppConfig& c = job.settings;
  if (!job.target_app_name || job.sensitive_app) return !job.sensitive_app;
  return !(c.privacy.sensitive_app_detection && !c.privacy.sensitive_app_patterns.empty() &&
           config::privacy::matches_sensitive_app(c.privacy.sensitive_app_patterns, *job.target_app_name, ""));
}

// The plain delivery of a dictation; true when the text reached its target
// (or, for a transcription of the last recording, the clipboard).
boost::asio::awaitable<bool> deliver(std::shared_ptr<AppState> app, ProcessingDeps& deps,
                                     const state::ProcessingJob& job, const std::string& text) {
  AppState& s = *app;
  const config::AppConfig& c = job.settings;
  std::optional<std::string_view> process;
  if (job.target_app_name) process = *job.target_app_name;

  if (!job.live_recording) {
    if (!s.clipboard || !delivery::set_clipboard_text(*s.clipboard, text)) {
      log::warn(kProcessDictationTarget, "Retranscribe: copy to clipboard failed");
    }
    co_await remember_delivered(s, text);
    co_return true;
  }

  std::optional<std::string> blocked;
  std::shared_ptr<FocusPreparer> focus = deps.focus;
  if (!focus) focus = std::make_shared<DesktopFocus>(app, *deps.waits);
  if (job.target_window && *job.target_window != 0) {
    async::Runtime& runtime = s.app->runtime();
    const std::optional<std::uint64_t> target = job.target_window;
    const bool restore = c.return_to_origin;
    Status ready = co_await spawn_focus_preparation(runtime, *focus, target, restore);
    if (!ready) blocked = ready.error();
  } else {
    log::warn(kProcessDictationTarget, "[injection-focus] no saved target HWND at injection time; blocking blind inject");
    blocked = "No target window captured for this dictation";
  }
  if (!blocked && s.foreground && delivery::is_foreground_elevated(*s.foreground)) blocked = "Target app is elevated — synthetic input blocked (UIPI)";

  if (blocked) {
    log::error(kProcessDictationTarget, "[injection-focus] injection blocked: {}", *blocked);
    if (text.empty()) {
      set_overlay(s, ov::Error{*blocked, false});
    } else if (delivery::clipboard_fallback_allowed(c, process, job.sensitive_app)) {
      if (!co_await leave_on_clipboard(s, job, text)) set_overlay(s, ov::Error{"Could not copy text to clipboard", false});
    } else {
      set_overlay(s, ov::Error{"Direct injection blocked for this app — text saved in Dikto only", false});
    }
    co_return false;
  }

  if (c.return_to_origin) deps.waits->sleep_ms(60);

  config::FormattingConfig effective = config::formatting_for_app(c.formatting, job.target_app_name);
  effective.injection_method = clipboard_usable(job) ? delivery::effective_injection_method(effective.injection_method)
                                                     : config::InjectionMethod::Keystrokes;
  if (job.target_app_name && (effective.injection_method != c.formatting.injection_method ||
                              effective.keystroke_delay_ms != c.formatting.keystroke_delay_ms ||
                              effective.clipboard_threshold != c.formatting.clipboard_threshold)) {
    log::info(kProcessDictationTarget, "Applied per-app text injection overrides for process: {}", *job.target_app_name);
  }
  if (text.empty()) co_return true;

  const delivery::DeliveryDesktop desktop{s.make_key_synth, s.clipboard, deps.waits, deps.release_stuck_modifiers};
  Status injected = co_await delivery::inject_text(desktop, text, effective);
  if (injected) {
    diagnostics::app_log::log_injection_success(text::count_chars(text), text::count_words(text),
                                                delivery::injection_method_name(effective.injection_method));
    co_await remember_delivered(s, text);
    if (c.notifications.show_completion) (void)platform::show_notification(*s.notification_app, "Dictation complete");
    co_return true;
  }
  log::error(kProcessDictationTarget, "Failed to inject text: {}", injected.error());
  if (!delivery::clipboard_fallback_allowed(c, process, job.sensitive_app) ||
      !co_await leave_on_clipboard(s, job, text)) {
    set_overlay(s, ov::Error{"Could not insert text: " + injected.error(), false});
  }
  co_return false;
}

// The sensitive-application refusal: the recording goes nowhere; a normal end
// that keeps its message shown.
boost::asio::awaitable<void> refuse_sensitive(std::shared_ptr<AppState> app, ProcessingDeps& deps) {
  static constexpr std::string_view kMessage =
      "This app is marked sensitive. Install a local speech engine in Settings → Local providers before dictating "
      "here.";
  AppState& s = *app;
  log::warn(kProcessDictationTarget, "{}", kMessage);
  set_overlay(s, ov::Error{std::string(kMessage), false});
  session::clear_media_pause_guard(s);
  session::request_resume(s);
  const bool enabled = co_await dictation_enabled(s);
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
  const config::AppConfig& c = job.settings;

  config::STTConfig stt = config::stt_config_for_model(c.stt_config, job.voice_model);
  if (job.sensitive_app) {
    if (!deps->first_ready_local_model || !deps->first_ready_local_model()) {
      co_await refuse_sensitive(app, *deps);
      guard.disarm();
      co_return;
    }
    stt.provider = "local";
    stt.mode = config::STTMode::Local;
    if (!stt.local_model || stt.local_model->empty()) stt.local_model = "sensevoice";
  }
  const audio::vad::VadParams vad = audio::vad::params_for_preset(stt.vad_preset);

  const SpeechGateOutcome gate = run_speech_gate(job.samples, job.sample_rate, stt.audio_filter, deps->measure_voiced);
  auto samples = std::make_shared<const std::vector<float>>(std::move(job.samples));
  const std::optional<std::uint32_t> duration_ms = audio_duration_ms(samples->size(), job.sample_rate);

  // The hand-off installed this run's token before the state became
  // Processing; a cancel that came meanwhile is kept.
  const CancellationToken cancel = job.cancel;
  {
    auto slot = co_await s.processing_cancel->write();
    if (!slot->same_as(cancel)) *slot = cancel;
  }

  AttemptsInput input;
  input.request.factory = deps->factory;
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
  input.deadline_cap_secs = std::max<std::uint64_t>(1, stt.transcription_timeout.timeout_max_seconds);
  input.look = {job.context_sources, job.context_label, job.is_voice_edit, job.context_active};

  // Named: a lambda written inside a co_await expression is destroyed twice by g++ 12.
  OverlaySetter progress = [weak = std::weak_ptr<AppState>(app)](state::OverlayState look) {
    if (auto a = weak.lock()) set_overlay(*a, std::move(look));
  };
  std::shared_ptr<TaskClock> clock_handle = deps->clock;
  AttemptsOutcome outcome =
      co_await run_transcription_attempts(std::move(input), std::move(clock_handle), deps->start_attempt, progress);

  bool delivered = false;
  if (outcome.last_error) {
    log::error(kProcessDictationTarget, "Transcription failed: {}", outcome.last_error->message);
    set_overlay(s, ov::Error{failure_message(*outcome.last_error, outcome.final_deadline_secs),
                             !samples->empty() && !job.capture_silent});
  } else if (outcome.transcript) {
    const std::uint32_t stt_latency_ms = millis_u32(clock.now() - outcome.stt_start);
    if (cancel.is_cancelled()) {
      log::info(kProcessDictationTarget, "Transcription cancelled by user (after STT)");
    } else if (text::is_blank(outcome.transcript->text)) {
      log::info(kProcessDictationTarget, "Transcription empty (no speech), skipping save and injection");
    } else {
      EntryFacts facts;
      facts.stt = &stt;
      facts.stt_mode = std::string(stt_mode_label(stt.mode));
      facts.language = job.languages.empty() ? std::string("auto") : job.languages.front();
      facts.transcript = &*outcome.transcript;
      facts.formatted_text = outcome.transcript->text;
      facts.word_count = text::count_words(facts.formatted_text);
      facts.stt_latency_ms = stt_latency_ms;
      facts.timing_json = history::pipeline_timing::pipeline_timing_json(
          stt, stt_latency_ms, outcome.transcript->engine_ms, std::nullopt, std::nullopt, job.mic_open_ms);
      facts.duration_ms = duration_ms;
      facts.samples = samples;
      const std::optional<std::string> entry_id = co_await record_history(s, *deps, job, facts);

      const auto insert_start = clock.now();
      if (cancel.is_cancelled()) {
        log::info(kProcessDictationTarget, "Transcription cancelled by user (before insert)");
      } else {
        delivered = co_await deliver(app, *deps, job, facts.formatted_text);
        if (entry_id) {
          if (Status amended = history::amend_pipeline_timing(s.config_dir, *entry_id,
                                                              millis_u32(clock.now() - insert_start));
              !amended) {
            log::warn(kProcessDictationTarget, "Failed to patch insert timing: {}", amended.error());
          }
        }
      }
    }
  }

  // The end: Idle, the tray, the final overlay, all under the state lock.
  const bool enabled = co_await dictation_enabled(s);
  auto audio = co_await s.audio_state->lock();
  *audio = AudioState::Idle;
  refresh_tray(*deps, enabled);
  if (delivered) {
    std::uint32_t words = 0;
    {
      auto last = co_await s.last_delivered_text->lock();
      words = text::count_words(*last);
    }
    ov::Success success;
    if (words) success.word_count = words;
    success.copied = !job.live_recording;
    set_overlay(s, success);
    spawn_delayed_overlay_reset(app, deps, std::chrono::milliseconds(1600));
  } else if (!outcome.last_error && (!outcome.transcript || cancel.is_cancelled())) {
    reset_overlay(s);
  } else if (outcome.transcript && text::is_blank(outcome.transcript->text)) {
    if (job.capture_silent) {
      set_overlay(s, ov::Error{"No sound from the microphone", false});
    } else {
      set_overlay(s, ov::Status{"No speech detected", std::nullopt});
      spawn_delayed_overlay_reset(app, deps, std::chrono::milliseconds(1500));
    }
  }
  guard.disarm();
}

ProcessingDeps default_processing_deps(std::shared_ptr<const stt::ProviderFactory> factory,
                                       const std::filesystem::path& data_dir) {
  ProcessingDeps deps;
  deps.clock = real_task_clock();
  deps.start_attempt = [](TranscriptionJob job) { return start_transcription_attempt(std::move(job)); };
  deps.factory = std::move(factory);
  deps.save_recording = [](history::recording::SaveJob job) {
    std::thread(history::recording::history_recording_save_thread, std::move(job)).detach();
  };
  deps.measure_voiced = [](std::span<const float> samples, std::uint32_t rate) {
    return audio::measure_voiced_ms(samples, rate);
  };
  deps.first_ready_local_model = [data_dir] { return stt::models::first_ready_local_model(data_dir); };
  return deps;
}

ProcessingTask::ProcessingTask(std::weak_ptr<AppState> app, ProcessingDeps deps)
    : app_(std::move(app)), deps_(std::make_shared<ProcessingDeps>(std::move(deps))) {}

void ProcessingTask::spawn_process_dictation(state::ProcessingJob job) {
  auto app = app_.lock();
  if (!app) return;
  app->app->runtime().spawn(process_dictation(app, deps_, std::move(job)));
}

}  // namespace dikto::processing
