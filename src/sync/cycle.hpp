#pragma once
// Sync runs: one cycle pulls every item changed on the service since the last
// pull, merges them into the settings and data.db, pushes the local changes
// in chunks of 500 (each chunk marked as delivered before the next goes) and
// uploads the daily statistics. Runs start 25 s after start-up, 300 s after
// each scheduled run ends, on request (`sync_now`), and after a restore.
// One run goes at a time: a run that starts meanwhile waits its turn.
//
// Nothing local is lost on a failure: `sync_last_at` moves to the pull's
// server time only once its items are merged and saved (it is never moved by
// a push, so what another device pushed meanwhile is pulled next time), a
// change made while its chunk was in flight stays pending, and a pulled copy
// of what this device pushed itself changes nothing.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/store.hpp"
#include "core/result.hpp"
#include "platform/window_host.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::sync {

inline constexpr std::size_t kPushChunkSize = 500;
inline constexpr std::uint64_t kStartupSyncDelayMs = 25'000;
inline constexpr std::uint64_t kPeriodicSyncDelayMs = 300'000;

// What a cycle measured, for those who ask (benchmarks, the sync tool).
struct CycleReport {
  std::size_t pulled = 0;  // items merged (own pushes pulled back excluded)
  std::size_t pushed = 0;  // items in the push set
  std::chrono::nanoseconds longest_settings_lock{0};
};

// One run: nothing when sync is off; otherwise the run state shows it while
// it runs and keeps its error afterwards, and a failure is sent as
// "sync_failed". `manual` runs go while sync is paused.
boost::asio::awaitable<Status> run_sync(state::AppState& state, bool manual, CycleReport* report = nullptr);

// The cycle itself (run_sync holds the run lock around it). Without a device
// token it fails with "not_signed_in" before any request.
boost::asio::awaitable<Status> run_sync_cycle(state::AppState& state, bool manual, CycleReport* report = nullptr);

// Downloads every item of the chosen buckets and merges them; "no_buckets"
// for an empty list. The caller holds the run lock.
boost::asio::awaitable<Status> restore_from_server(state::AppState& state, std::vector<std::string> buckets);

// Switches sync on to restore the chosen buckets, restores them, then runs
// one sync. Sync stays on whatever fails after the switch.
boost::asio::awaitable<Status> enable_sync_restore(state::AppState& state, std::vector<std::string> buckets);

// After a sign-in, under the caller's settings lock: unless the user has
// decided about sync already (or it is on), asks the service whether it holds
// this account's data (a 30 s summary request). Data there: emits
// `sync-restore-needed` {} and leaves the choice to the user (false). No
// data, or a failed probe (logged): switches sync on and saves (true).
// Fails only with the save's text.
boost::asio::awaitable<Result<bool>> auto_enable_after_sign_in(state::AppState& state, config::ConfigStore& store);

// The scheduled runs, each followed by a statistics upload: once after 25 s,
// and every 300 s after the previous pass ended.
boost::asio::awaitable<void> startup_sync_task(platform::AppHandle app);
boost::asio::awaitable<void> periodic_sync_task(platform::AppHandle app);

}  // namespace dikto::sync
