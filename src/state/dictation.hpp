#pragma once
// The dictation session as the rest of the program calls it, and the hand-off
// of a finished recording to the processing task. The session and processing
// subsystems install their services in AppState (`dictation`, `processing`);
// hotkey actions, settings and commands call them through the slots, and
// tests install recording fakes.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/async/cancellation.hpp"
#include "platform/foreground.hpp"

namespace dikto::media_control {
class MediaControlWorker;
}

namespace dikto::state {

// The dictation state, in this order.
enum class AudioState : std::uint8_t { Idle, Starting, Recording, Processing };

// "Idle", "Starting", "Recording", "Processing".
std::string_view audio_state_name(AudioState state);

// What the user's hotkeys and commands ask of the session. Each operation
// reads the shared `is_recording` flag of the state it was built on.
class DictationService {
 public:
  virtual ~DictationService() = default;
  virtual boost::asio::awaitable<void> start_dictation() = 0;
  virtual boost::asio::awaitable<void> stop_dictation() = 0;
  virtual boost::asio::awaitable<void> cancel_dictation() = 0;
};

// One finished recording handed to the processing task, with the session
// facts captured while it ran and the settings snapshot it runs on.
struct ProcessingJob {
  config::AppConfig settings;
  config::ModeModelRef voice_model;
  std::vector<std::string> languages;
  std::vector<float> samples;
  std::uint32_t sample_rate = 16000;
  std::optional<std::string> vocabulary_prompt;
  bool context_active = false;
  std::optional<std::string> context_label;
  std::vector<std::string> context_sources;
  std::optional<platform::WindowHandle> target_window;
  std::optional<std::string> retranscribe_entry_id;
  std::optional<std::string> target_app_name;
  std::optional<std::string> target_app_path;
  std::optional<std::string> selection_text;
  std::optional<std::string> clipboard_text;
  std::optional<std::uint32_t> mic_open_ms;
  bool is_voice_edit = false;
  bool sensitive_app = false;
  bool mode_auto_activated = false;
  bool capture_silent = false;
  bool ask = false;
  bool command = false;
  bool live_recording = true;
  // The run's cancellation: installed in AppState::processing_cancel by the
  // hand-off before the state became Processing; the task adopts it.
  CancellationToken cancel;
};

// Spawns the processing task for a job and returns at once (the task is
// detached; nothing waits for it).
class ProcessingService {
 public:
  virtual ~ProcessingService() = default;
  virtual void spawn_process_dictation(ProcessingJob job) = 0;
};

// The media pause requested at dictation start. While armed, letting it go
// offers a Resume to the media-control worker; disarm() lets it go silently
// (the owner offers the resume itself).
class MediaPauseGuard {
 public:
  explicit MediaPauseGuard(std::shared_ptr<media_control::MediaControlWorker> worker);
  MediaPauseGuard(MediaPauseGuard&& other) noexcept;
  MediaPauseGuard& operator=(MediaPauseGuard&& other) noexcept;
  MediaPauseGuard(const MediaPauseGuard&) = delete;
  MediaPauseGuard& operator=(const MediaPauseGuard&) = delete;
  ~MediaPauseGuard();

  bool armed() const { return worker_ != nullptr; }
  void disarm() { worker_.reset(); }

 private:
  void release();
  std::shared_ptr<media_control::MediaControlWorker> worker_;
};

}  // namespace dikto::state
