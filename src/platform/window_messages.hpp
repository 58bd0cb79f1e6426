#pragma once
// The messages the windowing system sends to this program's windows, as a
// diagnostic listener sees them: which thread owns a window, whether one
// window lies inside another, and a hook on one thread that sees every
// message sent to that thread's windows before the window does.
//
//   std::intptr_t on_message(int code, std::uintptr_t wparam, const CallWndProcMessage* m) {
//     ...                                        // code 0 (kHookAction): m is the message
//     return messages.call_next_hook(hook, code, wparam, m);
//   }
//   HookHandle hook = messages.hook_call_wnd_proc(on_message, messages.window_thread(window));
//   ...
//   messages.unhook(hook);
//
// Only a Win32 desktop has them: app/ manages a backend with the framework
// (WindowHost::manage) where one exists; Linux has none. Backends:
// platform/sim (a window tree whose sent messages pass the hooks).

#include <cstdint>

namespace dikto::platform {

// A native Win32 window handle (an HWND), written as a signed number.
using Win32Window = std::intptr_t;
// An installed hook; 0 is none.
using HookHandle = std::uintptr_t;

// The hook code of a message that the hook may look at (HC_ACTION).
inline constexpr int kHookAction = 0;

// A message on its way to a window (CWPSTRUCT).
struct CallWndProcMessage {
  std::intptr_t lparam = 0;
  std::uintptr_t wparam = 0;
  std::uint32_t message = 0;
  Win32Window window = 0;
};

// A hook procedure. `wparam` is non-zero when the message was sent by the
// hook's own thread. It must hand every message on with call_next_hook and
// return what that returns.
using CallWndProcHook = std::intptr_t (*)(int code, std::uintptr_t wparam, const CallWndProcMessage* message);

class WindowMessages {
 public:
  virtual ~WindowMessages() = default;

  // The thread that created `window`; 0 for a handle that names no window.
  virtual std::uint32_t window_thread(Win32Window window) = 0;
  // True when `window` is a child, or a child of a child..., of `parent`.
  virtual bool is_child(Win32Window parent, Win32Window window) = 0;
  // Installs `hook` ahead of the hooks already on `thread` (a thread of this
  // process); 0 when it cannot be installed.
  virtual HookHandle hook_call_wnd_proc(CallWndProcHook hook, std::uint32_t thread) = 0;
  // Hands the message to the next hook of the chain (or to nobody) and
  // returns its result; called from inside a hook procedure.
  virtual std::intptr_t call_next_hook(HookHandle hook, int code, std::uintptr_t wparam,
                                       const CallWndProcMessage* message) = 0;
  // False when `hook` was not installed (or was removed already).
  virtual bool unhook(HookHandle hook) = 0;
};

}  // namespace dikto::platform
