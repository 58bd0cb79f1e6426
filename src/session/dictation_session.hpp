#pragma once
// The dictation session: one recording at a time, moved through the dictation
// states Idle -> Starting -> Recording -> Processing. The start records where
// the text goes (and, when something reads them, the clipboard and the
// selected text), opens the microphone and shows the live level; the stop
// keeps the recording and hands it to the processing task with its
// vocabulary prompt; the cancel and the state watchdog abandon a dictation
// that goes wrong. Failures are shown on the overlay and logged, never
// returned.
//
// Every operation takes the state and the session's services as shared
// handles, so that the tasks it spawns keep what they use.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "audio/capture.hpp"
#include "audio/playback.hpp"
#include "config/app_config.hpp"
#include "core/async/mutex.hpp"
#include "core/async/waits.hpp"
#include "platform/window_host.hpp"
#include "session/dictation_desktop.hpp"
#include "state/dictation.hpp"
#include "state/overlay.hpp"
#include "state/session_records.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::session {

inline constexpr std::string_view kVoiceTarget = "dikto_voice";

using SteadyInstant = std::chrono::steady_clock::time_point;

// What the session uses besides the application state.
struct SessionServices {
  // The desktop; null: no foreground window, no clipboard, no selection.
  std::shared_ptr<DictationDesktop> desktop;
  // Plays an interface sound without waiting; on_finished runs once when it
  // has played (or failed later). Empty: no sound output.
  std::function<Status(std::string_view name, audio::playback::OnFinished on_finished)> play_sound;
  // The clock of the level task and the pauses of the session.
  std::shared_ptr<async::Waits> waits = async::shared_real_waits();
  // Refreshes the tray for the dictation switch and state. Empty: no tray.
  std::function<void(bool dictation_enabled, state::AudioState audio_state)> refresh_tray;
  // The active mode's notice when its speech recognition cannot run.
  std::function<std::optional<state::overlay_state::NeedsFix>(const config::AppConfig&)> needs_fix_for_active_mode;
  // A local speech model is installed and ready.
  std::function<bool()> has_ready_local_model;
  // A latency-trace mark (DIKTO_LATENCY_DEBUG), in the configuration folder.
  std::function<void(std::string_view mark)> latency_mark;
  // The overlay probe-trace line.
  std::function<void(std::string_view event, std::string_view detail)> probe_trace;
  // Clears the dictation hotkeys that a key still holds down; with
  // `apply_deferred`, then installs the hotkeys parked while a dictation ran
  // (unless a key held for the Start menu keeps them parked). Empty: no hotkeys.
  std::function<void(bool apply_deferred)> reset_hotkeys;
  // The recording of the newest history entry, rebuilt for a second
  // transcription; none when it has none.
  std::function<std::optional<state::RecordedDictation>(const std::filesystem::path& config_dir)> load_last_recording;
};

// The newest history entry's recording as a record to transcribe again onto
// that entry (`from_history`); none without an entry or a readable recording.
std::optional<state::RecordedDictation> load_last_recording(const std::filesystem::path& config_dir);

// The services of the running program over the state's desktop: the
// readiness checks, the latency and overlay probe traces, the recording of
// the newest entry and the desktop (the caller adds the sound output and the
// tray).
std::shared_ptr<SessionServices> default_session_services(const state::AppState& state);

using StatePtr = std::shared_ptr<state::AppState>;
using ServicesPtr = std::shared_ptr<const SessionServices>;

// --- rules of the start and the stop ---

// The foreground application matches the sensitive-application patterns
// (with the detection on and patterns set).
bool is_sensitive_app(const config::AppConfig& settings, const std::optional<state::ExternalApp>& app);
// Why a dictation must not start: dictation off, then the active mode's
// notice, then a sensitive application without a ready local model.
std::optional<state::overlay_state::NeedsFix> dictation_block_notice(const config::AppConfig& settings, bool sensitive,
                                                                      const SessionServices& services);
// The clipboard is read at start: not for a voice edit or a sensitive
// application; when an enabled voice command reads it (or is an AI prompt),
// or the active mode improves with the clipboard context.
bool clipboard_needed(const config::AppConfig& settings, bool voice_edit, bool sensitive);
// The selection is read in the background at start (no voice edit): not for a
// sensitive application; when an enabled voice command needs or includes
// it, or the active mode improves with the selection context.
bool selection_needed(const config::AppConfig& settings, bool sensitive);
// The microphone of the settings: `audio_device` trimmed; "default" for none,
// an empty one and "null".
std::string capture_device_name(const config::AppConfig& settings);
// The position of the first "selection" source.
std::optional<std::size_t> selection_source_index(const std::vector<std::string>& sources);
// "captured" for a text that is not blank, else "none".
std::string selection_capture_label(const std::optional<std::string>& text);

// What the overlay says about the context of a stopped dictation.
struct OverlayContext {
  bool active = false;
  std::optional<std::string> label;
  std::vector<std::string> sources;
  friend bool operator==(const OverlayContext&, const OverlayContext&) = default;
};
OverlayContext processing_context(const config::AppConfig& settings, bool voice_edit,
                                  const std::optional<std::string>& selection, bool sensitive,
                                  const std::optional<std::string>& app_name);

// No usable signal: a stream error, no samples, a peak that is not finite or
// below 0.0001.
bool capture_silent(bool stream_error, float peak, std::uint64_t sample_count);
// Milliseconds from the start to the first audio (the current instant when
// samples came but no first instant was noted); none when 0, too large or a
// reading is missing.
std::optional<std::uint32_t> mic_open_ms(std::optional<SteadyInstant> started, std::optional<SteadyInstant> first_audio,
                                         std::uint64_t sample_count, SteadyInstant now);

// The words the transcription should expect, built from data.db in the
// configuration folder; the snapshot's snippets become the stored ones.
std::optional<std::string> build_vocabulary_prompt(const std::filesystem::path& config_dir,
                                                   config::AppConfig& snapshot);

// --- the dictation ---

boost::asio::awaitable<void> start_dictation(StatePtr state, ServicesPtr services);
boost::asio::awaitable<void> stop_dictation(StatePtr state, ServicesPtr services);
boost::asio::awaitable<void> cancel_dictation(StatePtr state, ServicesPtr services);
// Hands a recording to the processing task. `run_token`, when given, is the
// run's cancellation already installed in processing_cancel; otherwise the
// hand-off makes and installs one before the state becomes Processing.
boost::asio::awaitable<void> hand_off_to_processing(StatePtr state, ServicesPtr services,
                                                    state::RecordedDictation record, bool live_recording,
                                                    std::optional<CancellationToken> run_token = std::nullopt);

// Returns the overlay to its idle look after `delay_ms`.
void spawn_delayed_overlay_reset(const StatePtr& state, const ServicesPtr& services, std::uint64_t delay_ms);

// --- the live level while the microphone starts and records ---

struct LevelInputs {
  std::optional<std::string> preview_label;
  std::vector<std::string> preview_sources;
  bool preview_active = false;
  std::shared_ptr<std::atomic<bool>> starting;
  std::shared_ptr<std::atomic<bool>> is_recording;
  std::shared_ptr<std::atomic<std::uint64_t>> sample_count;
  std::shared_ptr<std::atomic<std::uint32_t>> peak_level;
  std::shared_ptr<std::atomic<bool>> stream_error;
  std::shared_ptr<async::AsyncMutex<std::optional<SteadyInstant>>> first_audio_at;
  std::shared_ptr<async::AsyncMutex<audio::capture::AudioCapture>> audio_capture;
  std::shared_ptr<std::atomic<bool>> sensitive;
  std::shared_ptr<async::AsyncMutex<std::optional<std::string>>> captured_selection;
  std::shared_ptr<std::atomic<bool>> selection_ready;
  bool voice_edit = false;
  bool is_command = false;
};

// One pass of the level task at a time: the overlay state to show, or none
// once neither the start nor the recording runs.
class LevelMeter {
 public:
  static constexpr std::uint64_t kGraceMs = 1200;
  static constexpr float kSilentPeak = 0.0001F;

  explicit LevelMeter(LevelInputs inputs) : in_(std::move(inputs)) {}
  boost::asio::awaitable<std::optional<state::OverlayState>> pass(async::Waits& clock);

 private:
  LevelInputs in_;
  std::optional<std::uint64_t> first_samples_ms_;
};

// Every 50 ms until the start and the recording have both ended.
boost::asio::awaitable<void> stream_level_to_overlay(StatePtr state, ServicesPtr services, LevelInputs inputs);

// --- the state watchdog ---

// Forces Idle when the state stays Starting or Recording for 10 s while no
// recording runs. check() is one look, run every 2 s.
class StateWatchdog {
 public:
  static constexpr std::uint64_t kPeriodMs = 2000;
  static constexpr std::uint64_t kStuckMs = 10'000;
  // True when it forced Idle.
  boost::asio::awaitable<bool> check(state::AppState& state, const SessionServices& services, std::uint64_t now_ms);

 private:
  std::optional<std::uint64_t> stuck_since_;
};
boost::asio::awaitable<void> audio_state_watchdog(platform::AppHandle app, ServicesPtr services);

// --- the microphone hot-plug watcher ---

// One look: when the chosen numbered microphone is gone, the capture falls
// back to the system default, "default" is saved and the overlay says so.
// Blocking (takes the settings and capture locks); true on a fallback.
bool mic_hotplug_check(state::AppState& state, const SessionServices& services);
// A thread that looks every 5 s until it is stopped (or destroyed).
std::jthread start_mic_hotplug_watcher(std::weak_ptr<state::AppState> state, ServicesPtr services,
                                       std::chrono::milliseconds period = std::chrono::seconds(5));

// --- the voice-command notch ---

// Closes the notch (Escape): empties its members, tells the windows
// ("command-notch-dismissed") and returns the overlay to its idle look.
boost::asio::awaitable<void> dismiss_command_notch_task(StatePtr state, ServicesPtr services);

// --- the session behind AppState::dictation ---

class DictationSession final : public state::DictationService {
 public:
  DictationSession(std::weak_ptr<state::AppState> state, ServicesPtr services)
      : state_(std::move(state)), services_(std::move(services)) {}

  boost::asio::awaitable<void> start_dictation() override;
  boost::asio::awaitable<void> stop_dictation() override;
  boost::asio::awaitable<void> cancel_dictation() override;

  const ServicesPtr& services() const { return services_; }

 private:
  std::weak_ptr<state::AppState> state_;
  ServicesPtr services_;
};

// The session installed in the state, with its services; null when the slot
// holds another service or none.
std::shared_ptr<DictationSession> installed_session(const state::AppState& state);

}  // namespace dikto::session
