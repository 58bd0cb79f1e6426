/*
 * Carries out the front end's dictation commands on top of AppState's audio state. Each command
 * reads the current AudioState under its async lock and releases the lock before it acts. The
 * start, stop and cancel routines it calls therefore re-check the state themselves.
 * retranscribe_last reuses the in-memory last recording or rebuilds one through the services'
 * loader, then hands it to processing.
 */
#include "session/dictation_actions.hpp"

#include "core/log.hpp"
#include "state/app_state.hpp"

namespace dikto::session {

namespace asio = boost::asio;
using state::AudioState;

namespace {

// Returns a copy so the lock is released when the coroutine ends, not held by the caller.
asio::awaitable<AudioState> current_state(state::AppState& s) {
  auto audio = co_await s.audio_state->lock();
  co_return *audio;
}

}  // namespace

asio::awaitable<void> ui_toggle_dictation(StatePtr state, ServicesPtr services) {
  const AudioState current = co_await current_state(*state);
  switch (current) {
    case AudioState::Idle:
      co_await start_dictation(state, services);
      break;
    case AudioState::Starting:
    case AudioState::Recording:
      co_await stop_dictation(state, services);
      break;
    case AudioState::Processing:
      log::info(kVoiceTarget, "Dictation already processing, ignoring...");
      break;
  }
}

asio::awaitable<void> cancel_transcription(StatePtr state, ServicesPtr services) {
  log::info("dikto_voice::commands::overlay_cmds", "User requested transcription cancellation");
  const AudioState current = co_await current_state(*state);
  // A dictation still starting or recording is cancelled whole; the processing token below is not
  // touched.
  if (current == AudioState::Starting || current == AudioState::Recording) {
    co_await cancel_dictation(state, services);
    co_return;
  }
  {
    // The write lock serialises this with stop_dictation installing a new run token. Cancelling
    // the stored token reaches the run that holds a copy of it.
    auto slot = co_await state->processing_cancel->write();
    slot->cancel();
  }
  // While Idle nothing runs that would ever end the Cancelling look.
  if (current == AudioState::Processing) {
    if (auto overlay = state->overlay.get()) overlay->set_overlay_state(state::overlay_state::Cancelling{});
  }
}

asio::awaitable<Status> retranscribe_last(StatePtr state, ServicesPtr services) {
  state::AppState& s = *state;
  // The atomic flag is checked before the state lock, so an active recording is refused even
  // before the state reads Recording.
  if (s.is_recording->load()) co_return fail("Already recording");
  if (co_await current_state(s) != AudioState::Idle) co_return fail("Already processing");
  std::optional<state::RecordedDictation> record;
  {
    auto last = co_await s.last_recording->lock();
    record = *last;
  }
  // The loader is used only when no in-memory record exists or the one there cannot be transcribed
  // again.
  if (!record || !record->can_retranscribe()) {
    std::optional<state::RecordedDictation> rebuilt;
    if (services->load_last_recording) rebuilt = services->load_last_recording(s.config_dir);
    if (!rebuilt) co_return fail("No recording to transcribe again");
    // The global flag follows the rebuilt record before the record replaces last_recording.
    state::CAN_RETRANSCRIBE.store(rebuilt->can_retranscribe(), std::memory_order_relaxed);
    {
      auto last = co_await s.last_recording->lock();
      *last = *rebuilt;
    }
    record = std::move(rebuilt);
  }
  // Reached with a rebuilt record too, which may itself not qualify.
  if (!record->can_retranscribe()) co_return fail("No recording to transcribe again");
  // Records loaded from history are passed on as not live.
  const bool live = !record->from_history;
  co_await hand_off_to_processing(state, services, std::move(*record), live);
  co_return ok();
}

}  // namespace dikto::session
