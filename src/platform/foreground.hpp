#pragma once
// The desktop's top-level windows as the delivery code sees them: which one is
// in the foreground, who owns it, and the requests that bring one to the front.
// The shape follows the Windows calls the callers were written against; a
// backend without some notion answers plainly (no thread attachment, never in
// menu mode).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

// A top-level window; 0 is no window.
using WindowHandle = std::uint64_t;

// The thread and process that own a window (0 each when unknown).
struct WindowOwner {
  std::uint32_t thread_id = 0;
  std::uint32_t process_id = 0;
  friend bool operator==(const WindowOwner&, const WindowOwner&) = default;
};

// Flag of GuiThreadInfo: the thread is in a menu loop.
inline constexpr std::uint32_t kGuiInMenuMode = 0x4;

// The input state of one GUI thread.
struct GuiThreadInfo {
  std::uint32_t flags = 0;  // kGui* bits
  WindowHandle active = 0;  // the thread's active window
  WindowHandle focus = 0;   // the window with the keyboard focus
};

// A window's rectangle in screen pixels (right and bottom exclusive).
struct WindowRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct ForegroundWindow {
  std::string window_class;
  std::uint32_t process_id = 0;
};

class Foreground {
 public:
  virtual ~Foreground() = default;

  // The foreground window; 0 when there is none.
  virtual WindowHandle foreground_window() = 0;
  // False for 0 and for a window that no longer exists.
  virtual bool is_window(WindowHandle window) = 0;
  // Empty when the window has none or does not exist.
  virtual std::string class_name(WindowHandle window) = 0;
  virtual std::string window_title(WindowHandle window) = 0;
  virtual WindowOwner window_owner(WindowHandle window) = 0;
  // Full path of a process's executable.
  virtual Result<std::string> process_image_path(std::uint32_t pid) = 0;

  // Asks for the window to become the foreground window; false when the
  // request was refused. A granted request may still take effect later.
  virtual bool set_foreground(WindowHandle window) = 0;
  // Raises the window above its siblings.
  virtual void bring_to_top(WindowHandle window) = 0;
  // The calling thread as the desktop knows it.
  virtual std::uint32_t current_thread_id() = 0;
  // Joins (attach) or separates the input queues of two threads; false when
  // refused.
  virtual bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) = 0;
  // None when the thread cannot be read.
  virtual std::optional<GuiThreadInfo> gui_thread_info(std::uint32_t thread_id) = 0;

  // Every top-level window, topmost first.
  virtual std::vector<WindowHandle> top_level_windows() = 0;
  virtual bool is_visible(WindowHandle window) = 0;
  // A palette, toolbar, menu, dock or other window that the taskbar leaves
  // out (on X11: a window type other than normal or dialog, or the
  // skip-taskbar state); false for a window that no longer exists.
  virtual bool is_tool_window(WindowHandle window) = 0;
  // None when the window does not exist.
  virtual std::optional<WindowRect> window_rect(WindowHandle window) = 0;
  // The top-level window a window belongs to (itself when it is one); 0 when
  // unknown.
  virtual WindowHandle root_window(WindowHandle window) = 0;
  // The process runs with more rights than an ordinary user's (on Linux: as
  // root); false when that cannot be read.
  virtual bool is_process_elevated(std::uint32_t pid) = 0;
  virtual std::uint32_t current_process_id() = 0;
  // Whether the desktop keeps this process's synthetic input and reads away
  // from the process's windows. By default (the rule of the Windows desktop)
  // it does when that process runs elevated and this one does not; false
  // for pid 0.
  virtual bool shuts_out_input_to(std::uint32_t pid);

  // The foreground window's class and process; none when there is no
  // foreground window or it no longer exists.
  std::optional<ForegroundWindow> window();
};

}  // namespace dikto::platform
