/*
 * Shared actions that every change of the active mode uses: forget an automatic switch, announce
 * the new mode id to the front end, and reset the overlay unless a recording runs.
 */
#include "modes/auto_activation.hpp"

#include "core/json/writer.hpp"
#include "state/app_state.hpp"

namespace dikto::modes {

void clear_auto_activate_restore(state::AppState& state) {
  state.auto_activate_active->exchange(false);
  std::lock_guard lock(state.auto_activate_restore_mode->mu);
  state.auto_activate_restore_mode->value.reset();
}

void emit_mode_changed(state::AppState& state, std::string_view mode_id) {
  std::string payload;
  // The quoted id is the whole payload, a bare JSON string rather than an object.
  json::append_quoted(payload, mode_id);
  (void)state.app->emit("mode-changed", payload);
}

void reset_overlay_unless_recording(state::AppState& state) {
  if (state.is_recording->load()) return;
  if (auto overlay = state.overlay.get()) overlay->reset_overlay_state();
}

}  // namespace dikto::modes
