#pragma once
// Choosing the active mode from the front end: make a mode active, move on to
// the next mode that can run (as the mode hotkey does), and turn the active
// mode's polish on or off from the overlay. Each change goes through the
// commit sequence (lock, copy, change, sync marks, save, release,
// "settings_updated"); a switch then emits "mode-changed" and, unless a
// recording is running, returns the overlay to its idle look and shows
// "Mode: " with the mode's display name. A refusal or a failed save changes
// nothing and announces nothing.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::modes {

// Makes the mode (id compared exactly) the active and default mode. A mode
// other than the active one must be able to run its speech recognition.
// Errors: "Unknown mode id: <id>", "voice_not_ready:<code>:<message>".
boost::asio::awaitable<Status> set_active_mode(state::AppState& state, std::string mode_id);

// The next mode that can run becomes active; answers the active mode id
// afterwards (unchanged when no other mode is ready). Error: "No modes".
boost::asio::awaitable<Result<std::string>> cycle_mode(state::AppState& state);

// Inverts the active mode's polish switch; answers the value as stored (the
// Base profile never polishes, so it stays false). Error: "Active mode not
// found" (no fallback to "default" here).
boost::asio::awaitable<Result<bool>> toggle_polish_from_overlay(state::AppState& state);

}  // namespace dikto::modes
