/*
 * Connects the overlay window's native events to recovery and repaint work. install_overlay_native
 * routes window messages into handle_overlay_message, through the Win32 native hooks or else the
 * desktop-changes feed. That handler maps display, power and session messages to named triggers
 * for the overlay service's schedule_recovery, and maps compositor changes to an immediate
 * transparency reassert. Web view process failures are logged by name, and a GPU process exit
 * spawns a delayed transparency reassert. reassert_topmost_later loops once a second, and every
 * handler and task holds the state weakly, stopping once it has expired.
 */
#include "overlay/window_integration.hpp"

#include <array>

#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "overlay/liveness.hpp"
#include "overlay/probe.hpp"
#include "overlay/probe_trace.hpp"
#include "platform/window_host.hpp"

namespace dikto::overlay {
namespace {

namespace win32 = platform::win32;

// Period of the topmost re-assertion loop.
constexpr std::uint64_t kTopmostPeriodMs = 1000;
// Pause after a GPU process exit before the background is re-applied.
constexpr std::uint64_t kGpuExitTransparencyDelayMs = 400;
// This matches "GpuProcessExited" at index 6 of the kind table in process_failed_kind_name.
constexpr std::int32_t kGpuProcessExited = 6;  // the web view's process-failed kind

// Logged at info level for each recovery trigger and for the compositor change, with message and
// wParam in hex.
void log_trigger(std::string_view trigger, std::uint32_t message, std::uint64_t wparam) {
  log::info(kOverlayWinTarget, "overlay recovery trigger detected: {} (msg=0x{:X} wparam=0x{:X})", trigger, message,
            wparam);
}

// A failed query counts as hidden, so the topmost loop skips that tick and tries again a period
// later.
bool window_visible(platform::WindowHost& app) {
  auto window = app.window(platform::kOverlayWindow);
  if (!window) return false;
  auto visible = window->query_visible();
  return visible && *visible;
}

}  // namespace

std::optional<std::string_view> recovery_trigger(std::uint32_t message, std::uint64_t wparam) {
  // Power broadcasts count only for the three resume events and session changes only for console
  // connect and unlock; every other wParam gives none.
  switch (message) {
    case win32::WM_DISPLAYCHANGE:
      return "display_change";
    case win32::WM_POWERBROADCAST:
      if (wparam == win32::PBT_APMRESUMECRITICAL) return "power_resume_critical";
      if (wparam == win32::PBT_APMRESUMESUSPEND) return "power_resume_suspend";
      if (wparam == win32::PBT_APMRESUMEAUTOMATIC) return "power_resume_auto";
      return std::nullopt;
    case win32::WM_WTSSESSION_CHANGE:
      if (wparam == win32::WTS_CONSOLE_CONNECT || wparam == win32::WTS_SESSION_UNLOCK) return "wts_unlock";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The kind indexes the table, and a negative or too large kind maps to "Other": 6 gives
// "GpuProcessExited", 10 gives "Other".
std::string_view process_failed_kind_name(std::int32_t kind) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "BrowserProcessExited",       "RenderProcessExited",    "RenderProcessUnresponsive",
      "FrameRenderProcessExited",   "UtilityProcessExited",   "SandboxHelperProcessExited",
      "GpuProcessExited",           "PpapiPluginProcessExited", "PpapiBrokerProcessExited",
      "UnknownProcessExited"};
  if (kind < 0 || static_cast<std::size_t>(kind) >= kNames.size()) return "Other";
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view process_failed_reason_name(std::optional<std::int32_t> reason) {
  static constexpr std::array<std::string_view, 7> kNames = {"Unexpected", "Unresponsive", "Terminated", "Crashed",
                                                             "LaunchFailed", "OutOfMemory", "ProfileDeleted"};
  // An unread reason ("unknown") is kept apart from an out-of-range one ("Other"); for example 3
  // gives "Crashed".
  if (!reason) return "unknown";
  if (*reason < 0 || static_cast<std::size_t>(*reason) >= kNames.size()) return "Other";
  return kNames[static_cast<std::size_t>(*reason)];
}

platform::MessageAnswer handle_overlay_message(const std::weak_ptr<state::AppState>& app_state,
                                               std::uint32_t message, std::uint64_t wparam) {
  // Answering Handled consumes the context-menu message so the system menu never opens; PassOn
  // lets default handling continue for the rest.
  if (message == win32::WM_CONTEXTMENU) return platform::MessageAnswer::Handled;
  if (auto trigger = recovery_trigger(message, wparam)) {
    log_trigger(*trigger, message, wparam);
    // A gone state or a missing overlay service drops the trigger after it has been logged;
    // recovery_delay_ms picks the delay from the trigger name.
    if (auto s = app_state.lock()) {
      // Only spawns the run: the window's thread does not wait.
      if (auto service = s->overlay.get()) service->schedule_recovery(std::string(*trigger), recovery_delay_ms(*trigger));
    }
  } else if (message == win32::WM_DWMCOMPOSITIONCHANGED) {
    log_trigger("dwm_composition", message, wparam);
    if (auto s = app_state.lock()) reassert_transparency(*s, "dwm_composition");
  }
  return platform::MessageAnswer::PassOn;
}

void on_webview_process_failed(const std::weak_ptr<state::AppState>& app_state,
                               const platform::WebViewProcessFailure& failure) {
  const std::string_view kind = process_failed_kind_name(failure.kind);
  log::warn(kOverlayWinTarget, "overlay_webview_process_failed kind={} reason={} exit_code={}", kind,
            process_failed_reason_name(failure.reason), failure.exit_code.value_or(0));
  // Other kinds are only logged; an absent exit code is logged as 0.
  if (failure.kind != kGpuProcessExited) return;
  if (auto s = app_state.lock()) {
    // The repaint is spawned so the callback returns at once, and the task waits 400 ms before
    // acting.
    s->app->runtime().spawn(reassert_transparency_later(s, "gpu_process_exit", kGpuExitTransparencyDelayMs));
  }
}

void reassert_transparency(state::AppState& app_state, std::string_view reason) {
  auto window = app_state.app->window(platform::kOverlayWindow);
  if (!window) {
    log::warn(kOverlayWinTarget, "overlay_transparency_reassert reason={} overlay_missing=true", reason);
    return;
  }
  // Both calls run whatever the first returns, since the toggle from opaque to clear is what
  // forces the repaint; each outcome is reduced to a bool for the log.
  const bool opaque_ok = window->set_background_color({0, 0, 0, 255}).has_value();
  const bool clear_ok = window->set_background_color({0, 0, 0, 0}).has_value();
  log::warn(kOverlayWinTarget, "overlay_transparency_reassert reason={} opaque_ok={} clear_ok={}", reason, opaque_ok,
            clear_ok);
}

boost::asio::awaitable<void> reassert_transparency_later(std::weak_ptr<state::AppState> app_state,
                                                         std::string reason, std::uint64_t delay_ms) {
  std::shared_ptr<async::Waits> waits;
  if (auto s = app_state.lock()) waits = s->overlay_waits;
  if (!waits) co_return;
  // A delay of 0 skips the pause, and the state is relocked afterwards so a state gone meanwhile
  // is simply skipped.
  if (delay_ms > 0) co_await waits->pause_ms(delay_ms);
  if (auto s = app_state.lock()) reassert_transparency(*s, reason);
}

bool reassert_window_topmost(platform::WindowHost& app) {
  auto window = app.window(platform::kOverlayWindow);
  if (!window) return false;
  auto handle = window->native_handle();
  // Only a Win32 window is re-asserted; a missing handle or another kind returns false without
  // trying.
  if (!handle || handle->kind != platform::NativeHandleKind::Win32) return false;
  return window->reassert_topmost().has_value();
}

boost::asio::awaitable<void> reassert_topmost_later(std::weak_ptr<state::AppState> app_state) {
  // Each round relocks the state, so the loop ends within one period after the state is gone; a
  // hidden window skips a round but keeps the loop going.
  while (true) {
    std::shared_ptr<async::Waits> waits;
    if (auto s = app_state.lock()) waits = s->overlay_waits;
    if (!waits) co_return;
    co_await waits->pause_ms(kTopmostPeriodMs);
    auto s = app_state.lock();
    if (!s) co_return;
    if (window_visible(*s->app)) (void)reassert_topmost(*s);
  }
}

void install_overlay_native(const std::shared_ptr<state::AppState>& app_state, platform::Window& window,
                            platform::OverlayNative* native, platform::DesktopChanges* changes) {
  // The handler captures only a weak_ptr, so installed native hooks never keep the state alive.
  std::weak_ptr<state::AppState> weak = app_state;
  auto handler = [weak](std::uint32_t message, std::uint64_t wparam) {
    return handle_overlay_message(weak, message, wparam);
  };
  auto handle = window.native_handle();
  // The Win32 path needs both a native side and a Win32 handle; each step's failure is logged and
  // the next step still runs, so a failed subclass does not stop session notifications.
  if (native != nullptr && handle && handle->kind == platform::NativeHandleKind::Win32) {
    if (!native->install_message_handler(handler)) {
      log::warn(kOverlayWinTarget, "SetWindowSubclass failed for overlay (system context menu may still appear)");
    }
    if (!native->register_session_notifications()) {
      log::warn(kOverlayWinTarget, "WTSRegisterSessionNotification failed for overlay");
    }
    // An error is returned only when watching failed; its step tells where subscription stopped,
    // and each step gets its own warning.
    auto watch_error = native->watch_process_failures(
        [weak](const platform::WebViewProcessFailure& failure) { on_webview_process_failed(weak, failure); });
    if (watch_error) {
      using Step = platform::WebViewWatchError::Step;
      switch (watch_error->step) {
        case Step::Refused:
          log::warn(kOverlayWinTarget, "overlay_webview_process_failed with_webview failed: {}", watch_error->error);
          break;
        case Step::Unavailable:
          log::warn(kOverlayWinTarget,
                    "overlay_webview_process_failed subscribe skipped: CoreWebView2 unavailable ({})",
                    watch_error->error);
          break;
        case Step::Subscribe:
          log::warn(kOverlayWinTarget, "overlay_webview_process_failed subscribe failed: {}", watch_error->error);
          break;
      }
    }
    (void)window.reassert_topmost();
    // Returning here means a Win32 window never also attaches the desktop-changes feed.
    return;
  }
  if (changes == nullptr) return;
  // Each problem attach reports is logged as a warning and installation continues.
  for (const std::string& problem : changes->attach(handler)) {
    log::warn(kOverlayWinTarget, "overlay desktop changes: {}", problem);
  }
}

// The probe members forward to the free trace functions, and the flag to the once-read environment
// value.
bool OverlayProbe::probe_trace_enabled() const { return OVERLAY_TRACE_ENABLED(); }

void OverlayProbe::write_probe_trace(std::string_view event, std::string_view detail) {
  overlay::write_probe_trace(event, detail);
}

void OverlayProbe::trace_overlay_state(std::string_view kind) { overlay::trace_overlay_state(kind); }

// Uses the window host kept in app_ rather than any state.
bool OverlayProbe::reassert_topmost() { return reassert_window_topmost(*app_); }

}  // namespace dikto::overlay
