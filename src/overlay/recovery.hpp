#pragma once
// Overlay recovery: puts the pill window back (shown, on top, transparent, at
// its size, in its idle look) after a display change, an unlock or a resume,
// and restarts its page when the page stops answering: first a hide-and-show,
// then a page reload (at most two an hour, 30 s apart), then a notice asking
// the user to restart. The watchdog checks every 30 s whether a run is needed,
// and a start-up fallback shows the window when the page never says it is
// ready. Every wait goes through AppState::overlay_waits.
//
//   schedule_recovery(state, "display_change", recovery_delay_ms("display_change"));
//
// Runs carry a generation number: a request bumps AppState::recovery_generation,
// and a run that finds a newer number at its checkpoints stops, so the last
// request wins.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "state/app_state.hpp"

namespace dikto::overlay {

inline constexpr std::uint64_t kHeartbeatStaleMs = 5'000;     // stale when strictly older
inline constexpr std::uint64_t kRecoveryCheckMs = 5'000;      // from a redraw to its check
inline constexpr std::uint64_t kHideShowGapMs = 50;
inline constexpr std::uint64_t kAfterReloadMs = 500;
inline constexpr std::uint64_t kReloadWindowMs = 3'600'000;   // two reloads per window
inline constexpr std::uint64_t kWatchdogPeriodMs = 30'000;
inline constexpr std::uint64_t kPeekStuckMs = 10'000;
inline constexpr std::uint64_t kPillLostMs = 4'000;
inline constexpr std::uint64_t kFrontendReadyWaitMs = 8'000;

inline constexpr const char* kRestartNotice = "Dictation pill could not restore. Please restart Dikto.";

// A heartbeat more than 5 s old at `now`; never without one.
bool heartbeat_stale(std::optional<state::OverlayInstant> last, state::OverlayInstant now);

// The reload tier's spacing and count at `now`: none when the previous attempt
// is less than 30 s old (nothing is counted); else the number of this attempt
// in the current hour, a new hour beginning when the last one is over.
std::optional<std::uint32_t> count_reload_attempt(state::AppState& app_state, state::OverlayInstant now);

// Bumps the generation and spawns a run for `trigger` after `delay_ms`.
void schedule_recovery(const std::shared_ptr<state::AppState>& app_state, std::string trigger,
                       std::uint64_t delay_ms);

// One run with its generation (see the file comment).
boost::asio::awaitable<void> overlay_recovery(std::weak_ptr<state::AppState> app_state, std::string trigger,
                                              std::uint64_t delay_ms, std::uint64_t generation);

// One watchdog pass: skipped while dictating or with the settings locked;
// reaps an idle peek stuck for 10 s; else, when the pill should be showing,
// requests a run for a new monitor layout or a hidden window ("watchdog"), a
// stale heartbeat ("heartbeat_stale") or a pill element missing for 4 s
// ("pill_dom_lost"), through the installed overlay service.
void recovery_watchdog_pass(state::AppState& app_state);

// Records the monitor layout, then a pass every 30 s for as long as the state lives.
void start_recovery_watchdog(const std::shared_ptr<state::AppState>& app_state);
boost::asio::awaitable<void> overlay_recovery_watchdog(std::weak_ptr<state::AppState> app_state);

// After 8 s, shows the window unless the page reported ready (or this did)
// first: of the two, exactly one shows it.
boost::asio::awaitable<void> await_frontend_ready(std::weak_ptr<state::AppState> app_state);

}  // namespace dikto::overlay
