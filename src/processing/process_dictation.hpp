#pragma once
// The processing task: one finished recording (a state::ProcessingJob) becomes
// delivered text and a history entry, or a clear message why nothing happened.
// It runs the speech gate, the transcription attempts, the history entry with
// the day's statistics and events, and the delivery into the window that had
// the focus when the dictation started; it always ends with the dictation
// state Idle. A guard repairs the state (media resumed, Idle, overlay reset)
// when the task ends in any other way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/waits.hpp"
#include "core/time.hpp"
#include "history/app_info.hpp"
#include "llm/clients.hpp"
#include "history/recording.hpp"
#include "processing/attempts.hpp"
#include "processing/speech_gate.hpp"
#include "processing/task_clock.hpp"
#include "processing/focus_preparation.hpp"
#include "processing/routing.hpp"
#include "config/credentials.hpp"
#include "llm/streaming.hpp"
#include "voice_commands/executor.hpp"
#include "state/dictation.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::processing {

// What the task is built on besides the application state. The application
// gives the real ones (default_processing_deps); tests give fakes.
struct ProcessingDeps {
  // Deadlines, pauses, the ticker and the delayed overlay resets.
  std::shared_ptr<TaskClock> clock;
  // One transcription attempt on a thread of its own.
  AttemptStarter start_attempt;
  // Builds the speech engines of the attempts.
  std::shared_ptr<const stt::ProviderFactory> factory;
  // The voiced-speech measure of the speech gate.
  VoicedMeasure measure_voiced;
  // The first local speech model that is ready to run; none when no local
  // engine is installed.
  std::function<std::optional<std::string>()> first_ready_local_model;
  // Rebuilds the tray after a dictation (enabled flag); may be empty.
  std::function<void(bool dictation_enabled)> refresh_tray;
  // Brings the target window back before a delivery (blocking); null: the
  // desktop of the application state.
  std::shared_ptr<FocusPreparer> focus;
  // Lets go of modifier keys the system still believes held; may be empty.
  std::function<void()> release_stuck_modifiers;
  // The short pauses of the delivery and its clipboard checks.
  async::Waits* waits = &async::real_waits();
  // Wall-clock time: the entry's dates and the statistics' UTC day.
  const time::Clock* wall_clock = &time::system_clock();
  // Names the target application of an entry.
  history::AppResolver* apps = &history::name_only_app_resolver();
  // The language-model completions of the polish, its retry and the
  // clipboard placement; null: no text is polished.
  std::shared_ptr<llm::LlmCompletions> llm;
  // The fidelity question after a kept polish (settings, sensitive target,
  // language, what was said, the text to deliver): true flags the text.
  // Empty: never asked.
  std::function<boost::asio::awaitable<bool>(config::AppConfig, bool, std::string, std::string, std::string)>
      fidelity_check;
  // Saves a kept recording beside its entry on a thread of its own (nothing
  // waits for it); empty: no recording is kept.
  std::function<void(history::recording::SaveJob)> save_recording;
  // The post-transcription decision ("is this already clean?"); empty:
  // never asked.
  PostSttDecider decide_post_stt;
  // Runs a matched voice command; empty: the voice commands' executor.
  std::function<boost::asio::awaitable<voice_commands::VoiceCommandOutcome>(
      platform::AppHandle, voice_commands::VoiceCommandMatch, const config::AppConfig&, voice_commands::CommandContext,
      voice_commands::ExecutorOptions)>
      run_voice_command;
  // The refinement of a review answer (credentials, system prompt, user
  // message, the notch it streams into); empty: the language-model clients,
  // streamed where the provider can.
  std::function<boost::asio::awaitable<Result<llm::PlainTextCompletion>>(
      config::ModelCredentials, std::string, std::string, llm::NotchProgressContext)>
      refine_chat;
};

// The real clock, attempt threads, WebRTC voice measure, the state's desktop
// and recordings saved on detached threads; local models looked for in the
// local data folder `data_dir`.
ProcessingDeps default_processing_deps(std::shared_ptr<const stt::ProviderFactory> factory,
                                       const std::filesystem::path& data_dir);

// The task itself; awaited by nothing in the application (spawned detached).
boost::asio::awaitable<void> process_dictation(std::shared_ptr<state::AppState> app, std::shared_ptr<ProcessingDeps> deps,
                                               state::ProcessingJob job);

// The service installed in AppState::processing.
class ProcessingTask final : public state::ProcessingService {
 public:
  ProcessingTask(std::weak_ptr<state::AppState> app, ProcessingDeps deps);
  void spawn_process_dictation(state::ProcessingJob job) override;

 private:
  std::weak_ptr<state::AppState> app_;
  std::shared_ptr<ProcessingDeps> deps_;
};

}  // namespace dikto::processing
