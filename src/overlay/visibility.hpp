#pragma once
// Whether the overlay window is shown: onboarding first, then the idle
// behaviour setting; the one routine that shows the window; and the idle
// peek, a short appearance of an otherwise hidden idle pill for a notice.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "state/app_state.hpp"

namespace dikto::overlay {

// Shows or hides the window for `state`: hidden before onboarding is
// complete; shown while the command notch is open; else by the idle
// behaviour (Faded counts as Visible, a locked settings store as Visible).
void apply_idle_visibility(state::AppState& app_state, const state::OverlayState& state);

// Places (with `force`) and shows the window without activating it, on a
// transparent background, then puts it back on top. Before onboarding is
// complete it hides the window instead and succeeds. Errors: "Overlay window
// not found", or the framework's show error.
Status show_overlay_inner(state::AppState& app_state, bool force);

// The onboarding_complete setting, refreshing the state's copy; with the
// settings locked, that copy or a running recording.
bool onboarding_complete(state::AppState& app_state);

// False when the window is missing or cannot say.
bool overlay_is_visible(state::AppState& app_state);

// Whether the window must be shown for the rule named `tag`: it reports hidden,
// or the query failed and `assume_visible_on_error` is false.
bool overlay_needs_show(state::AppState& app_state, std::string_view tag, bool assume_visible_on_error);

// Under HiddenWithPeek and with no dictation running: shows the pill at Mini
// size with a Status notice `text`, and spawns the task that returns it to
// idle 1.8 s later. Anything else drops the notice.
void peek_status(const std::shared_ptr<state::AppState>& app_state, std::string text);

// Ends any idle peek at once; a pending end task then does nothing.
void cancel_idle_peek(state::AppState& app_state);

// How long an idle peek shows.
inline constexpr std::uint64_t kIdlePeekMs = 1800;

// The end of the idle peek `generation`: after kIdlePeekMs, unless a newer peek
// started or it was cancelled, clears the peek and, with no dictation running,
// sets the idle state (Hidden while the settings are locked).
boost::asio::awaitable<void> return_to_idle_later(std::weak_ptr<state::AppState> app_state,
                                                  std::uint64_t generation);

}  // namespace dikto::overlay
