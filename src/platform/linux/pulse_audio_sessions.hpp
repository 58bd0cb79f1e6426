#pragma once
// Audio sessions on Linux: the PulseAudio sink inputs (streams) playing on the
// default sink, through libpulse (PULSE_SERVER or the user's server; no server
// is started on our behalf). A session's identifier is "pulse|" + the path of
// the stream's binary + "%b" + the stream's index; its volume is the stream's
// loudest channel over PA_VOLUME_NORM (the percentage pactl shows, over 100),
// and a new volume is set on every channel. A stream that has ended is gone
// from the list, and its handle then fails. Every request waits at most
// `call_timeout`.

#include <chrono>
#include <memory>

#include "platform/audio_sessions.hpp"

namespace dikto::platform::linux_backend {

inline constexpr std::chrono::milliseconds kPulseCallTimeout{3000};

std::shared_ptr<AudioSessions> make_pulse_audio_sessions(std::chrono::milliseconds call_timeout = kPulseCallTimeout);

}  // namespace dikto::platform::linux_backend
