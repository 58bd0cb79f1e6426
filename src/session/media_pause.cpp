/*
 * Keeps the state's single media-pause guard slot in step with the media-control worker: only a
 * pause the worker accepted installs an armed guard, and clearing disarms the guard before
 * dropping it, so no Resume is offered then.
 */
#include "session/media_pause.hpp"

#include "state/app_state.hpp"

namespace dikto::session {

void queue_media_pause(state::AppState& state, bool pause_media, bool duck_audio) {
  if (!state.media_worker) return;
  if (!media_control::request_pause(*state.media_worker, pause_media, duck_audio)) return;
  std::optional<state::MediaPauseGuard> previous;
  {
    std::lock_guard lock(state.media_pause_guard->mu);
    previous = std::exchange(state.media_pause_guard->value, state::MediaPauseGuard(state.media_worker));
  }
  // `previous` offers its Resume here, outside the lock.
}

void clear_media_pause_guard(state::AppState& state) {
  std::lock_guard lock(state.media_pause_guard->mu);
  // Disarming first stops the reset from offering a Resume, which an armed guard does as it goes;
  // the caller offers it through request_resume instead.
  if (state.media_pause_guard->value) state.media_pause_guard->value->disarm();
  state.media_pause_guard->value.reset();
}

void request_resume(state::AppState& state) {
  if (state.media_worker) media_control::request_resume(*state.media_worker);
}

}  // namespace dikto::session
