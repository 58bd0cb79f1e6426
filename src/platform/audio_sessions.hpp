#pragma once
// Audio sessions: the streams that applications play on the default output
// device, each with its own volume (0.0 to 1.0).
//
// Every call returns within a few seconds: one that would take longer fails
// with a time-out error.
//
// Backends: platform/sim (scripted sessions) and platform/linux (PulseAudio
// sink inputs).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

// A session's volume. A handle may be kept after its session has closed;
// reading or setting it then fails, or succeeds without effect, as the
// system does.
class SessionVolume {
 public:
  virtual ~SessionVolume() = default;
  virtual Result<float> volume() = 0;
  virtual Status set_volume(float level) = 0;
};

class AudioSession {
 public:
  virtual ~AudioSession() = default;
  // Identifies the session (and its application's binary); empty when it
  // cannot be read.
  virtual std::string identifier() = 0;
  // 0 when unknown (the system's own sounds have 0).
  virtual std::uint32_t process_id() = 0;
  // The session has ended for good.
  virtual bool expired() = 0;
  virtual Result<std::shared_ptr<SessionVolume>> volume_control() = 0;
};

class AudioSessions {
 public:
  virtual ~AudioSessions() = default;
  // The sessions of the default output device, in the system's order.
  virtual Result<std::vector<std::shared_ptr<AudioSession>>> sessions() = 0;
};

}  // namespace dikto::platform
