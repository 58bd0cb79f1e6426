#pragma once
// The shell's entry points that the framework and the settings call: window
// events, second starts, deep-link events and the autostart entry.

#include <string>
#include <string_view>
#include <vector>

#include "platform/window_host.hpp"

namespace dikto::app {

inline constexpr std::string_view kTarget = "dikto_voice";

// The main window's smallest inner size, in logical pixels.
inline constexpr platform::LogicalSize kMainMinSize{1075, 725};

inline constexpr std::string_view kCloseToTrayNotice =
    "Closing the window keeps Dikto in the system tray (near the clock). Open Dikto from the icon menu to reopen, "
    "or Quit Dikto to exit completely.";

// The window-event handler: closing "main" hides it (with the close-to-tray
// notice once per process, once the state is registered) and keeps it alive;
// a scale change re-applies the main window's minimum size.
void on_window_event(platform::WindowHost& app, platform::Window& window, platform::WindowEvent& event);

// A later start of the program: its sign-in links go to the sign-in, then the
// main window is shown, given its minimum size and focused.
void on_second_instance(platform::AppHandle app, const std::vector<std::string>& args, const std::string& cwd);

// The deep-link event: a JSON array of URLs; each sign-in link goes to the
// sign-in, in order. Anything else is ignored without a log line.
void on_deep_link_event(platform::AppHandle app, std::string_view payload);

// Writes (enabled) or removes the autostart entry, every time; failures are
// logged, not returned.
void sync_autostart(platform::AppHandle app, bool enabled);

// Shows a notification on the runtime's blocking pool; the caller does not
// wait. A failure is logged as `what` + ": " + the error.
void notify_in_background(platform::AppHandle app, std::string message, std::string what);

}  // namespace dikto::app
