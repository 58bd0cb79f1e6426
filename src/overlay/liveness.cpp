#include "overlay/liveness.hpp"

#include <fmt/format.h>

#include "platform/window_host.hpp"

namespace dikto::overlay {

void record_heartbeat(state::AppState& app_state) {
  const state::OverlayInstant now = app_state.overlay_waits->now_ms();
  std::lock_guard lock(app_state.last_heartbeat_at->mu);
  app_state.last_heartbeat_at->value = now;
}

void record_pill_presence(state::AppState& app_state, std::optional<bool> present) {
  if (!present) return;
  const state::OverlayInstant now = app_state.overlay_waits->now_ms();
  std::lock_guard lock(app_state.pill_presence_at->mu);
  if (*present) {
    app_state.pill_presence_at->value.reset();
  } else if (!app_state.pill_presence_at->value) {
    app_state.pill_presence_at->value = now;
  }
}

std::uint64_t recovery_delay_ms(std::string_view trigger) {
  if (trigger == "display_change") return 500;
  if (trigger == "watchdog") return 0;
  return 300;
}

bool trigger_reasserts_transparency(std::string_view trigger) {
  return trigger == "display_change" || trigger == "wts_unlock" || trigger == "power_resume_auto" ||
         trigger == "power_resume_suspend" || trigger == "power_resume_critical" || trigger == "dwm_composition" ||
         trigger == "gpu_process_exit";
}

void emit_overlay_recover(state::AppState& app_state, std::uint64_t generation) {
  (void)app_state.app->emit_to(platform::kOverlayWindow, "overlay-recover", fmt::format("{}", generation));
}

bool dictation_idle(state::AppState& app_state) {
  auto audio = app_state.audio_state->try_lock();
  return !audio || **audio == state::AudioState::Idle;
}

bool reloaded_recently(std::optional<state::OverlayInstant> last, state::OverlayInstant now) {
  if (!last) return false;
  const std::uint64_t elapsed = now > *last ? now - *last : 0;
  return elapsed < 30'000;
}

}  // namespace dikto::overlay
