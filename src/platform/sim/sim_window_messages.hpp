#pragma once
// A window tree of this program for tests: windows owned by threads, with
// children, and messages sent to them that pass every hook of the owning
// thread first (newest hook first), as the system delivers them. A test
// creates the windows, installs nothing itself, and sends messages:
//
//   SimWindowMessages messages;
//   Win32Window overlay = messages.create_window(kLoopThread);
//   Win32Window webview = messages.create_window(kLoopThread, overlay);
//   messages.send_message(webview, 0x0018);   // the hooks see it, then the window
//
// Thread-safe; hook procedures run on the sending thread, outside the lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/window_messages.hpp"

namespace dikto::platform::sim {

class SimWindowMessages final : public WindowMessages {
 public:
  std::uint32_t window_thread(Win32Window window) override;
  bool is_child(Win32Window parent, Win32Window window) override;
  HookHandle hook_call_wnd_proc(CallWndProcHook hook, std::uint32_t thread) override;
  std::intptr_t call_next_hook(HookHandle hook, int code, std::uintptr_t wparam,
                               const CallWndProcMessage* message) override;
  bool unhook(HookHandle hook) override;

  // A new window owned by `thread` (non-zero), inside `parent` when given.
  Win32Window create_window(std::uint32_t thread, Win32Window parent = 0);
  // Sends `message` to `window` through the hooks of its thread; returns what
  // the first hook returned (0 without hooks). A window that does not exist
  // receives nothing and no hook runs.
  std::intptr_t send_message(Win32Window window, std::uint32_t message, std::uintptr_t wparam = 0,
                             std::intptr_t lparam = 0);

  // The messages each window has received, in order.
  std::vector<CallWndProcMessage> received(Win32Window window) const;
  // The hooks installed on `thread` now.
  std::size_t hook_count(std::uint32_t thread) const;
  // Script: while set, installing a hook fails.
  void fail_hooks(bool fail);

 private:
  struct SimWindow {
    Win32Window handle;
    std::uint32_t thread;
    Win32Window parent;
    std::vector<CallWndProcMessage> received;
  };
  struct Hook {
    HookHandle handle;
    std::uint32_t thread;
    CallWndProcHook procedure;
  };

  const SimWindow* find(Win32Window window) const;

  mutable std::mutex mu_;
  std::vector<SimWindow> windows_;
  std::vector<Hook> hooks_;  // newest first
  Win32Window next_window_ = 0x10010;
  HookHandle next_hook_ = 0x5000;
  bool fail_hooks_ = false;
};

}  // namespace dikto::platform::sim
