#pragma once
// An overlay that does nothing and always succeeds: test fakes derive from it
// and override only the calls they record.

#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  Status resize_overlay(OverlaySize) override { return ok(); }
  OverlaySize current_overlay_size() override { return OverlaySize::Dormant; }
  void apply_idle_visibility(const OverlayState&) override {}
  void cancel_idle_peek() override {}
  void apply_cursor_ignore(bool) override {}
  void schedule_recovery(std::string, std::uint64_t) override {}
  void start_recovery_watchdog() override {}
  void spawn_reassert_topmost_later() override {}
  void spawn_track_pill_hover() override {}
  void spawn_track_overlay_cursor() override {}
  void spawn_await_frontend_ready() override {}
};

// Notes the idle-look reset, the peeks and the states set, in order:
// "reset", "peek <message>", "state <kind>".
class NotedOverlay final : public QuietOverlay {
 public:
  void set_overlay_state(OverlayState s) override { note("state " + std::string(overlay_state_kind(s))); }
  void reset_overlay_state() override { note("reset"); }
  void peek_status(std::string message) override { note("peek " + message); }
  // The calls since the last take.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace dikto::state::testing
