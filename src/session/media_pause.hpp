#pragma once
// The media pause of a dictation: queued at its start, dropped at its end.

namespace dikto::state {
struct AppState;
}

namespace dikto::session {

// Offers a Pause to the media-control worker; when it was queued, replaces
// the state's guard by a new armed one (a previous armed guard offers its
// Resume as it goes). Nothing is stored when no pause was queued.
void queue_media_pause(state::AppState& state, bool pause_media, bool duck_audio);

// Empties the guard slot without offering a Resume: the caller offers it.
void clear_media_pause_guard(state::AppState& state);

// Offers a Resume to the worker (nothing without a worker).
void request_resume(state::AppState& state);

}  // namespace dikto::session
