/*
 * Gets the dictation's target window into the foreground before synthetic input is sent, and logs
 * what it sees at each step. prepare_injection_target logs the saved target and the current
 * foreground, closes a Start or search surface with Escape, and restores the target when another
 * window is in front. It then judges the final foreground. restore_after_hotkey_release runs a
 * shorter form of this without a verdict. restore_foreground escalates from a plain request with
 * joined input queues to the same request made while Alt is held, polling after each and detaching
 * what that tier joined. disarm_menu_mode ends a menu loop once the target is in front.
 */
#include "delivery/focus.hpp"

#include <array>

#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/external_foreground.hpp"
#include "delivery/synthesizer.hpp"

namespace dikto::delivery {
namespace {

using platform::SynthKey;
using platform::WindowHandle;

constexpr std::string_view kFocusTarget = "dikto_voice::focus";
constexpr std::uint64_t kAfterShellEscapeMs = 150;
constexpr std::uint64_t kAfterMenuEscapeMs = 50;
constexpr std::uint64_t kBeforeReleaseRestoreMs = 200;
// Tier 1 polls up to 4 times with 30 ms pauses (at most 120 ms of sleep); Tier 2 polls up to 6
// times with 50 ms pauses (at most 300 ms).
constexpr int kTier1Checks = 4;
constexpr std::uint64_t kTier1PauseMs = 30;
constexpr int kTier2Checks = 6;
constexpr std::uint64_t kTier2PauseMs = 50;
constexpr std::uint16_t VK_MASK = 0xE8;

// A press or, with the key-up flag, a release of vk, with every other field zero.
SynthKey key(std::uint16_t vk, bool down) { return {vk, 0, down ? 0u : platform::kSynthKeyUp, 0}; }

// A handle of 0 counts as no target, the same as an empty optional.
bool target_given(std::optional<WindowHandle> target) { return target && *target != 0; }

// Only the pairs that attach_input_threads reported as joined are undone, in the order given.
void detach(platform::Foreground& foreground, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  for (const auto& [a, b] : pairs) foreground.attach_thread_input(a, b, false);
}

// Up to `checks` looks at the foreground, pausing after each miss.
bool wait_for_foreground(const FocusDesktop& desktop, WindowHandle w, int checks, std::uint64_t pause_ms) {
  // The pause also follows the last miss, so a full failure costs checks times pause_ms.
  for (int i = 0; i < checks; ++i) {
    if (desktop.foreground.foreground_window() == w) return true;
    desktop.waits.sleep_ms(pause_ms);
  }
  return false;
}

std::optional<WindowSnapshot> describe_foreground(platform::Foreground& foreground) {
  // None when there is no foreground window, since describe_window rejects handle 0.
  return describe_window(foreground, foreground.foreground_window());
}

}  // namespace

bool is_start_search_shell(std::string_view exe) {
  // A case-insensitive substring test, so a name with ".exe" or a longer path still matches.
  const std::string lower = text::to_ascii_lower(exe);
  for (std::string_view shell : {"startmenuexperiencehost", "searchhost", "shellexperiencehost"}) {
    if (lower.find(shell) != std::string::npos) return true;
  }
  return false;
}

std::optional<WindowSnapshot> describe_window(platform::Foreground& foreground, WindowHandle window) {
  if (window == 0 || !foreground.is_window(window)) return std::nullopt;
  WindowSnapshot snapshot;
  snapshot.hwnd = window;
  // exe stays empty when the owning image cannot be resolved; the window class is read either way.
  if (auto image = process_image_for_window(foreground, window)) snapshot.exe = std::move(image->file_name);
  snapshot.window_class = foreground.class_name(window);
  return snapshot;
}

void log_window_snapshot(std::string_view label, std::string_view stage, const WindowSnapshot& snapshot,
                         bool target_given, WindowHandle target) {
  log::info(kFocusTarget,
            "[injection-focus] {} {}: hwnd=0x{:X} exe=\"{}\" class=\"{}\" shell_ui={} matches_target={}", label,
            stage, snapshot.hwnd, snapshot.exe, snapshot.window_class, is_start_search_shell(snapshot.exe),
            target_given && target == snapshot.hwnd);
}

void log_dictation_target(platform::Foreground& foreground, WindowHandle window) {
  if (auto snapshot = describe_window(foreground, window)) {
    // Logged with the window as its own target, so matches_target is true.
    log_window_snapshot("dictation_start", "injection_target", *snapshot, true, window);
  }
}

bool dismiss_start_menu(const FocusDesktop& desktop) {
  auto current = describe_foreground(desktop.foreground);
  // The foreground is re-read here instead of taken from the caller, so the decision uses the
  // surface in front now.
  if (!current || !is_start_search_shell(current->exe)) return false;
  log::info(kFocusTarget, "[injection-focus] dismissing Windows Start/search via Escape");
  const std::array<SynthKey, 2> escape{key(VK_ESCAPE, true), key(VK_ESCAPE, false)};
  const std::size_t sent = desktop.synth.send(escape);
  if (sent < escape.size()) {
    log::warn(kFocusTarget, "[injection-focus] SendInput(Escape) sent {}/{} — Start menu may stay open", sent,
              escape.size());
  }
  // The pause runs even after a partial send, giving the shell time to close before the caller
  // looks at the foreground again.
  desktop.waits.sleep_ms(kAfterShellEscapeMs);
  return true;
}

void disarm_menu_mode(const FocusDesktop& desktop, WindowHandle window) {
  // Returns without sending for handle 0, an unknown owner thread, unavailable thread info or a
  // thread not in menu mode; the Escape send's count is not checked.
  if (window == 0) return;
  const std::uint32_t thread = desktop.foreground.window_owner(window).thread_id;
  if (thread == 0) return;
  auto info = desktop.foreground.gui_thread_info(thread);
  if (!info || (info->flags & platform::kGuiInMenuMode) == 0) return;
  log::warn(kFocusTarget, "[injection-focus] target thread is in menu mode (flags=0x{:X}); sending Escape to disarm",
            info->flags);
  const std::array<SynthKey, 2> escape{key(VK_ESCAPE, true), key(VK_ESCAPE, false)};
  desktop.synth.send(escape);
  desktop.waits.sleep_ms(kAfterMenuEscapeMs);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> attach_input_threads(platform::Foreground& foreground,
                                                                          std::uint32_t f, std::uint32_t t,
                                                                          std::uint32_t c) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> attached;
  // f is joined with t only when both are known and differ, then c is joined with f; with f equal
  // to 0 nothing is joined. For f=10, t=20, c=30 the result is (10,20) then (30,10) when both
  // calls succeed.
  if (f != 0 && t != 0 && f != t && foreground.attach_thread_input(f, t, true)) attached.emplace_back(f, t);
  if (f == 0) return attached;
  if (c != 0 && c != f && foreground.attach_thread_input(c, f, true)) attached.emplace_back(c, f);
  return attached;
}

bool restore_foreground(const FocusDesktop& desktop, WindowHandle w) {
  platform::Foreground& fg = desktop.foreground;
  if (w == 0) {
    log::warn(kFocusTarget, "restore_foreground: null HWND");
    return false;
  }
  if (!fg.is_window(w)) {
    log::warn(kFocusTarget, "restore_foreground: HWND is not valid (window may have closed)");
    return false;
  }
  // A window already in front needs no tier, but a pending menu loop is still ended.
  if (fg.foreground_window() == w) {
    log::debug(kFocusTarget, "restore_foreground: target window already foreground");
    disarm_menu_mode(desktop, w);
    return true;
  }
  const std::uint32_t t = fg.window_owner(w).thread_id;
  const std::uint32_t c = fg.current_thread_id();
  // The foreground thread is read afresh for each tier, since the foreground may have changed by
  // the time Tier 2 starts.
  auto foreground_thread = [&] {
    const WindowHandle current = fg.foreground_window();
    return current == 0 ? 0u : fg.window_owner(current).thread_id;
  };

  // Tier 1: a plain request with the input queues joined.
  auto attached = attach_input_threads(fg, foreground_thread(), t, c);
  bool granted = fg.set_foreground(w);
  fg.bring_to_top(w);
  // A refused request skips polling; a granted request still counts only once the window is seen
  // in front.
  bool restored = granted && wait_for_foreground(desktop, w, kTier1Checks, kTier1PauseMs);
  // Queues are detached before the result is acted on, on success and failure alike.
  detach(fg, attached);
  if (restored) {
    log::info(kFocusTarget, "restore_foreground: focus restored in Tier 1 (WITHOUT Alt key)");
    disarm_menu_mode(desktop, w);
    return true;
  }
  log::debug(kFocusTarget, "restore_foreground: Tier 1 failed, escalating to Tier 2 (Alt+VK_E8 sandwich)");

  // Tier 2: the request made while Alt is held, then Alt let go behind a
  // neutral key so that no menu bar opens.
  attached = attach_input_threads(fg, foreground_thread(), t, c);
  const std::array<SynthKey, 1> alt_down{key(VK_MENU, true)};
  // Alt is pressed before the request, and released only after the extra key's press and release,
  // all in one send.
  desktop.synth.send(alt_down);
  granted = fg.set_foreground(w);
  fg.bring_to_top(w);
  const std::array<SynthKey, 3> sandwich{key(VK_MASK, true), key(VK_MASK, false), key(VK_MENU, false)};
  desktop.synth.send(sandwich);
  restored = granted && wait_for_foreground(desktop, w, kTier2Checks, kTier2PauseMs);
  detach(fg, attached);
  if (restored) {
    log::info(kFocusTarget, "restore_foreground: focus restored to dictation target window");
    disarm_menu_mode(desktop, w);
    return true;
  }

  auto target = describe_window(fg, w);
  auto current = describe_foreground(fg);
  // Both executables are named when both windows can be described, otherwise only the target
  // handle is logged.
  if (target && current) {
    log::warn(kFocusTarget,
              "[injection-focus] restore_foreground failed: target exe=\"{}\" hwnd=0x{:X} | current exe=\"{}\" "
              "hwnd=0x{:X}",
              target->exe, w, current->exe, current->hwnd);
  } else {
    log::warn(kFocusTarget, "[injection-focus] restore_foreground failed (target_hwnd=0x{:X})", w);
  }
  return false;
}

std::optional<std::string> prepare_injection_target(const FocusDesktop& desktop, std::optional<WindowHandle> target,
                                                    bool restore) {
  platform::Foreground& fg = desktop.foreground;
  const bool given = target_given(target);
  const WindowHandle t = given ? *target : 0;
  constexpr std::string_view kLabel = "pre-inject";

  if (!given) {
    log::warn(kFocusTarget, "[injection-focus] pre-inject: no saved injection target HWND");
  } else if (auto saved = describe_window(fg, t)) {
    log_window_snapshot(kLabel, "saved_target", *saved, true, t);
  } else {
    log::warn(kFocusTarget, "[injection-focus] pre-inject saved_target: invalid hwnd=0x{:X}", t);
  }

  if (auto current = describe_foreground(fg)) {
    log_window_snapshot(kLabel, "current_before", *current, given, t);
  } else {
    log::warn(kFocusTarget, "[injection-focus] pre-inject current_before: no foreground window");
  }

  // The Start or search surface is closed whether or not a target was given.
  if (dismiss_start_menu(desktop)) {
    if (auto current = describe_foreground(fg)) log_window_snapshot(kLabel, "current_after_escape", *current, given, t);
  }

  // Restoring runs only when asked for and a target exists; with the target already in front, only
  // its menu loop is ended.
  if (restore && given) {
    auto current = describe_foreground(fg);
    if (current && current->hwnd == t) {
      disarm_menu_mode(desktop, t);
    } else {
      const bool restored = restore_foreground(desktop, t);
      if (auto after = describe_foreground(fg)) {
        log_window_snapshot(kLabel, restored ? "current_after_restore" : "current_after_restore_failed", *after,
                            given, t);
      }
    }
  }

  auto final_window = describe_foreground(fg);
  // Verdicts in order: a shell surface still in front fails even without a target, then a given
  // target that is not in front fails; with no foreground window at all the delivery may go ahead.
  if (final_window) {
    log_window_snapshot(kLabel, "current_final", *final_window, given, t);
    if (is_start_search_shell(final_window->exe)) {
      return std::string("Windows Start menu or search has focus — close it and try again");
    }
  }
  if (given && final_window && final_window->hwnd != t) {
    return fmt::format("Could not restore focus to your app (current=\"{}\", target_hwnd=0x{:X})", final_window->exe,
                       t);
  }
  return std::nullopt;
}

void restore_after_hotkey_release(const FocusDesktop& desktop, std::optional<WindowHandle> target, bool enabled) {
  // The 200 ms pause and the Start-surface check run even when restoring is disabled or no target
  // exists.
  desktop.waits.sleep_ms(kBeforeReleaseRestoreMs);
  dismiss_start_menu(desktop);
  if (!enabled || !target_given(target)) return;
  const WindowHandle t = *target;
  // A target already in front needs nothing more, and no menu loop is ended on this path.
  if (auto current = describe_foreground(desktop.foreground); current && current->hwnd == t) return;
  const bool restored = restore_foreground(desktop, t);
  if (auto after = describe_foreground(desktop.foreground)) {
    log_window_snapshot("post_release", restored ? "current_after_restore" : "current_after_restore_failed", *after,
                        true, t);
  }
}

}  // namespace dikto::delivery
