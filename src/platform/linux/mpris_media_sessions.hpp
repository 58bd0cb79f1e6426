#pragma once
// Media sessions on Linux: the MPRIS players on the D-Bus session bus
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), through sd-bus. A
// session is named by its bus name ("org.mpris.MediaPlayer2.mpv"); its status
// and CanPause are the player's properties, and Pause and Play its methods,
// which answer true when the player accepts them. MPRIS knows Playing, Paused
// and Stopped only. Every call waits at most `call_timeout`.

#include <chrono>
#include <memory>

#include "platform/media_sessions.hpp"

namespace dikto::platform::linux_backend {

inline constexpr std::chrono::milliseconds kBusCallTimeout{3000};

std::shared_ptr<MediaSessions> make_mpris_media_sessions(std::chrono::milliseconds call_timeout = kBusCallTimeout);

}  // namespace dikto::platform::linux_backend
