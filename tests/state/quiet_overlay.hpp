#pragma once
// An overlay that does nothing and always succeeds: test fakes derive from it
// and override only the calls they record.

#include <optional>
#include <string>

#include "state/overlay.hpp"

namespace dikto::state::testing {

class QuietOverlay : public OverlayService {
 public:
  Status update_overlay_position(bool) override { return ok(); }
  Status show_overlay_inner(bool) override { return ok(); }
  void set_overlay_state(OverlayState) override {}
  void reset_overlay_state() override {}
  void peek_status(std::string) override {}
  void show_needs_fix(std::string, std::string, std::string) override {}
  Status resize_overlay(OverlaySize, std::optional<platform::LogicalSize>) override { return ok(); }
  void apply_cursor_ignore(bool) override {}
  void start_recovery_watchdog() override {}
  void spawn_reassert_topmost_later() override {}
  void spawn_track_pill_hover() override {}
  void spawn_track_overlay_cursor() override {}
  void spawn_await_frontend_ready() override {}
};

}  // namespace dikto::state::testing
