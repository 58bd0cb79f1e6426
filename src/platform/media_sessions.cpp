/*
 * Names each playback status for display.
 */
#include "platform/media_sessions.hpp"

namespace dikto::platform {

std::string_view playback_status_name(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::Closed: return "Closed";
    case PlaybackStatus::Opened: return "Opened";
    case PlaybackStatus::Changing: return "Changing";
    case PlaybackStatus::Stopped: return "Stopped";
    case PlaybackStatus::Playing: return "Playing";
    case PlaybackStatus::Paused: return "Paused";
  }
  // A value outside the six enumerators, such as one cast from a stray byte, gives "Unknown".
  return "Unknown";
}

}  // namespace dikto::platform
