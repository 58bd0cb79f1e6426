#pragma once
// What the overlay knows of its page's liveness and of the monitor layout,
// and the small rules the recovery is built on.

#include <cstdint>
#include <optional>
#include <string_view>

#include "state/app_state.hpp"

namespace dikto::overlay {

// The page's heartbeat arrived now.
void record_heartbeat(state::AppState& app_state);
// The page's report on its pill element: present clears the record; missing
// keeps the first instant it was reported missing; no report changes nothing.
void record_pill_presence(state::AppState& app_state, std::optional<bool> present);

// A hash of the monitor layout (work areas and scales) as the overlay window
// sees it; none without the window or when the monitors cannot be listed.
std::optional<std::uint64_t> monitor_layout_fingerprint(state::AppState& app_state);

// How long a recovery for `trigger` waits: 500 ms for "display_change", none
// for "watchdog", 300 ms otherwise.
std::uint64_t recovery_delay_ms(std::string_view trigger);
// Whether a recovery for `trigger` re-applies the transparent background.
bool trigger_reasserts_transparency(std::string_view trigger);

// "overlay-recover" to the overlay page with the generation; errors dropped.
void emit_overlay_recover(state::AppState& app_state, std::uint64_t generation);

// No dictation in progress: the dictation state is Idle, or its lock is busy.
bool dictation_idle(state::AppState& app_state);

// Less than 30 s since `last` (none: never; a `now` before `last`: 0 s).
bool reloaded_recently(std::optional<state::OverlayInstant> last, state::OverlayInstant now);

}  // namespace dikto::overlay
