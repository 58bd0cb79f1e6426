#pragma once
// The pill's state: the one place a state reaches the overlay page, the idle
// look built from the settings, and OverlayCore, the overlay service installed
// in the application state that every other subsystem calls.
//
// Overlay code never waits for the settings lock or the dictation state's
// lock: it tries them and uses the fallback stated with each operation.

#include <cstdint>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "state/app_state.hpp"

namespace dikto::overlay {

// Makes `state` the pill's state: traces the change, ends an idle peek for an
// active state, remembers a copy, applies the idle visibility, refreshes the
// pill's hit rectangle, announces it for screen readers, sends it to the
// overlay page and to every window, and nudges the window's message loop.
void set_overlay_state(state::AppState& app_state, state::OverlayState state);

// Back to the idle look: with the voice-command notch open the pill goes to
// Full and stays clickable; otherwise the idle state at Mini (a NeedsFix) or
// Dormant size, or Hidden at Dormant when onboarding is not complete,
// dictation is off or the settings are locked.
void reset_overlay_state(state::AppState& app_state);

// The idle state for these settings: a NeedsFix when the active mode cannot
// transcribe, else Dormant with the mode's name and colour and, unless the
// target is `sensitive`, the newest history entry's preview (data.db).
state::OverlayState build_idle_overlay_state(const state::AppState& app_state, const config::AppConfig& settings,
                                             bool sensitive);

// A NeedsFix notice at Mini size once onboarding is complete; else nothing.
void show_needs_fix(state::AppState& app_state, std::string code, std::string message, std::string mode_id);

// Wakes the overlay window's message loop; nothing without a native window.
void nudge_overlay_window(state::AppState& app_state);

// The overlay service of the application state. Its operations are no-ops
// once the state is gone.
class OverlayCore final : public state::OverlayService, public std::enable_shared_from_this<OverlayCore> {
 public:
  explicit OverlayCore(std::weak_ptr<state::AppState> state) : state_(std::move(state)) {}

  Status update_overlay_position(bool force) override;
  Status show_overlay_inner(bool force) override;
  void set_overlay_state(state::OverlayState state) override;
  void reset_overlay_state() override;
  void peek_status(std::string message) override;
  void show_needs_fix(std::string code, std::string message, std::string mode_id) override;
  Status resize_overlay(state::OverlaySize size) override;
  state::OverlaySize current_overlay_size() override;
  void apply_idle_visibility(const state::OverlayState& state) override;
  void cancel_idle_peek() override;
  void apply_cursor_ignore(bool ignore) override;

  // The recovery runs and the long-running tasks (tasks.cpp).
  void schedule_recovery(std::string trigger, std::uint64_t delay_ms) override;
  void start_recovery_watchdog() override;
  void spawn_reassert_topmost_later() override;
  void spawn_track_pill_hover() override;
  void spawn_track_overlay_cursor() override;
  void spawn_await_frontend_ready() override;

 private:
  std::weak_ptr<state::AppState> state_;
};

}  // namespace dikto::overlay
