/*
 * Keeps one process-wide RunningMessageLog that the hook procedure reads. start_message_log
 * resolves the overlay's Win32 handle and owning thread, opens the file, installs the hook,
 * publishes clock, messages, window and next hook to atomics, then swaps in the new hook and file
 * and releases the old ones outside their locks. stop_message_log unhooks, clears the atomics and
 * closes the file.
 */
#include "overlay/message_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/log.hpp"

namespace dikto::overlay {
namespace {

using platform::HookHandle;
using platform::Win32Window;

struct InstalledHook {
  // Held so the object that installed the hook stays alive until it removes it.
  std::shared_ptr<platform::WindowMessages> messages;  // that installed it
  HookHandle handle = 0;
};

// The running log. `overlay` is the switch the hook procedure reads without
// a lock; the two slots are never locked together.
struct RunningMessageLog {
  // Zero means no window is logged; the hook procedure checks it first.
  std::atomic<Win32Window> overlay{0};
  std::atomic<HookHandle> next_hook{0};
  std::atomic<platform::WindowMessages*> messages{nullptr};
  std::atomic<const time::Clock*> clock{nullptr};

  std::mutex hook_mu;
  std::optional<InstalledHook> hook;

  std::mutex file_mu;
  int file = -1;
};

RunningMessageLog& running_log() {
  // A function-local static, so the hook procedure, start and stop all reach one instance without
  // any registration.
  static RunningMessageLog running;
  return running;
}

void close_log_file(int fd) {
  if (fd >= 0) ::close(fd);
}

struct NamedMessage {
  std::uint32_t number;
  std::string_view name;
};

constexpr NamedMessage kMessageNames[] = {
    {0x0000, "WM_NULL"},
    {0x0001, "WM_CREATE"},
    {0x0002, "WM_DESTROY"},
    {0x0005, "WM_SIZE"},
    {0x0006, "WM_ACTIVATE"},
    {0x0007, "WM_SETFOCUS"},
    {0x0008, "WM_KILLFOCUS"},
    {0x000F, "WM_PAINT"},
    {0x0010, "WM_CLOSE"},
    {0x0012, "WM_QUIT"},
    {0x0018, "WM_SHOWWINDOW"},
    {0x0020, "WM_SETCURSOR"},
    {0x0046, "WM_WINDOWPOSCHANGING"},
    {0x0047, "WM_WINDOWPOSCHANGED"},
    {0x007E, "WM_DISPLAYCHANGE"},
    {0x0085, "WM_NCPAINT"},
    {0x00A0, "WM_NCMOUSEMOVE"},
    {0x0113, "WM_TIMER"},
    {0x0200, "WM_MOUSEMOVE"},
    {0x0215, "WM_CAPTURECHANGED"},
    {0x0218, "WM_POWERBROADCAST"},
    {0x0231, "WM_ENTERSIZEMOVE"},
    {0x0232, "WM_EXITSIZEMOVE"},
    {0x02B1, "WM_WTSSESSION_CHANGE"},
    {0x031A, "WM_THEMECHANGED"},
    {0x031E, "WM_DWMCOMPOSITIONCHANGED"},
    {0x8000, "WM_APP"},
    {0xC18D, "WM_CUSTOM_0xC18D"},
};

// Microseconds since the epoch in decimal; 0 before it. Written as the
// seconds followed by six digits, which also holds where the product would
// not fit in 64 bits.
std::string epoch_micros(time::Instant at) {
  if (at.seconds < 0) return "0";
  const std::int32_t micros = at.nanos / 1000;
  // Seconds 1733412345 and nanos 678901234 give "1733412345678901"; seconds 1 and nanos 5000 give
  // "1000005", the padding keeping the micros in the last six digits; at seconds 0 only the micros
  // are printed.
  return at.seconds == 0 ? fmt::format("{}", micros) : fmt::format("{}{:06}", at.seconds, micros);
}

// The overlay window's Win32 handle, or why there is none.
Result<Win32Window> overlay_win32_handle(const platform::Window& window) {
  auto handle = window.native_handle();
  // A missing handle is reported as Unavailable; an Other kind falls out of the switch to "Not
  // Win32".
  const platform::NativeHandleKind kind = handle ? handle->kind : platform::NativeHandleKind::Unavailable;
  switch (kind) {
    case platform::NativeHandleKind::Win32:
      return static_cast<Win32Window>(handle->value);
    case platform::NativeHandleKind::NotSupported:
      return fail("window_handle: NotSupported");
    case platform::NativeHandleKind::Unavailable:
      return fail("window_handle: Unavailable");
    case platform::NativeHandleKind::Other:
      break;
  }
  return fail("Not Win32");
}

}  // namespace

std::string_view message_name(std::uint32_t number) {
  // Linear scan of the table; unlisted numbers get the placeholder.
  for (const NamedMessage& m : kMessageNames) {
    if (m.number == number) return m.name;
  }
  return "WM_???";
}

std::string message_log_line(time::Instant at, std::uint32_t number, Win32Window window) {
  // The number is hex padded to four digits, so 0x18 prints as 0x0018 and wider values print in
  // full.
  return fmt::format("{}\t{}\t0x{:04X}\t{}\n", epoch_micros(at), message_name(number), number, window);
}

Status start_message_log(platform::AppHandle app, const std::filesystem::path& config_dir,
                         const MessageLogDesktop& desktop) {
  auto window = app->window(platform::kOverlayWindow);
  if (!window) return fail("Overlay window not found");
  auto overlay = overlay_win32_handle(*window);
  if (!overlay) return std::unexpected(std::move(overlay.error()));
  // Without the system's window messages there is no Win32 window to follow.
  if (!desktop.messages) return fail("Not Win32");
  const std::uint32_t thread = desktop.messages->window_thread(*overlay);
  if (thread == 0) return fail("GetWindowThreadProcessId failed");

  const std::filesystem::path path = config_dir / kMessageLogFile;
  // Appending: a log that keeps running after a failed restart writes at the
  // end of the emptied file, not past a hole.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (file < 0) return fail(files::os_error_text(errno));
  // Installed only on the overlay's thread, and before any shared slot changes, so a failure here
  // leaves a running log's hook and file slots as they were.
  const HookHandle hook = desktop.messages->hook_call_wnd_proc(&log_overlay_message, thread);
  if (hook == 0) {
    close_log_file(file);
    return fail("SetWindowsHookExW WH_CALLWNDPROC failed");
  }

  RunningMessageLog& running = running_log();
  // Stored before the window so that, with these sequentially consistent atomics, a hook procedure
  // that sees the new window also sees the matching clock and messages.
  running.clock.store(desktop.clock);
  running.messages.store(desktop.messages.get());
  running.overlay.exchange(*overlay);
  running.next_hook.store(hook);
  std::optional<InstalledHook> previous_hook;
  {
    std::lock_guard lock(running.hook_mu);
    previous_hook = std::exchange(running.hook, InstalledHook{desktop.messages, hook});
  }
  // The old hook is removed through the WindowMessages that installed it, outside the lock.
  if (previous_hook) previous_hook->messages->unhook(previous_hook->handle);
  int previous_file = -1;
  {
    std::lock_guard lock(running.file_mu);
    previous_file = std::exchange(running.file, file);
  }
  // Writes happen under file_mu, so once the descriptor is swapped out no write can still be using
  // it, and closing it here follows them.
  close_log_file(previous_file);
  log::info(kMessageLogTarget, "Overlay message log started (thread_id={}, hwnd={}) -> {}", thread, *overlay,
            path.string());
  return {};
}

void stop_message_log() {
  RunningMessageLog& running = running_log();
  std::optional<InstalledHook> hook;
  {
    std::lock_guard lock(running.hook_mu);
    hook = std::exchange(running.hook, std::nullopt);
  }
  if (hook) hook->messages->unhook(hook->handle);
  running.next_hook.store(0);
  // With the window zero, later calls of the hook procedure only pass messages on.
  running.overlay.store(0);
  int file = -1;
  {
    std::lock_guard lock(running.file_mu);
    file = std::exchange(running.file, -1);
  }
  close_log_file(file);
  log::info(kMessageLogTarget, "Overlay message log stopped");
}

std::intptr_t log_overlay_message(int code, std::uintptr_t wparam, const platform::CallWndProcMessage* message) {
  RunningMessageLog& running = running_log();
  // Only kHookAction codes with a message are candidates; any other call goes straight to the next
  // hook.
  const Win32Window overlay = code == platform::kHookAction && message != nullptr ? running.overlay.load() : 0;
  platform::WindowMessages* messages = running.messages.load();
  if (overlay != 0 && messages != nullptr &&
      (message->window == overlay || messages->is_child(overlay, message->window))) {
    const time::Clock* clock = running.clock.load();
    const std::string line =
        message_log_line(clock ? clock->now() : time::system_clock().now(), message->message, message->window);
    std::lock_guard lock(running.file_mu);
    if (running.file >= 0) {
      // One write per line; a failed line is lost.
      [[maybe_unused]] const ssize_t written = ::write(running.file, line.data(), line.size());
    }
  }
  // Every call is passed on with the next hook's handle; only without a messages object is 0
  // returned instead.
  return messages ? messages->call_next_hook(running.next_hook.load(), code, wparam, message) : 0;
}

}  // namespace dikto::overlay
