#pragma once
// The hook runtime's services on an X11 desktop.

#include <string>

#include "core/result.hpp"
#include "hotkey/hook_runtime.hpp"

namespace dikto::app {

// Services on an X11 desktop (display: empty for $DISPLAY): XInput2 hook, XTest
// synthesis, the active window, both alternative listeners on the same kind of
// hook, and the DIKTO_LATENCY_DEBUG switch. The caller adds the latency trace
// writer and the Start-menu dismissal.
Result<hotkey::HookServices> x11_hook_services(std::string display = {});

// A fresh keyboard hook with its own connection to the display, for the
// diagnostics page's tests; null when there is no display.
hotkey::HookFactory x11_diagnostic_hooks(std::string display = {});

}  // namespace dikto::app
