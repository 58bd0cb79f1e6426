#pragma once
// Media sessions: the players that publish transport controls (play, pause)
// to the desktop, in the order the system lists them.
//
// Every call returns within a few seconds: a player that does not answer in
// time gives a time-out error, which counts as that call's failure.
//
// Backends: platform/sim (scripted players) and platform/linux (MPRIS on the
// D-Bus session bus).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

enum class PlaybackStatus : std::uint8_t { Closed = 0, Opened = 1, Changing = 2, Stopped = 3, Playing = 4, Paused = 5 };

std::string_view playback_status_name(PlaybackStatus status);  // "Closed" ... "Paused"

struct PlaybackInfo {
  Result<PlaybackStatus> status;  // an error: the status cannot be read
  Result<bool> pause_enabled;     // an error: the controls cannot be read
};

class MediaSession {
 public:
  virtual ~MediaSession() = default;
  // The name of the session's source application.
  virtual Result<std::string> source_id() = 0;
  virtual Result<PlaybackInfo> playback_info() = 0;
  // Ask the player to pause or to play; the value is the player's own answer.
  virtual Result<bool> try_pause() = 0;
  virtual Result<bool> try_play() = 0;
};

class MediaSessions {
 public:
  virtual ~MediaSessions() = default;
  virtual Result<std::vector<std::shared_ptr<MediaSession>>> sessions() = 0;
};

}  // namespace dikto::platform
