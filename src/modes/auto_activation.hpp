#pragma once
// The state of automatic mode switching that a mode chosen by hand ends, and
// what every change of the active mode tells the front end and the overlay.

#include <string_view>

namespace dikto::state {
struct AppState;
}

namespace dikto::modes {

// Forgets that the active mode was switched on automatically and the mode it
// would have gone back to, so that a mode chosen by hand is not switched back.
void clear_auto_activate_restore(state::AppState& state);

// "mode-changed" with the new active mode id as a JSON string, to every
// window; a failure to emit is dropped.
void emit_mode_changed(state::AppState& state, std::string_view mode_id);

// The overlay's idle look, unless a recording is running.
void reset_overlay_unless_recording(state::AppState& state);

}  // namespace dikto::modes
