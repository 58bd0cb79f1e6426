#pragma once
// Checking and repairing the foreground before a delivery: closing the Start
// or search surface, bringing the dictation's start window back (first as a
// plain request, then with the Alt-key trick), ending a menu loop of the
// target, and the "[injection-focus]" lines that describe every step.
//
// Every function here sleeps on the calling thread: run them on the blocking
// pool or a thread of their own, never on a runtime worker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/waits.hpp"
#include "platform/foreground.hpp"
#include "platform/keyboard.hpp"

namespace dikto::delivery {

struct FocusDesktop {
  platform::Foreground& foreground;
  platform::KeySynth& synth;
  async::Waits& waits;
};

struct WindowSnapshot {
  platform::WindowHandle hwnd = 0;
  std::string exe;  // lower-cased executable file name; empty when unknown
  std::string window_class;
  friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};

// The executable belongs to the Windows Start or search surface.
bool is_start_search_shell(std::string_view exe);

// None for 0 and for a window that no longer exists.
std::optional<WindowSnapshot> describe_window(platform::Foreground& foreground, platform::WindowHandle window);

// One Info line "[injection-focus] <label> <stage>: hwnd=0x.. exe=".." class=".."
// shell_ui=.. matches_target=..".
void log_window_snapshot(std::string_view label, std::string_view stage, const WindowSnapshot& snapshot,
                         bool target_given, platform::WindowHandle target);
// The line of the window that becomes a dictation's target.
void log_dictation_target(platform::Foreground& foreground, platform::WindowHandle window);

// Sends Escape when the Start or search surface has the foreground; true when it did.
bool dismiss_start_menu(const FocusDesktop& desktop);
// Sends Escape to the window's thread when it is in a menu loop.
void disarm_menu_mode(const FocusDesktop& desktop, platform::WindowHandle window);
// Joins the input queues of the foreground thread f, the target thread t and
// this thread c; the pairs that were joined, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> attach_input_threads(platform::Foreground& foreground,
                                                                          std::uint32_t f, std::uint32_t t,
                                                                          std::uint32_t c);
// Brings the window to the foreground; true when it is there at the end.
bool restore_foreground(const FocusDesktop& desktop, platform::WindowHandle window);

// Before a delivery: none when the text may go ahead, else why it may not.
// restore: bring the target back when another window has the foreground.
std::optional<std::string> prepare_injection_target(const FocusDesktop& desktop,
                                                    std::optional<platform::WindowHandle> target, bool restore);
// After the hotkey is released (on a thread of its own).
void restore_after_hotkey_release(const FocusDesktop& desktop, std::optional<platform::WindowHandle> target,
                                  bool enabled);

}  // namespace dikto::delivery
