#pragma once
// The state of automatic mode switching that a mode chosen by hand ends.

namespace dikto::state {
struct AppState;
}

namespace dikto::modes {

// Forgets that the active mode was switched on automatically and the mode it
// would have gone back to, so that a mode chosen by hand is not switched back.
void clear_auto_activate_restore(state::AppState& state);

}  // namespace dikto::modes
