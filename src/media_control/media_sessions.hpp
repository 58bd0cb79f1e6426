#pragma once
// Pausing the players that are playing when a dictation starts, playing them
// again when it ends, and after a crash playing whatever is left paused.
// Runs on the media-control worker thread only. Log target
// dikto_voice::media_control::windows.

#include <string>

#include "media_control/snapshot.hpp"
#include "platform/media_sessions.hpp"

namespace dikto::media_control {

struct DuckContext;

// The sessions on which a pause was requested (the other members empty).
MediaPauseSnapshot pause_media_sessions(platform::MediaSessions& sessions);
// Asks every recorded player that is not closed or stopped to play; empties
// paused_sessions.
void resume_media_sessions(MediaPauseSnapshot& snapshot);
// Restores the duck ledger first, then, when the sentinel exists, plays every
// paused player.
void restore_media_at_startup(platform::MediaSessions& sessions, const DuckContext& duck);
// The session's source name, or "(unknown)".
std::string session_aumid(platform::MediaSession& session);

}  // namespace dikto::media_control
