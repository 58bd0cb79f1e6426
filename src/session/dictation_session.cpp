/*
 * Drives a dictation through its audio states, Idle, Starting, Recording and Processing, and back
 * to Idle. start_dictation claims an idle session, checks whether it may start, and records the
 * clipboard, selection and target window in AppState members. It then announces the start, spawns
 * the level stream and opens the microphone before entering Recording. stop_dictation installs the
 * run's cancel token, moves Recording to Processing under the audio-state lock, stops the
 * microphone, keeps the recording and clears the session members. hand_off_to_processing then
 * builds the ProcessingJob. The level meter, the watchdog and the hot-plug watcher run alongside
 * and share the same state through atomics and async locks.
 */
#include "session/dictation_session.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

#include "config/effective.hpp"
#include "config/privacy.hpp"
#include "config/store.hpp"
#include "core/async/race.hpp"
#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/context_previews.hpp"
#include "delivery/focus.hpp"
#include "diagnostics/latency_trace.hpp"
#include "history/database.hpp"
#include "history/entry_queries.hpp"
#include "history/history_store.hpp"
#include "media_control/worker.hpp"
#include "overlay/needs_fix.hpp"
#include "overlay/probe_trace.hpp"
#include "session/media_pause.hpp"
#include "state/app_state.hpp"
#include "stt/models.hpp"
#include "stt/vocabulary_prompt.hpp"

namespace dikto::session {

namespace asio = boost::asio;
using state::AudioState;
namespace ov = state::overlay_state;

namespace {

// Pause between level updates to the overlay, about 20 a second.
constexpr std::uint64_t kLevelPeriodMs = 50;
// How long a stop waits for a background selection capture before going on without it.
constexpr std::uint64_t kSelectionWaitMs = 600;
// Delays before the overlay goes back to rest after an error, a refused voice edit and a cancel.
constexpr std::uint64_t kErrorResetMs = 4000;
constexpr std::uint64_t kVoiceEditResetMs = 2000;
constexpr std::uint64_t kCancelResetMs = 1500;
// At most this many stored snippets are read for a dictation.
constexpr std::size_t kSnippetLimit = 500;

// Numbers the overlay emissions of successive starts in the latency trace.
std::atomic<std::uint64_t> listening_emit_run{0};

std::size_t char_count(std::string_view value) {
  std::size_t count = 0;
  // Counts decoded characters rather than bytes, stepping by each decoded length, so a three-byte
  // character counts as 1.
  for (std::size_t pos = 0; pos < value.size(); ++count) pos += text::decode_utf8_at(value, pos).length;
  return count;
}

// The copy is taken under the config lock, so callers read settings without holding it.
asio::awaitable<config::AppConfig> snapshot(state::AppState& s) {
  auto store = co_await s.config->lock();
  co_return config::clone_app_config(store->config);
}

void mark(const SessionServices& services, std::string_view what) {
  if (services.latency_mark) services.latency_mark(what);
}

void set_overlay(state::AppState& s, state::OverlayState overlay_state) {
  if (auto overlay = s.overlay.get()) overlay->set_overlay_state(std::move(overlay_state));
}

void reset_overlay(state::AppState& s) {
  if (auto overlay = s.overlay.get()) overlay->reset_overlay_state();
}

void refresh_tray(state::AppState& s, const SessionServices& services, AudioState audio_state) {
  if (services.refresh_tray) services.refresh_tray(state::dictation_enabled_now(s), audio_state);
}

void reset_hotkeys(const SessionServices& services, bool apply_deferred) {
  if (services.reset_hotkeys) services.reset_hotkeys(apply_deferred);
}

void resume_media(state::AppState& s) {
  clear_media_pause_guard(s);
  request_resume(s);
}

asio::awaitable<AudioState> read_state(state::AppState& s) {
  auto guard = co_await s.audio_state->lock();
  co_return *guard;
}

template <class T>
asio::awaitable<T> copy_of(async::AsyncMutex<T>& member) {
  auto guard = co_await member.lock();
  co_return *guard;
}

// type_identity_t stops T from being deduced from the value, so T comes from the member alone and
// an argument such as std::nullopt converts to it.
template <class T>
asio::awaitable<void> store(async::AsyncMutex<T>& member, std::type_identity_t<T> value) {
  auto guard = co_await member.lock();
  *guard = std::move(value);
}

// Resets whatever the overlay shows when the pause ends, without checking what it shows.
asio::awaitable<void> delayed_overlay_reset(StatePtr state, ServicesPtr services, std::uint64_t delay_ms) {
  co_await services->waits->pause_ms(delay_ms);
  reset_overlay(*state);
}

std::string_view selection_failure_message(delivery::SelectionKind kind) {
  switch (kind) {
    case delivery::SelectionKind::Empty:
      return "No text selected \xE2\x80\x94 highlight text in the target app, then hold the voice editing hotkey.";
    case delivery::SelectionKind::Elevated:
      return "Can't read selection in administrator windows \xE2\x80\x94 run Dikto as admin or edit in a normal "
             "window.";
    default:
      // Every other kind, Unavailable included, gets the generic message.
      return "Couldn't read highlighted text in this app \xE2\x80\x94 try a standard text field or editor.";
  }
}

// The window a start reads the selection of, or delivers to: the recorded
// application's live window (else the foreground window), or the window of
// the last outside application when ours or the Start/search shell is in front.
struct TargetChoice {
  // None when there is no desktop or no foreground window.
  std::optional<platform::WindowHandle> window;
  // True when the window comes from the last outside application rather than the live foreground.
  bool from_cache = false;
};

// The live app window wins over the foreground window. Only when the foreground process is the
// shell or this application, and a cached window exists, is the cache used. Example: this app in
// front with a cached editor window gives the editor window and from_cache true. An unknown
// process image keeps the live choice.
TargetChoice choose_target(DictationDesktop* desktop, bool warn_on_shell) {
  if (!desktop) return {};
  const auto foreground = desktop->foreground_window();
  if (!foreground) return {};
  const auto app = desktop->app_window();
  TargetChoice choice{app ? app : foreground, false};
  const auto image = desktop->process_image_for_window(*foreground);
  if (!image) return choice;
  const bool shell = delivery::is_start_search_shell(image->file_name);
  if (!shell && !config::privacy::is_own_process(image->file_name)) return choice;
  const auto cached = desktop->cached_window();
  if (!cached) return choice;
  if (shell && warn_on_shell) {
    log::warn(kVoiceTarget,
              "[injection-focus] dictation_start: foreground is shell UI (\"{}\"); using external cache",
              image->file_name);
  }
  return {cached, true};
}

asio::awaitable<void> resolve_target_app_task(StatePtr state, ServicesPtr services, platform::WindowHandle window) {
  auto desktop = services->desktop;
  auto work = [desktop, window] { return desktop->process_image_for_window(window); };
  // The process lookup blocks, so it runs on the blocking pool rather than on the runtime.
  auto image = co_await state->app->runtime().spawn_blocking(std::move(work));
  std::optional<delivery::ProcessImage> found = image ? std::move(*image) : std::nullopt;
  // try_lock skips the write when the member is busy, leaving its earlier value in place.
  if (auto name = state->target_app_name->try_lock()) {
    **name = found ? std::optional<std::string>(found->file_name) : std::nullopt;
  }
  if (auto path = state->target_app_label->try_lock()) {
    **path = found ? std::optional<std::string>(found->path) : std::nullopt;
  }
}

asio::awaitable<void> capture_selection_task(StatePtr state, ServicesPtr services,
                                             std::optional<platform::WindowHandle> target,
                                             state::SelectionCaptureHandle handle) {
  auto desktop = services->desktop;
  auto work = [desktop, target] {
    return desktop ? desktop->capture_selection(target) : delivery::SelectionCapture{};
  };
  auto captured = co_await state->app->runtime().spawn_blocking(std::move(work));
  // The aborted flag is checked again around each write, so a capture dropped by a stop or cancel
  // writes nothing into the next dictation.
  if (!handle.aborted->load()) {
    if (!captured) {
      log::warn(kVoiceTarget, "Selection capture task failed: {}", captured.error());
    } else if (captured->kind == delivery::SelectionKind::Captured) {
      auto selection = co_await state->captured_selection->lock();
      if (!handle.aborted->load()) *selection = std::move(captured->text);
    }
    if (!handle.aborted->load()) state->context_capture_done->store(true);
  }
  // Signalled whether or not the capture was aborted; settle_selection_capture waits on this
  // token.
  handle.done.cancel();
}

// The start failed after the state became Starting, before the microphone.
void end_start(state::AppState& s, const StatePtr& state, const ServicesPtr& services, std::string message,
               std::uint64_t reset_ms) {
  // The state is not touched here; callers set Idle first.
  refresh_tray(s, *services, AudioState::Idle);
  set_overlay(s, ov::Error{std::move(message), false});
  spawn_delayed_overlay_reset(state, services, reset_ms);
}

asio::awaitable<void> set_idle(state::AppState& s) {
  auto audio = co_await s.audio_state->lock();
  *audio = AudioState::Idle;
}

// Takes the dictation's start and first-audio instants.
asio::awaitable<std::optional<std::uint32_t>> take_mic_open_ms(state::AppState& s, std::uint64_t sample_count) {
  std::optional<SteadyInstant> started;
  std::optional<SteadyInstant> first;
  {
    auto g = co_await s.dictation_started_at->lock();
    // exchange empties both instants, so the next dictation never reuses them.
    started = std::exchange(*g, std::nullopt);
  }
  {
    auto g = co_await s.first_audio_at->lock();
    first = std::exchange(*g, std::nullopt);
  }
  co_return mic_open_ms(started, first, sample_count, std::chrono::steady_clock::now());
}

// Stops a selection capture still running and forgets what one captured.
asio::awaitable<void> drop_selection_capture(state::AppState& s) {
  {
    auto task = co_await s.context_capture_task->lock();
    // Aborting and then resetting means an earlier capture can neither write nor be waited on
    // again.
    if (*task) (*task)->abort();
    task->reset();
  }
  co_await store(*s.captured_selection, std::nullopt);
  // Marked done so the level meter stops treating the selection as pending.
  s.context_capture_done->store(true);
}

asio::awaitable<void> clear_session_members(state::AppState& s) {
  co_await store(*s.target_window, std::nullopt);
  co_await store(*s.target_app_name, std::nullopt);
  co_await store(*s.target_app_label, std::nullopt);
  co_await store(*s.captured_selection, std::nullopt);
  co_await store(*s.clipboard_snapshot, std::nullopt);
}

}  // namespace

std::optional<state::RecordedDictation> load_last_recording(const std::filesystem::path& config_dir) {
  auto input = history::load_retranscription_input(config_dir);
  if (!input) return std::nullopt;
  state::RecordedDictation record;
  record.samples = std::move(input->samples);
  record.sample_rate = input->sample_rate;
  record.retranscribe_entry_id = std::move(input->entry_id);
  // Marks the record as from history, so retranscribe_last hands it on as not live.
  record.from_history = true;
  return record;
}

std::shared_ptr<SessionServices> default_session_services(const state::AppState& state) {
  // Only these members are set here; the rest keep their defaults. The lambdas capture the
  // directories by value.
  auto services = std::make_shared<SessionServices>();
  services->desktop = make_dictation_desktop(state);
  services->needs_fix_for_active_mode = [data = state.local_data_dir](const config::AppConfig& settings)
      -> std::optional<ov::NeedsFix> {
    auto fields = overlay::needs_fix_for_active_mode(settings, data);
    if (!fields) return std::nullopt;
    return ov::NeedsFix{std::move(fields->code), std::move(fields->message), std::move(fields->mode_id)};
  };
  services->has_ready_local_model = [data = state.local_data_dir] { return stt::models::has_ready_local_model(data); };
  services->latency_mark = [dir = state.config_dir](std::string_view mark) {
    diagnostics::append_latency_trace(dir, mark);
  };
  services->probe_trace = overlay::write_probe_trace;
  services->load_last_recording = load_last_recording;
  return services;
}

// --- rules ---

bool is_sensitive_app(const config::AppConfig& settings, const std::optional<state::ExternalApp>& app) {
  // False when there is no app, detection is off or the pattern list is empty.
  if (!app || !settings.privacy.sensitive_app_detection || settings.privacy.sensitive_app_patterns.empty()) {
    return false;
  }
  return config::privacy::matches_sensitive_app(settings.privacy.sensitive_app_patterns, app->process_name,
                                                app->window_title);
}

std::optional<ov::NeedsFix> dictation_block_notice(const config::AppConfig& settings, bool sensitive,
                                                   const SessionServices& services) {
  // Checked in order: dictation off, then the active mode's own notice, then a sensitive app with
  // no local model. The first that applies is shown.
  if (!settings.dictation_enabled) return ov::NeedsFix{"dictation_off", "Dictation is off", settings.active_mode_id};
  if (services.needs_fix_for_active_mode) {
    if (auto notice = services.needs_fix_for_active_mode(settings)) return notice;
  }
  // A missing callback counts as no ready local model.
  const bool local_ready = services.has_ready_local_model && services.has_ready_local_model();
  if (sensitive && !local_ready) {
    return ov::NeedsFix{"sensitive_no_local", "Sensitive app \xE2\x80\x94 install local", settings.active_mode_id};
  }
  return std::nullopt;
}

bool clipboard_needed(const config::AppConfig& settings, bool voice_edit, bool sensitive) {
  // A voice edit or a sensitive app never reads the clipboard. Otherwise any enabled command that
  // includes the clipboard or is an AI prompt needs it, else the active mode decides.
  if (voice_edit || sensitive) return false;
  for (const config::VoiceCommandItem& command : settings.commands) {
    if (!command.enabled) continue;
    if (command.context.include_clipboard || std::holds_alternative<config::AiPromptAction>(command.action)) {
      return true;
    }
  }
  const config::DictationMode mode = config::resolve_active_mode(settings);
  return mode.improve_enabled && mode.context.enabled && mode.context.read_clipboard;
}

bool selection_needed(const config::AppConfig& settings, bool sensitive) {
  // The same shape as clipboard_needed, except that a voice edit is not excluded here.
  if (sensitive) return false;
  for (const config::VoiceCommandItem& command : settings.commands) {
    if (!command.enabled) continue;
    if (command.selection_requirement != config::SelectionRequirement::none || command.context.include_selection) {
      return true;
    }
  }
  const config::DictationMode mode = config::resolve_active_mode(settings);
  return mode.improve_enabled && mode.context.enabled && mode.context.read_selection;
}

std::string capture_device_name(const config::AppConfig& settings) {
  const std::string_view name = settings.audio_device ? text::trim(*settings.audio_device) : std::string_view();
  // Example: "  USB Mic " gives "USB Mic"; a blank value or the literal "null" gives "default".
  if (name.empty() || name == "null") return "default";
  return std::string(name);
}

std::optional<std::size_t> selection_source_index(const std::vector<std::string>& sources) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] == "selection") return i;
  }
  return std::nullopt;
}

std::string selection_capture_label(const std::optional<std::string>& text) {
  return text && !text::is_blank(*text) ? "captured" : "none";
}

OverlayContext processing_context(const config::AppConfig& settings, bool voice_edit,
                                  const std::optional<std::string>& selection, bool sensitive,
                                  const std::optional<std::string>& app_name) {
  // A selection of only blanks counts as none.
  const bool has_selection = selection && !text::is_blank(*selection);
  // A voice edit shows only the selection as context, and only when one was captured.
  if (voice_edit) {
    OverlayContext context;
    context.active = has_selection;
    if (has_selection) context.sources = {"selection"};
    return context;
  }
  delivery::ContextPreview preview = delivery::build_context_preview(settings, app_name);
  // A sensitive app shows no context at all, even when the preview is active.
  if (!preview.active || sensitive) return {};
  // A preview that would use the selection but got none shows the source as unavailable instead of
  // dropping it.
  if (auto at = selection_source_index(preview.sources); at && !has_selection) {
    preview.sources[*at] = "selection_unavailable";
  }
  return {true, std::move(preview.label), std::move(preview.sources)};
}

bool capture_silent(bool stream_error, float peak, std::uint64_t sample_count) {
  // !isfinite catches a NaN or infinite peak; a stream error or zero samples count as silent
  // whatever the peak.
  return stream_error || sample_count == 0 || !std::isfinite(peak) || peak < LevelMeter::kSilentPeak;
}

std::optional<std::uint32_t> mic_open_ms(std::optional<SteadyInstant> started, std::optional<SteadyInstant> first_audio,
                                         std::uint64_t sample_count, SteadyInstant now) {
  // Without a recorded first-audio instant, the first samples are taken to have arrived now.
  if (!first_audio && sample_count > 0) first_audio = now;
  if (!started || !first_audio) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*first_audio - *started).count();
  // Example: a start at t and first audio at t + 180 ms gives 180. A zero, negative or over-u32
  // span gives none.
  if (ms <= 0 || ms > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(ms);
}

std::optional<std::string> build_vocabulary_prompt(const std::filesystem::path& config_dir,
                                                   config::AppConfig& snapshot) {
  std::vector<std::string> terms;
  // Blocking database reads. Without a database the prompt is built from no terms and the
  // snapshot's snippets stay as they were.
  if (auto conn = history::open_db(config_dir)) {
    if (auto entries = history::get_entries_by_type(*conn, "snippet", std::nullopt, kSnippetLimit, 0)) {
      std::vector<config::Snippet> snippets;
      snippets.reserve(entries->size());
      for (history::Entry& entry : *entries) {
        snippets.push_back({entry.title ? std::move(*entry.title) : std::string(), std::move(entry.content)});
      }
      // Replaces the snapshot's snippets only when the query succeeded; the caller then uses this
      // snapshot as the job's settings.
      snapshot.snippets = std::move(snippets);
    }
    if (auto rows = history::list_dictionary_entries(*conn)) {
      terms.reserve(rows->size());
      for (history::DictionaryEntry& row : *rows) terms.push_back(std::move(row.term));
    }
  }
  auto prompt = stt::build_vocabulary_prompt(terms, snapshot.formatting.custom_rules);
  if (prompt) {
    log::debug(kVoiceTarget, "Transcription vocabulary prompt (dict + literal replacement hints, {} chars)",
               char_count(*prompt));
  }
  return prompt;
}

void spawn_delayed_overlay_reset(const StatePtr& state, const ServicesPtr& services, std::uint64_t delay_ms) {
  // Not awaited: the reset runs on its own after the caller returns.
  state->app->runtime().spawn(delayed_overlay_reset(state, services, delay_ms));
}

// --- start ---

namespace {

// Takes the request flags (whatever happens next) and claims an idle
// session; false when a dictation already runs.
asio::awaitable<bool> take_start_request(state::AppState& s) {
  // Both flags are consumed before any check, so a refused start does not leave them set for the
  // next one.
  const bool ask = s.ask_requested->exchange(false);
  const bool command = s.command_requested->exchange(false);
  if (s.is_recording->load()) {
    log::debug(kVoiceTarget, "Already recording, ignoring start request");
    co_return false;
  }
  // Read without keeping the lock; enter_starting checks again under it.
  if (const AudioState current = co_await read_state(s); current != AudioState::Idle) {
    log::debug(kVoiceTarget, "Cannot start dictation, current state: {}", state::audio_state_name(current));
    co_return false;
  }
  // The flags are stored only once this start has got past both checks.
  s.ask_active->store(ask);
  s.command_session->store(command);

  // When the dictation started.
  std::optional<SteadyInstant> pressed = co_await copy_of(*s.press_started_at);
  // The press instant, when recorded, is the start, so the microphone-open time covers the whole
  // delay after the press.
  co_await store(*s.dictation_started_at, pressed.value_or(std::chrono::steady_clock::now()));
  co_await store(*s.first_audio_at, std::nullopt);
  co_return true;
}

// Shows why the dictation may not start; false when it may.
asio::awaitable<bool> start_refused(state::AppState& s, const SessionServices& sv,
                                    const std::optional<state::ExternalApp>& foreground) {
  const config::AppConfig settings = co_await snapshot(s);
  if (auto notice = dictation_block_notice(settings, is_sensitive_app(settings, foreground), sv)) {
    // Refused starts show a needs-fix notice and leave the state Idle, since Starting has not been
    // entered yet.
    if (auto overlay = s.overlay.get()) overlay->show_needs_fix(notice->code, notice->message, notice->mode_id);
    co_return true;
  }
  co_return false;
}

// Idle becomes Starting; false when the state moved meanwhile.
asio::awaitable<bool> enter_starting(state::AppState& s, const SessionServices& sv) {
  {
    auto audio = co_await s.audio_state->lock();
    // Two starts can both pass take_start_request; only the first to take this lock proceeds.
    if (*audio != AudioState::Idle) {
      log::debug(kVoiceTarget, "Cannot start dictation, current state: {}", state::audio_state_name(*audio));
      co_return false;
    }
    *audio = AudioState::Starting;
  }
  mark(sv, "start_dictation_entered");
  refresh_tray(s, sv, AudioState::Starting);
  log::info(kVoiceTarget, "Starting dictation...");
  co_return true;
}

// The clipboard, when something reads it.
asio::awaitable<void> snapshot_clipboard(state::AppState& s, const SessionServices& sv, bool voice_edit,
                                         const std::optional<state::ExternalApp>& foreground) {
  mark(sv, "before_clipboard");
  std::optional<std::string> clipboard;
  {
    const config::AppConfig settings = co_await snapshot(s);
    if (clipboard_needed(settings, voice_edit, is_sensitive_app(settings, foreground)) && sv.desktop) {
      if (auto read = sv.desktop->clipboard_text()) {
        const std::string_view trimmed = text::trim(*read);
        // A clipboard of only blanks is stored as none. The member is overwritten even then, so no
        // earlier snapshot survives.
        if (!trimmed.empty()) clipboard = std::string(trimmed);
      }
    }
  }
  co_await store(*s.clipboard_snapshot, std::move(clipboard));
  mark(sv, "after_clipboard");
}

// The selection: read now for a voice edit, else in the background when
// something reads it. False when the start ended here (the state is Idle
// again and the overlay says why).
asio::awaitable<bool> capture_start_selection(const StatePtr& state, const ServicesPtr& services, bool voice_edit,
                                              const std::optional<state::ExternalApp>& foreground) {
  state::AppState& s = *state;
  const SessionServices& sv = *services;
  // A capture of an earlier start is dropped.
  co_await drop_selection_capture(s);

  // No voice edit in a sensitive application.
  if (voice_edit) {
    const config::AppConfig settings = co_await snapshot(s);
    if (is_sensitive_app(settings, foreground)) {
      co_await set_idle(s);
      end_start(s, state, services, "Voice editing is disabled for sensitive apps.", kVoiceEditResetMs);
      co_return false;
    }
  }

  // No shell warning here; record_target logs it for the same choice.
  const TargetChoice selection_target = choose_target(sv.desktop.get(), false);
  if (voice_edit) {
    auto desktop = sv.desktop;
    auto work = [desktop, target = selection_target.window] {
      return desktop ? desktop->capture_selection(target) : delivery::SelectionCapture{};
    };
    // A voice edit blocks on the capture because it cannot go on without a selection.
    auto captured = co_await s.app->runtime().spawn_blocking(std::move(work));
    if (!captured) log::warn(kVoiceTarget, "Voice-edit selection capture failed: {}", captured.error());
    if (captured && captured->kind == delivery::SelectionKind::Captured) {
      co_await store(*s.captured_selection, std::optional<std::string>(std::move(captured->text)));
    } else {
      // A failed task is reported as Unavailable.
      const auto kind = captured ? captured->kind : delivery::SelectionKind::Unavailable;
      co_await set_idle(s);
      end_start(s, state, services, std::string(selection_failure_message(kind)), kVoiceEditResetMs);
      co_return false;
    }
  } else {
    const config::AppConfig settings = co_await snapshot(s);
    if (selection_needed(settings, is_sensitive_app(settings, foreground))) {
      // Set before the task is spawned so the level meter sees the selection as pending from the
      // start.
      s.context_capture_done->store(false);
      state::SelectionCaptureHandle handle;
      // The task gets a copy of the handle; the copy shares the abort flag and the done token with
      // the one stored below.
      s.app->runtime().spawn(capture_selection_task(state, services, selection_target.window, handle));
      co_await store(*s.context_capture_task, handle);
    }
  }
  co_return true;
}

// Where the text goes.
asio::awaitable<void> record_target(const StatePtr& state, const ServicesPtr& services) {
  state::AppState& s = *state;
  const SessionServices& sv = *services;
  // Chosen again, now with the shell warning, after the clipboard and selection reads.
  const TargetChoice target = choose_target(sv.desktop.get(), true);
  if (!target.window) co_return;
  co_await store(*s.target_window, target.window);
  sv.desktop->log_dictation_target(*target.window);
  if (target.from_cache) {
    if (auto record = sv.desktop->cached_app()) {
      std::optional<std::string> name;
      // An empty process name is stored as none.
      if (!record->app.process_name.empty()) name = record->app.process_name;
      co_await store(*s.target_app_name, std::move(name));
      co_await store(*s.target_app_label, record->exe_path);
    }
  } else {
    // The name and path of a live window are looked up in the background and may arrive after
    // recording starts.
    s.app->runtime().spawn(resolve_target_app_task(state, services, *target.window));
  }
}

// The overlay, the sound, the placement, the media.
asio::awaitable<void> announce_listening(state::AppState& s, const SessionServices& sv) {
  // fetch_add returns the old value, so the first run is numbered 1.
  const std::uint64_t run = listening_emit_run.fetch_add(1) + 1;
  mark(sv, "listening_emit_run_" + std::to_string(run));
  mark(sv, "T4_before_emit");
  set_overlay(s, ov::Starting{});
  mark(sv, "after_emit_listening");
  mark(sv, "T3_before_play_sound");
  if (const config::AppConfig settings = co_await snapshot(s); settings.notifications.sound_enabled && sv.play_sound) {
    // A failed sound is only logged; the start goes on.
    if (Status played = sv.play_sound("dictation-started", nullptr); !played) {
      log::warn(kVoiceTarget, "Failed to play dictation start sound: {}", played.error());
    }
  }
  mark(sv, "T3_after_play_sound");
  mark(sv, "after_play_sound");
  mark(sv, "before_update_overlay_position");
  if (auto overlay = s.overlay.get()) (void)overlay->update_overlay_position(false);
  mark(sv, "after_update_overlay_position");
  {
    const config::AppConfig settings = co_await snapshot(s);
    // The pause is queued, not awaited; resume_media and play_end_sound undo it.
    queue_media_pause(s, settings.pause_media_during_dictation, settings.duck_other_audio_during_dictation);
  }
  mark(sv, "T_media_pause_queued");
}

// The live level, shown until the start and the recording have ended; the
// flag returned says the start still runs.
asio::awaitable<std::shared_ptr<std::atomic<bool>>> spawn_level_stream(const StatePtr& state,
                                                                       const ServicesPtr& services) {
  state::AppState& s = *state;
  LevelInputs level;
  // dictation_kind is compared with 1, as everywhere in this file, to set voice_edit.
  level.voice_edit = co_await copy_of(*s.dictation_kind) == 1;
  level.is_command = s.ask_active->load() || s.command_session->load();
  {
    const std::optional<std::string> app_name = co_await copy_of(*s.target_app_name);
    const config::AppConfig settings = co_await snapshot(s);
    delivery::ContextPreview preview = delivery::build_context_preview(settings, app_name);
    level.preview_label = std::move(preview.label);
    level.preview_sources = std::move(preview.sources);
    level.preview_active = preview.active;
  }
  {
    auto capture = co_await s.audio_capture->lock();
    // Zeroed under the capture lock before the meter starts, so the previous dictation's peak and
    // count never show.
    capture->stream_error->store(false);
    capture->peak_level->store(0);
    capture->sample_count->store(0);
    level.stream_error = capture->stream_error;
    level.peak_level = capture->peak_level;
    level.sample_count = capture->sample_count;
  }
  // True keeps the level stream alive before is_recording is set; the stream ends once both are
  // false.
  auto starting = std::make_shared<std::atomic<bool>>(true);
  level.starting = starting;
  level.is_recording = s.is_recording;
  level.first_audio_at = s.first_audio_at;
  level.audio_capture = s.audio_capture;
  level.sensitive = s.target_is_sensitive;
  level.captured_selection = s.captured_selection;
  level.selection_ready = s.context_capture_done;
  s.app->runtime().spawn(stream_level_to_overlay(state, services, std::move(level)));
  co_return starting;
}

// Opens the microphone of the settings and starts recording from it.
asio::awaitable<Status> open_microphone(state::AppState& s, const SessionServices& sv) {
  mark(sv, "before_start_recording");
  const config::AppConfig device_settings = co_await snapshot(s);
  const std::string device = capture_device_name(device_settings);
  Status opened = ok();
  {
    auto capture = co_await s.audio_capture->lock();
    // A device is selected only when none is yet, and recording starts only if that selection
    // succeeded.
    if (!capture->device || !capture->input_config) opened = audio::capture::select_input_device(*capture, device);
    if (opened) opened = audio::capture::start_recording(*capture);
  }
  co_return opened;
}

// The microphone did not start.
asio::awaitable<void> microphone_failed(const StatePtr& state, const ServicesPtr& services, std::atomic<bool>& starting,
                                        const std::string& error) {
  state::AppState& s = *state;
  // With is_recording still false this ends the level stream.
  starting.store(false);
  log::error(kVoiceTarget, "Microphone capture did not start: {}", error);
  resume_media(s);
  co_await set_idle(s);
  s.is_recording->store(false);
  s.target_is_sensitive->store(false);
  refresh_tray(s, *services, AudioState::Idle);
  const std::string_view message = text::trim(error);
  // The trimmed error is shown, or a fixed message when it is blank.
  set_overlay(s, ov::Error{message.empty() ? "Could not open the microphone" : std::string(message), false});
  spawn_delayed_overlay_reset(state, services, kErrorResetMs);
}

// Starting becomes Recording; a cancel that came while the microphone opened
// stops it instead. True when a release already asked for the stop.
asio::awaitable<bool> enter_recording(state::AppState& s, const SessionServices& sv, std::atomic<bool>& starting) {
  mark(sv, "after_start_recording");
  bool stop_now = false;
  // The lock is held to the end of this coroutine, so the cancelled branch stops the microphone
  // under both locks.
  auto audio = co_await s.audio_state->lock();
  if (*audio == AudioState::Starting) {
    *audio = AudioState::Recording;
    s.is_recording->store(true);
    starting.store(false);
    refresh_tray(s, sv, AudioState::Recording);
    // A release that came during startup is consumed here, exactly once, as the state becomes
    // Recording.
    stop_now = s.stop_requested->exchange(false);
    if (!stop_now) log::info(kVoiceTarget, "Audio recording started");
  } else {
    // Cancelled while the microphone opened: this start stops it.
    starting.store(false);
    {
      auto capture = co_await s.audio_capture->lock();
      auto work = [cap = capture.get()] { return audio::capture::stop_recording(*cap); };
      (void)co_await s.app->runtime().spawn_blocking(std::move(work));
    }
    resume_media(s);
    s.is_recording->store(false);
    s.target_is_sensitive->store(false);
  }
  co_return stop_now;
}

}  // namespace

asio::awaitable<void> start_dictation(StatePtr state, ServicesPtr services) {
  state::AppState& s = *state;
  const SessionServices& sv = *services;
  if (!co_await take_start_request(s)) co_return;

  // May it start at all?
  mark(sv, "before_fg_capture");
  // Read once and reused for every sensitivity check of this start.
  const std::optional<state::ExternalApp> foreground =
      sv.desktop ? sv.desktop->current_external_app() : std::nullopt;
  mark(sv, "after_fg_capture");
  if (co_await start_refused(s, sv, foreground)) co_return;
  if (!co_await enter_starting(s, sv)) co_return;

  const bool voice_edit = co_await copy_of(*s.dictation_kind) == 1;
  co_await snapshot_clipboard(s, sv, voice_edit, foreground);
  if (!co_await capture_start_selection(state, services, voice_edit, foreground)) co_return;
  co_await record_target(state, services);

  mark(sv, "T2_before_resize");
  if (auto overlay = s.overlay.get()) (void)overlay->resize_overlay(state::OverlaySize::Mini);
  mark(sv, "T2_after_resize");
  {
    const config::AppConfig settings = co_await snapshot(s);
    // Shared with the level meter and read by stop_dictation as the record's sensitivity.
    s.target_is_sensitive->store(is_sensitive_app(settings, foreground));
  }

  // A cancel or the watchdog may have ended the dictation meanwhile.
  if (co_await read_state(s) != AudioState::Starting) co_return;

  co_await announce_listening(s, sv);
  const std::shared_ptr<std::atomic<bool>> starting = co_await spawn_level_stream(state, services);
  if (Status opened = co_await open_microphone(s, sv); !opened) {
    co_await microphone_failed(state, services, *starting, opened.error());
    co_return;
  }
  // Runs after enter_recording has released the state lock, which stop_dictation takes again.
  if (co_await enter_recording(s, sv, *starting)) co_await stop_dictation(state, services);
}

// --- stop ---

namespace {

using AudioStateGuard = async::AsyncMutex<AudioState>::Guard;

// What the microphone gave.
struct StoppedCapture {
  std::vector<float> samples;
  std::uint32_t sample_rate = 16000;
  // True until the stopped capture's flags say otherwise.
  bool silent = true;
};

// Puts the focus back where the hotkey release leaves it (on its own thread:
// the desktop waits for the keys to come up).
asio::awaitable<void> restore_focus_after_release(state::AppState& s, const SessionServices& sv) {
  const std::optional<platform::WindowHandle> target = co_await copy_of(*s.target_window);
  if (!sv.desktop) co_return;
  const config::AppConfig settings = co_await snapshot(s);
  const bool return_to_origin = settings.return_to_origin;
  auto desktop = sv.desktop;
  // A thread of its own because the desktop call blocks until the keys come up. The target is the
  // one copied at call time.
  std::thread([desktop, target, return_to_origin] {
    desktop->restore_after_hotkey_release(target, return_to_origin);
  }).detach();
}

// The selection capture gets at most 600 ms more; the capture still running
// after that is returned, for the stop to abort.
asio::awaitable<std::optional<state::SelectionCaptureHandle>> settle_selection_capture(state::AppState& s,
                                                                                       const SessionServices& sv) {
  std::optional<state::SelectionCaptureHandle> late_capture;
  auto task = co_await s.context_capture_task->lock();
  // Taken out of the member, so a capture is settled only once.
  if (std::optional<state::SelectionCaptureHandle> handle = std::exchange(*task, std::nullopt)) {
    auto finished = async::wait_cancelled(handle->done);
    auto timeout = sv.waits->pause_ms(kSelectionWaitMs);
    auto outcome = co_await async::race(std::move(finished), std::move(timeout));
    // Index 1 is the timeout. The token is checked again because the capture may have finished as
    // the timeout won.
    if (outcome.index() == 1 && !handle->done.is_cancelled()) {
      log::warn(kVoiceTarget, "Selection capture still running at stop; proceeding without it");
      late_capture = handle;
    }
  }
  // Marked done in every case, so nothing waits on the selection after a stop.
  s.context_capture_done->store(true);
  co_return late_capture;
}

// Stops the microphone. On a failure the state is Idle again (`audio` is
// released), the overlay says so and the session is cleared: none.
asio::awaitable<std::optional<StoppedCapture>> stop_microphone(
    const StatePtr& state, const ServicesPtr& services, AudioStateGuard& audio,
    const std::optional<state::SelectionCaptureHandle>& late_capture) {
  state::AppState& s = *state;
  auto capture = co_await s.audio_capture->lock();
  auto work = [cap = capture.get()] { return audio::capture::stop_recording(*cap); };
  // The blocking stop runs with a pointer into the locked capture, and the guard stays alive
  // across the await.
  auto stopped = co_await s.app->runtime().spawn_blocking(std::move(work));
  std::optional<std::string> failure;
  // A failure may come from the blocking task itself or from the stop it ran.
  if (!stopped) {
    failure = stopped.error();
  } else if (!*stopped) {
    failure = stopped->error();
  }
  if (failure) {
    log::error(kVoiceTarget, "Failed to stop recording: {}", *failure);
    *audio = AudioState::Idle;
    set_overlay(s, ov::Error{"Recording failed", false});
    spawn_delayed_overlay_reset(state, services, kErrorResetMs);
    // The paused media comes back and the next start begins from a clean
    // session.
    resume_media(s);
    // Both guards are emptied, which also releases the caller's audio-state lock, before the
    // session members are cleared.
    capture = {};
    audio = {};
    // A late capture is aborted so it cannot write into the next dictation.
    if (late_capture) late_capture->abort();
    co_await clear_session_members(s);
    co_await store(*s.dictation_started_at, std::nullopt);
    co_await store(*s.first_audio_at, std::nullopt);
    co_return std::nullopt;
  }
  StoppedCapture out;
  out.samples = std::move((*stopped)->first);
  out.sample_rate = (*stopped)->second;
  out.silent = capture_silent(capture->stream_error->load(), audio::capture::peak_of(*capture->peak_level),
                              capture->sample_count->load());
  co_return out;
}

// The end sound, then the media comes back (after the sound when one plays).
asio::awaitable<void> play_end_sound(state::AppState& s, const SessionServices& sv) {
  const config::AppConfig sound_settings = co_await snapshot(s);
  const bool sound_enabled = sound_settings.notifications.sound_enabled;
  clear_media_pause_guard(s);
  if (sound_enabled && s.media_worker) {
    auto worker = s.media_worker;
    // The epoch is taken now, so the resume after the sound applies only to this worker epoch.
    const std::uint64_t epoch = worker->epoch();
    auto resume = [worker, epoch] { (void)media_control::request_resume_for_epoch(*worker, epoch); };
    // The resume runs as the sound's completion callback; a failed or missing sound resumes at
    // once.
    Status played = sv.play_sound ? sv.play_sound("dictation-ended", resume) : Status(fail("no sound output"));
    if (!played) {
      if (sv.play_sound) log::warn(kVoiceTarget, "Failed to play dictation end sound: {}", played.error());
      resume();
    }
  } else {
    // Without a media worker, or with the sound off, the media is resumed at once rather than
    // after the sound.
    if (sound_enabled && sv.play_sound) (void)sv.play_sound("dictation-ended", nullptr);
    request_resume(s);
  }
}

// The record of the stopped dictation, kept for a second transcription.
asio::awaitable<state::RecordedDictation> keep_recording(state::AppState& s, StoppedCapture stopped,
                                                         bool sensitive) {
  std::uint64_t sample_count = 0;
  {
    auto capture = co_await s.audio_capture->lock();
    // Read before take_mic_open_ms, which uses it when no first-audio instant was recorded.
    sample_count = capture->sample_count->load();
  }
  const std::optional<std::uint32_t> open_ms = co_await take_mic_open_ms(s, sample_count);

  state::RecordedDictation record;
  record.samples = std::make_shared<const std::vector<float>>(std::move(stopped.samples));
  record.sample_rate = stopped.sample_rate;
  record.capture_silent = stopped.silent;
  record.mic_open_ms = open_ms;
  record.target_window = co_await copy_of(*s.target_window);
  record.target_app_name = co_await copy_of(*s.target_app_name);
  record.target_app_path = co_await copy_of(*s.target_app_label);
  record.is_voice_edit = co_await copy_of(*s.dictation_kind) == 1;
  record.selection_text = co_await copy_of(*s.captured_selection);
  record.clipboard_text = co_await copy_of(*s.clipboard_snapshot);
  record.sensitive_app = sensitive;
  record.mode_auto_activated = s.auto_activate_active->load();
  // The global flag is set before the record is stored as last_recording.
  state::CAN_RETRANSCRIBE.store(record.can_retranscribe(), std::memory_order_relaxed);
  co_await store(*s.last_recording, std::optional<state::RecordedDictation>(record));
  co_return record;
}

}  // namespace

asio::awaitable<void> stop_dictation(StatePtr state, ServicesPtr services) {
  state::AppState& s = *state;
  const SessionServices& sv = *services;
  // Not yet recording: a stop while Starting is remembered, and enter_recording performs it.
  if (!s.is_recording->load()) {
    auto audio = co_await s.audio_state->lock();
    if (*audio == AudioState::Starting) {
      s.stop_requested->store(true);
      log::info(kVoiceTarget, "Hold release during dictation startup; will stop when recording begins");
    } else {
      log::debug(kVoiceTarget, "Not recording, ignoring stop request");
    }
    co_return;
  }

  // The state stays locked until the end sound is queued.
  auto audio = co_await s.audio_state->lock();
  // Checked again under the lock, since the flag can change between the check above and taking the
  // lock.
  if (*audio != AudioState::Recording) {
    log::debug(kVoiceTarget, "Cannot stop dictation, current state: {}", state::audio_state_name(*audio));
    co_return;
  }
  // The run's cancellation is in place before the state says Processing,
  // so that a cancel from now on reaches the run.
  log::info(kVoiceTarget, "Stopping dictation...");
  // A fresh token for this run; copies of it share the cancel state.
  CancellationToken run_token;
  {
    auto slot = co_await s.processing_cancel->write();
    *slot = run_token;
  }
  *audio = AudioState::Processing;
  s.is_recording->store(false);

  // The deferred hotkey changes are applied now that the hold has ended.
  reset_hotkeys(sv, true);
  co_await restore_focus_after_release(s, sv);

  const bool sensitive = s.target_is_sensitive->load();
  const std::optional<std::string> app_name = co_await copy_of(*s.target_app_name);
  const bool voice_edit = co_await copy_of(*s.dictation_kind) == 1;
  // Waits up to the selection limit before the selection is read, so a capture that finishes in
  // time is used.
  const std::optional<state::SelectionCaptureHandle> late_capture = co_await settle_selection_capture(s, sv);
  const std::optional<std::string> selection = co_await copy_of(*s.captured_selection);

  const config::AppConfig context_settings = co_await snapshot(s);
  const OverlayContext context = processing_context(context_settings, voice_edit, selection, sensitive, app_name);
  // Cleared after being read, so the next start does not inherit it.
  s.target_is_sensitive->store(false);
  set_overlay(s, ov::Processing{0, 120, 1, std::nullopt, voice_edit, context.active, context.label, context.sources});
  refresh_tray(s, sv, AudioState::Processing);

  // On none the state is already Idle and the overlay shows the failure.
  std::optional<StoppedCapture> stopped = co_await stop_microphone(state, services, audio, late_capture);
  if (!stopped) co_return;
  co_await play_end_sound(s, sv);
  // Released only after the end sound is queued, as the comment above the lock says.
  audio = {};
  log::info(kVoiceTarget, "Audio recording stopped, {} samples at {}Hz, processing...", stopped->samples.size(),
            stopped->sample_rate);

  state::RecordedDictation record = co_await keep_recording(s, std::move(*stopped), sensitive);
  // A capture still running may write no more into the next dictation.
  if (late_capture) late_capture->abort();
  // Cleared after the record copied them, so the next start begins empty.
  co_await clear_session_members(s);

  std::optional<CancellationToken> token = run_token;
  // Passed as a live recording with the token already installed, so hand_off_to_processing
  // installs no new one.
  co_await hand_off_to_processing(state, services, std::move(record), true, std::move(token));
}

// --- hand-off ---

asio::awaitable<void> hand_off_to_processing(StatePtr state, ServicesPtr services, state::RecordedDictation record,
                                             bool live_recording, std::optional<CancellationToken> run_token) {
  state::AppState& s = *state;
  const SessionServices& sv = *services;
  // The run's token is installed before the state becomes Processing.
  if (!run_token) {
    // A retranscription has no run yet, so a fresh token is installed before the state becomes
    // Processing.
    CancellationToken fresh;
    auto slot = co_await s.processing_cancel->write();
    *slot = fresh;
    run_token = fresh;
  }
  {
    auto audio = co_await s.audio_state->lock();
    *audio = AudioState::Processing;
  }

  state::ProcessingJob job;
  // Copies the shared samples into the job; a record without samples gives an empty vector.
  job.samples = record.samples ? *record.samples : std::vector<float>();
  job.sample_rate = record.sample_rate;
  const config::AppConfig context_settings = co_await snapshot(s);
  const OverlayContext context = processing_context(context_settings, record.is_voice_edit, record.selection_text,
                                                    record.sensitive_app, record.target_app_name);
  set_overlay(s, ov::Processing{0, 120, 1, std::nullopt, record.is_voice_edit, context.active, context.label,
                                context.sources});
  refresh_tray(s, sv, AudioState::Processing);

  // The vocabulary prompt and the stored snippets (database reads).
  config::AppConfig settings = co_await snapshot(s);
  // The settings move into the blocking task and come back in the pair, snippets included.
  auto build = [dir = s.config_dir, settings = std::move(settings)]() mutable {
    std::optional<std::string> prompt = build_vocabulary_prompt(dir, settings);
    return std::make_pair(std::move(settings), std::move(prompt));
  };
  auto built = co_await s.app->runtime().spawn_blocking(std::move(build));
  if (built) {
    job.settings = std::move(built->first);
    job.vocabulary_prompt = std::move(built->second);
  } else {
    // If the blocking task failed, a fresh snapshot is used and the prompt is built without
    // dictionary terms.
    job.settings = co_await snapshot(s);
    job.vocabulary_prompt = stt::build_vocabulary_prompt({}, job.settings.formatting.custom_rules);
  }

  // exchange clears both flags for the next dictation; a voice edit is never an ask or a command.
  job.ask = s.ask_active->exchange(false) && !record.is_voice_edit;
  job.command = s.command_session->exchange(false) && !record.is_voice_edit;
  const config::DictationMode mode = config::resolve_active_mode(job.settings);
  job.voice_model = config::resolve_voice_model(job.settings, mode);
  job.languages = config::resolve_languages(job.settings, mode);

  job.context_active = context.active;
  job.context_label = context.label;
  job.context_sources = context.sources;
  job.target_window = record.target_window;
  job.retranscribe_entry_id = record.retranscribe_entry_id;
  job.target_app_name = record.target_app_name;
  job.target_app_path = record.target_app_path;
  job.selection_text = record.selection_text;
  job.clipboard_text = record.clipboard_text;
  job.mic_open_ms = record.mic_open_ms;
  job.is_voice_edit = record.is_voice_edit;
  job.sensitive_app = record.sensitive_app;
  job.mode_auto_activated = record.mode_auto_activated;
  job.capture_silent = record.capture_silent;
  job.live_recording = live_recording;
  job.cancel = *run_token;
  if (auto processing = s.processing.get()) {
    // The processing service takes the job from here and ends the dictation.
    processing->spawn_process_dictation(std::move(job));
    co_return;
  }
  // Nothing would ever end this dictation.
  log::error(kVoiceTarget, "Dictation processing is not available; the recording is kept for later");
  // Without a processing service the state returns to Idle, so the next start is not refused.
  co_await set_idle(s);
  refresh_tray(s, sv, AudioState::Idle);
  reset_overlay(s);
}

// --- cancel ---

asio::awaitable<void> cancel_dictation(StatePtr state, ServicesPtr services) {
  state::AppState& s = *state;
  const SessionServices& sv = *services;
  log::info(kVoiceTarget, "Cancelling dictation (short press or interrupted)");
  bool was_recording = false;
  {
    auto audio = co_await s.audio_state->lock();
    was_recording = *audio == AudioState::Recording;
    // Only a starting or recording dictation can be cancelled; any other state leaves everything
    // as it is.
    if (*audio != AudioState::Starting && *audio != AudioState::Recording) co_return;
    *audio = AudioState::Idle;
  }
  // Cleared so that a release stored during startup does not stop the next dictation.
  s.stop_requested->store(false);
  s.is_recording->store(false);
  reset_hotkeys(sv, true);
  s.target_is_sensitive->store(false);
  co_await drop_selection_capture(s);
  co_await store(*s.clipboard_snapshot, std::nullopt);
  refresh_tray(s, sv, AudioState::Idle);
  // Only a recording dictation is stopped here; a Starting one is stopped by enter_recording when
  // it finds the state changed.
  if (was_recording) {
    auto capture = co_await s.audio_capture->lock();
    auto work = [cap = capture.get()] { return audio::capture::stop_recording(*cap); };
    (void)co_await s.app->runtime().spawn_blocking(std::move(work));
  }
  resume_media(s);
  // The short-press look shows and is reset after the cancel delay.
  set_overlay(s, ov::ShortPress{});
  spawn_delayed_overlay_reset(state, services, kCancelResetMs);
}

// --- level ---

asio::awaitable<std::optional<state::OverlayState>> LevelMeter::pass(async::Waits& clock) {
  // The meter ends once the start is over and recording has stopped; this is checked again after
  // reading the level.
  const auto ended = [this] { return !in_.starting->load() && !in_.is_recording->load(); };
  if (ended()) co_return std::nullopt;
  const std::uint64_t count = in_.sample_count->load();
  const std::uint64_t now = clock.now_ms();
  // The first pass that sees samples starts the grace period. It also records the first-audio
  // instant when none is set and the lock is free.
  if (count > 0 && !first_samples_ms_) {
    first_samples_ms_ = now;
    if (auto first = in_.first_audio_at->try_lock(); first && !**first) **first = std::chrono::steady_clock::now();
  }
  // Silence is never reported before samples arrive or within kGraceMs of the first ones.
  const bool grace = !first_samples_ms_ || now - *first_samples_ms_ < kGraceMs;
  const bool no_samples = count == 0;
  const float peak = audio::capture::peak_of(*in_.peak_level);
  const bool silent = !grace && (no_samples || in_.stream_error->load() || !std::isfinite(peak) || peak < kSilentPeak);
  float level = 0.0F;
  if (!no_samples) {
    // try_lock: a busy capture shows level 0 for this pass.
    if (auto capture = in_.audio_capture->try_lock()) level = audio::capture::current_level(**capture);
  }
  if (ended()) co_return std::nullopt;

  const bool sensitive = in_.sensitive->load();
  bool has_selection = false;
  {
    auto selection = co_await in_.captured_selection->lock();
    has_selection = *selection && !text::is_blank(**selection);
  }
  const bool done = in_.selection_ready->load();
  std::vector<std::string> sources = in_.preview_sources;
  if (in_.voice_edit) {
    if (has_selection) sources.emplace_back("selection");
  } else if (auto at = selection_source_index(sources)) {
    // A missing selection turns into "selection_unavailable" once the capture is done, and is
    // dropped from the sources while it is still pending.
    if (!has_selection) {
      if (done) {
        sources[*at] = "selection_unavailable";
      } else {
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(*at));
      }
    }
  }
  // Commands and sensitive apps show no context unless this is a voice edit, where the selection
  // alone decides.
  const bool context_active = in_.voice_edit ? has_selection : in_.preview_active && !in_.is_command && !sensitive;
  // With no samples yet the overlay keeps the starting look.
  if (no_samples) co_return state::OverlayState(ov::Starting{});
  co_return state::OverlayState(ov::Recording{level, in_.is_command, in_.voice_edit, has_selection, sensitive,
                                              context_active, in_.preview_label, std::move(sources), silent});
}

asio::awaitable<void> stream_level_to_overlay(StatePtr state, ServicesPtr services, LevelInputs inputs) {
  LevelMeter meter(std::move(inputs));
  while (true) {
    // Ends when pass returns none, that is, once the start and the recording are both over.
    std::optional<state::OverlayState> shown = co_await meter.pass(*services->waits);
    if (!shown) co_return;
    set_overlay(*state, std::move(*shown));
    co_await services->waits->pause_ms(kLevelPeriodMs);
  }
}

// --- watchdog ---

asio::awaitable<bool> StateWatchdog::check(state::AppState& s, const SessionServices& services,
                                           std::uint64_t now_ms) {
  const bool recording = s.is_recording->load();
  const AudioState current = co_await read_state(s);
  // Stuck means Starting or Recording while is_recording is false; any other sighting restarts the
  // count.
  if ((current != AudioState::Starting && current != AudioState::Recording) || recording) {
    stuck_since_.reset();
    co_return false;
  }
  if (!stuck_since_) {
    // The first stuck sighting only records the time.
    stuck_since_ = now_ms;
    co_return false;
  }
  if (now_ms < *stuck_since_ + kStuckMs) co_return false;
  stuck_since_.reset();
  {
    // Looked at again under the lock: a start may have got the microphone
    // running since the read above.
    auto audio = co_await s.audio_state->lock();
    // Rechecked under the lock because a start may have got recording going since the read above.
    if ((*audio != AudioState::Starting && *audio != AudioState::Recording) || s.is_recording->load()) {
      co_return false;
    }
    log::error(kVoiceTarget, "audio-state watchdog: stuck in {} for >10s with is_recording=false; forcing Idle",
               state::audio_state_name(*audio));
    *audio = AudioState::Idle;
  }
  refresh_tray(s, services, AudioState::Idle);
  reset_overlay(s);
  // Unlike stop and cancel, the deferred hotkey changes are not applied.
  reset_hotkeys(services, false);
  co_return true;
}

asio::awaitable<void> audio_state_watchdog(platform::AppHandle app, ServicesPtr services) {
  StateWatchdog watchdog;
  while (true) {
    co_await services->waits->pause_ms(StateWatchdog::kPeriodMs);
    auto state = app->try_state<state::AppState>();
    // Before the state exists, the check is skipped for this period.
    if (!state) continue;
    (void)co_await watchdog.check(*state, *services, services->waits->now_ms());
  }
}

// --- hot-plug ---

bool mic_hotplug_check(state::AppState& s, const SessionServices& services) {
  // The blocking locks are meant for the watcher's own thread, not the async runtime.
  const std::optional<std::string> setting = s.config->lock_blocking()->config.audio_device;
  bool switched = false;
  {
    auto capture = s.audio_capture->lock_blocking();
    switched = audio::capture::fall_back_if_device_missing(*capture, setting);
  }
  if (!switched) return false;
  {
    auto store = s.config->lock_blocking();
    config::AppConfig next = config::clone_app_config(store->config);
    // The fallback is saved, so the setting reads "default" from now on.
    next.audio_device = "default";
    (void)config::save_config(*store, std::move(next), s.prerelease);
  }
  if (services.probe_trace) services.probe_trace("mic_hotplug_error", "fallback");
  // No delayed reset is spawned here; the error stays until another state replaces it.
  set_overlay(s, ov::Error{"Microphone disconnected. Switched to system default.", false});
  return true;
}

std::jthread start_mic_hotplug_watcher(std::weak_ptr<state::AppState> state, ServicesPtr services,
                                       std::chrono::milliseconds period) {
  return std::jthread([state = std::move(state), services = std::move(services), period](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any wake;
    while (true) {
      {
        std::unique_lock lock(mu);
        // The predicate is always false, so the wait ends only by timeout or by a stop request,
        // and the stop check decides which.
        if (wake.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested()) return;
      }
      // Only a weak reference is kept, so the thread never keeps the state alive. A state that is
      // gone skips the round.
      if (auto s = state.lock()) (void)mic_hotplug_check(*s, *services);
    }
  });
}

// --- notch ---

asio::awaitable<void> dismiss_command_notch_task(StatePtr state, ServicesPtr) {
  state::AppState& s = *state;
  s.command_notch_open->store(false);
  {
    auto review = co_await s.command_review->lock();
    review->reset();
  }
  (void)s.app->emit("command-notch-dismissed", "null");
  // The overlay window gets its own event only when it exists.
  if (s.app->window(platform::kOverlayWindow)) (void)s.app->emit_to(platform::kOverlayWindow, "command-notch-dismissed", "null");
  reset_overlay(s);
}

// --- the service ---

asio::awaitable<void> DictationSession::start_dictation() {
  // A state that is already gone makes these calls do nothing.
  if (auto state = state_.lock()) co_await session::start_dictation(state, services_);
}
asio::awaitable<void> DictationSession::stop_dictation() {
  if (auto state = state_.lock()) co_await session::stop_dictation(state, services_);
}
asio::awaitable<void> DictationSession::cancel_dictation() {
  if (auto state = state_.lock()) co_await session::cancel_dictation(state, services_);
}

std::shared_ptr<DictationSession> installed_session(const state::AppState& state) {
  // Null when the installed dictation service is not a DictationSession.
  return std::dynamic_pointer_cast<DictationSession>(state.dictation.get());
}

}  // namespace dikto::session
