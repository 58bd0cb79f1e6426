/*
 * Delivers simulated messages through per-thread hook chains. send_message copies, under the lock,
 * the procedures of the hooks whose thread owns the target window, then walks that copy with
 * call_next_hook outside the lock, so hook procedures may call back into this object. A
 * thread-local cursor marks the next hook to run, so a hook that forwards reaches the following
 * one. The message is recorded on the window after every hook has run.
 */
#include "platform/sim/sim_window_messages.hpp"

#include <algorithm>
#include <cstddef>

namespace dikto::platform::sim {
namespace {

// The hooks still to run for the message this thread is delivering.
struct SimHookDelivery {
  // Points at the chain copy on send_message's stack, valid only while that send is in progress;
  // null outside a delivery.
  const std::vector<CallWndProcHook>* chain = nullptr;
  std::size_t next = 0;
};
// Thread-local so sends on other threads keep their own cursor; send_message saves and restores it
// around each delivery, so a hook that sends again does not lose the outer position.
thread_local SimHookDelivery t_hook_delivery;

}  // namespace

// Linear search; the returned pointer stays valid only while mu_ is held and windows_ is not
// grown.
const SimWindowMessages::SimWindow* SimWindowMessages::find(Win32Window window) const {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const SimWindow& w) { return w.handle == window; });
  return it == windows_.end() ? nullptr : &*it;
}

std::uint32_t SimWindowMessages::window_thread(Win32Window window) {
  std::lock_guard lock(mu_);
  const SimWindow* w = find(window);
  return w ? w->thread : 0;
}

bool SimWindowMessages::is_child(Win32Window parent, Win32Window window) {
  std::lock_guard lock(mu_);
  const SimWindow* w = find(window);
  // Walks up the parent links; a window is never its own child, and an unknown or top-level window
  // yields false. With the header's example, is_child(overlay, webview) is true at the first step.
  while (w && w->parent != 0) {
    if (w->parent == parent) return true;
    w = find(w->parent);
  }
  return false;
}

HookHandle SimWindowMessages::hook_call_wnd_proc(CallWndProcHook hook, std::uint32_t thread) {
  std::lock_guard lock(mu_);
  if (fail_hooks_ || hook == nullptr || thread == 0) return 0;
  // Handles start at 0x5000 and rise by one, so none is reused.
  const HookHandle handle = next_hook_++;
  // Inserting at the front keeps hooks_ newest first, which makes the newest hook run first.
  hooks_.insert(hooks_.begin(), Hook{handle, thread, hook});
  return handle;
}

std::intptr_t SimWindowMessages::call_next_hook(HookHandle, int code, std::uintptr_t wparam,
                                                const CallWndProcMessage* message) {
  // As on the system, the chain position is that of the delivery in progress.
  SimHookDelivery& delivery = t_hook_delivery;
  // Outside a delivery or past the last hook it returns 0, so the last hook forwarding gets 0.
  if (delivery.chain == nullptr || delivery.next >= delivery.chain->size()) return 0;
  // The cursor advances before the call, so a hook that calls call_next_hook runs the next hook,
  // not itself.
  CallWndProcHook hook = (*delivery.chain)[delivery.next++];
  return hook(code, wparam, message);
}

bool SimWindowMessages::unhook(HookHandle hook) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(hooks_.begin(), hooks_.end(), [&](const Hook& h) { return h.handle == hook; });
  if (it == hooks_.end()) return false;
  hooks_.erase(it);
  return true;
}

Win32Window SimWindowMessages::create_window(std::uint32_t thread, Win32Window parent) {
  std::lock_guard lock(mu_);
  const Win32Window handle = next_window_;
  // Window handles rise by 0x10 from 0x10010.
  next_window_ += 0x10;
  windows_.push_back({handle, thread, parent, {}});
  return handle;
}

std::intptr_t SimWindowMessages::send_message(Win32Window window, std::uint32_t message, std::uintptr_t wparam,
                                              std::intptr_t lparam) {
  const CallWndProcMessage cwp{lparam, wparam, message, window};
  std::vector<CallWndProcHook> chain;
  {
    std::lock_guard lock(mu_);
    const SimWindow* w = find(window);
    // An unknown window: no hook runs and nothing is recorded.
    if (w == nullptr) return 0;
    for (const Hook& hook : hooks_) {
      if (hook.thread == w->thread) chain.push_back(hook.procedure);
    }
  }
  const SimHookDelivery outer = t_hook_delivery;
  t_hook_delivery = {&chain, 0};
  // The hook's wParam: sent by the current thread (the sim sends from the caller).
  const std::intptr_t result = call_next_hook(0, kHookAction, 1, &cwp);
  t_hook_delivery = outer;
  // The window is looked up again because the lock was released while the hooks ran.
  std::lock_guard lock(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const SimWindow& w) { return w.handle == window; });
  if (it != windows_.end()) it->received.push_back(cwp);
  return result;
}

std::vector<CallWndProcMessage> SimWindowMessages::received(Win32Window window) const {
  std::lock_guard lock(mu_);
  const SimWindow* w = find(window);
  return w ? w->received : std::vector<CallWndProcMessage>{};
}

std::size_t SimWindowMessages::hook_count(std::uint32_t thread) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(hooks_.begin(), hooks_.end(), [&](const Hook& h) { return h.thread == thread; }));
}

void SimWindowMessages::fail_hooks(bool fail) {
  std::lock_guard lock(mu_);
  fail_hooks_ = fail;
}

}  // namespace dikto::platform::sim
