#pragma once
// The overlay window's native side: on Windows its window procedure, its
// session notifications and the web view's process failures (its topmost
// position is a request of platform::Window); elsewhere the desktop's own news of display, sleep and session
// changes, handed to the same handler as the messages Windows would send.
// Messages and their parameters keep their Win32 numbers, so one handler
// serves every desktop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dikto::platform {

namespace win32 {
inline constexpr std::uint32_t WM_CONTEXTMENU = 0x007B;
inline constexpr std::uint32_t WM_DISPLAYCHANGE = 0x007E;
inline constexpr std::uint32_t WM_POWERBROADCAST = 0x0218;
inline constexpr std::uint32_t WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr std::uint32_t WM_DWMCOMPOSITIONCHANGED = 0x031E;
// wParam of WM_POWERBROADCAST.
inline constexpr std::uint64_t PBT_APMSUSPEND = 4;
inline constexpr std::uint64_t PBT_APMRESUMECRITICAL = 6;
inline constexpr std::uint64_t PBT_APMRESUMESUSPEND = 7;
inline constexpr std::uint64_t PBT_APMRESUMEAUTOMATIC = 18;
inline constexpr std::uint64_t PBT_POWERSETTINGCHANGE = 0x8013;
// wParam of WM_WTSSESSION_CHANGE.
inline constexpr std::uint64_t WTS_CONSOLE_CONNECT = 1;
inline constexpr std::uint64_t WTS_SESSION_LOCK = 7;
inline constexpr std::uint64_t WTS_SESSION_UNLOCK = 8;
}  // namespace win32

// What a message handler did with a message: `Handled` ends it there (the
// answer is 0), `PassOn` hands it to the window's own procedure.
enum class MessageAnswer : std::uint8_t { Handled, PassOn };
using MessageHandler = std::function<MessageAnswer(std::uint32_t message, std::uint64_t wparam)>;

// A process of the overlay's web view failed. `kind` and `reason` are the web
// view's numbers (process-failed kind and reason); `reason` and `exit_code`
// are none when the runtime could not report them.
struct WebViewProcessFailure {
  std::int32_t kind = 0;
  std::optional<std::int32_t> reason;
  std::optional<std::int32_t> exit_code;
};
using ProcessFailureHandler = std::function<void(const WebViewProcessFailure& failure)>;

// Why watching the web view's process failures could not start.
struct WebViewWatchError {
  enum class Step : std::uint8_t {
    Refused,      // the framework would not reach the native web view
    Unavailable,  // the native web view has no core object
    Subscribe,    // the core object refused the subscription
  };
  Step step;
  std::string error;
};

// The native side of an overlay window with a Win32 handle.
class OverlayNative {
 public:
  virtual ~OverlayNative() = default;
  // Puts `handler` in front of the window's procedure for the window's life
  // (a subclass; it runs on the window's thread). False when refused.
  virtual bool install_message_handler(MessageHandler handler) = 0;
  // Asks for this session's changes (WM_WTSSESSION_CHANGE). False on failure.
  virtual bool register_session_notifications() = 0;
  // Calls `handler` on every process failure of the window's web view.
  virtual std::optional<WebViewWatchError> watch_process_failures(ProcessFailureHandler handler) = 0;
};

// Where a window without a Win32 handle hears of display, sleep and session
// changes: each reaches the handler as the Win32 message it stands for.
class DesktopChanges {
 public:
  virtual ~DesktopChanges() = default;
  // Starts watching (until this object goes). Returns what could not be
  // watched, one text per source, to be logged.
  virtual std::vector<std::string> attach(MessageHandler handler) = 0;
};

}  // namespace dikto::platform
