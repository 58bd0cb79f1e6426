#pragma once
// Connections to the X server, shared by the X11 backends.

#include <X11/Xlib.h>

#include <string>

namespace dikto::platform::x11 {

// Opens a connection (name empty: $DISPLAY), with a few short retries as a
// busy server may refuse one now and then; nullptr when there is no server.
// Xlib is made thread-aware before its first use (each backend has its own
// connection, used from its own threads) and protocol errors are ignored:
// every call checks its own result.
Display* open_display(const std::string& name);

}  // namespace dikto::platform::x11
