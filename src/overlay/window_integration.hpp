#pragma once
// The overlay window's native side: the message handler that turns display,
// power and session changes into recovery runs and keeps the system context
// menu away, the web view's process failures, the re-assertion of the
// window's transparent background and of its topmost place, and the start-up
// step that installs all of it.
//
// Everything logs under kOverlayWinTarget; the handlers hold the state
// weakly and only log once it is gone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/overlay_native.hpp"
#include "state/app_state.hpp"

namespace dikto::platform {
class Window;
}

namespace dikto::overlay {

inline constexpr std::string_view kOverlayWinTarget = "dikto_voice::overlay_win";

// The recovery trigger a window message stands for ("display_change",
// "power_resume_auto", "wts_unlock"...); none for any other message.
std::optional<std::string_view> recovery_trigger(std::uint32_t message, std::uint64_t wparam);

// The names of the web view's process-failed kind ("GpuProcessExited"...,
// "Other" past the table) and reason ("Crashed"..., "Other" past the table,
// "unknown" when it could not be read).
std::string_view process_failed_kind_name(std::int32_t kind);
std::string_view process_failed_reason_name(std::optional<std::int32_t> reason);

// The overlay window's handler of (message, wParam): the context menu is
// answered here and never shown; a display change, a resume or a session
// unlock requests a recovery run (OverlayService::schedule_recovery, after
// the trigger's delay); a compositor change re-applies the transparent
// background at once. Every message but the context menu passes on.
platform::MessageAnswer handle_overlay_message(const std::weak_ptr<state::AppState>& app_state,
                                               std::uint32_t message, std::uint64_t wparam);

// A process of the overlay's web view failed: logged; a GPU process exit
// re-applies the transparent background 400 ms later. A dead page is left to
// the recovery watchdog, which misses its heartbeat.
void on_webview_process_failed(const std::weak_ptr<state::AppState>& app_state,
                               const platform::WebViewProcessFailure& failure);

// Sets the window's background to opaque black and then to transparent,
// which makes the compositor repaint it, and logs both outcomes.
void reassert_transparency(state::AppState& app_state, std::string_view reason);
boost::asio::awaitable<void> reassert_transparency_later(std::weak_ptr<state::AppState> app_state,
                                                         std::string reason, std::uint64_t delay_ms);

// Puts the overlay window back on top of the topmost band; false when the
// window is missing, has no Win32 handle or the request failed.
bool reassert_window_topmost(platform::WindowHost& app);

// Every second, for as long as the state lives: while the overlay is
// visible, re-asserts its topmost place through the state's probe sink.
boost::asio::awaitable<void> reassert_topmost_later(std::weak_ptr<state::AppState> app_state);

// The start-up step for an existing overlay window. A window with a Win32
// handle and its native side: the message handler, session notifications,
// the web view's process failures, then its topmost place, in that order.
// Any other window: the desktop's changes (when given) feed the handler.
void install_overlay_native(const std::shared_ptr<state::AppState>& app_state, platform::Window& window,
                            platform::OverlayNative* native, platform::DesktopChanges* changes);

// The probe sink of the running program: the trace file and the window's
// topmost re-assertion.
class OverlayProbe final : public state::ProbeSink {
 public:
  explicit OverlayProbe(platform::AppHandle app) : app_(app) {}
  bool probe_trace_enabled() const override;
  void write_probe_trace(std::string_view event, std::string_view detail) override;
  void trace_overlay_state(std::string_view kind) override;
  bool reassert_topmost() override;

 private:
  platform::AppHandle app_;
};

}  // namespace dikto::overlay
