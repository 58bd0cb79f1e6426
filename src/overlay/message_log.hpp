#pragma once
// The overlay's window-message log: while it runs, a hook on the thread that
// owns the overlay window writes one line per message sent to that window or
// to any window inside it (the web view's) into `overlay-messages.log` in the
// configuration folder:
//
//   <microseconds since 1970>\t<name>\t0x<number, 4+ upper-case hex digits>\t<window, signed>\n
//   1733412345678901	WM_SHOWWINDOW	0x0018	65552
//
// Started and stopped by the overlay page's commands; off at start-up. The
// running log (its hook and file) is process-wide, as the system's hook
// procedure has no other place to find it. Start, stop and the hook
// procedure may run on different threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/window_host.hpp"
#include "platform/window_messages.hpp"

namespace dikto::overlay {

inline constexpr std::string_view kMessageLogFile = "overlay-messages.log";
inline constexpr std::string_view kMessageLogTarget = "dikto_voice::overlay_message_log_win";

// What a start works with besides the application: the desktop's window
// messages (null where the desktop has none) and the clock of the lines.
struct MessageLogDesktop {
  std::shared_ptr<platform::WindowMessages> messages;
  const time::Clock* clock = &time::system_clock();
};

// Starts the log for the current overlay window, replacing a running log
// (the file is emptied). Errors: "Overlay window not found"; "window_handle: "
// and "NotSupported" or "Unavailable"; "Not Win32"; "GetWindowThreadProcessId
// failed"; the system's text for a file that cannot be created;
// "SetWindowsHookExW WH_CALLWNDPROC failed" (a running log keeps running).
Status start_message_log(platform::AppHandle app, const std::filesystem::path& config_dir,
                         const MessageLogDesktop& desktop);
// Stops the log; also when none runs.
void stop_message_log();

// The hook procedure: logs messages of the overlay's window tree while the
// log runs and hands every message on unchanged.
std::intptr_t log_overlay_message(int code, std::uintptr_t wparam, const platform::CallWndProcMessage* message);

// "WM_SHOWWINDOW" for 0x0018..., "WM_???" for a number the log does not name.
std::string_view message_name(std::uint32_t number);
// One line of the file. The time is 0 before 1970.
std::string message_log_line(time::Instant at, std::uint32_t number, platform::Win32Window window);

}  // namespace dikto::overlay
