/*
 * Helpers for overlay recovery: instants on the overlay_waits clock for the page's heartbeat and
 * the pill's first absence, an FNV-1a fingerprint of the monitors, and fixed rules keyed by
 * trigger names. Each writer takes only the mutex of the member it changes.
 */
#include "overlay/liveness.hpp"

#include <bit>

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

namespace {

// FNV-1a over the little-endian bytes of each value.
class LayoutHash {
 public:
  void add(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      // Bytes go low first: add(0x0102, 2) feeds 0x02, then 0x01.
      hash_ ^= (value >> (8 * i)) & 0xFF;
      hash_ *= 0x100000001B3ULL;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ULL;
};

}  // namespace

std::optional<std::uint64_t> monitor_layout_fingerprint(state::AppState& app_state) {
  auto monitors = app_state.app->monitors();
  if (!app_state.app->window(platform::kOverlayWindow) || !monitors) return std::nullopt;
  auto listed = monitors->list();
  if (!listed) return std::nullopt;
  LayoutHash hash;
  // The count goes first as 8 bytes, then each monitor in listed order, so the same monitors
  // listed in another order hash differently in general.
  hash.add(listed->size(), 8);
  for (const platform::Monitor& m : *listed) {
    // Signed coordinates are cast so their two's-complement bytes are hashed; the scale is hashed
    // by its bit pattern, not its numeric value.
    hash.add(static_cast<std::uint32_t>(m.work_area.x), 4);
    hash.add(static_cast<std::uint32_t>(m.work_area.y), 4);
    hash.add(m.work_area.width, 4);
    hash.add(m.work_area.height, 4);
    hash.add(std::bit_cast<std::uint64_t>(m.scale_factor), 8);
  }
  return hash.value();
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
  // A clock that went backwards counts as 0 elapsed, so it is recent: last 10000 and now 25000
  // give 15000, true; last 40000 and now 25000 give 0, true.
  const std::uint64_t elapsed = now > *last ? now - *last : 0;
  return elapsed < 30'000;
}

}  // namespace dikto::overlay
