/*
 * Drives sync runs as Asio coroutines over the shared application state. run_sync checks that sync
 * is on, takes the run lock, records the running and error state and sends failures as telemetry,
 * while run_sync_cycle does the work. A cycle pulls every page since sync_last_at and merges it
 * into a cloned config and data.db, then saves. It then builds the push set, sends it in chunks
 * and marks each chunk before the next one goes. In the cycle and in restore, the settings store
 * is locked only in short scopes, never across pulls or pushes, and each save works on a fresh
 * clone so edits made in between are kept.
 */
#include "sync/cycle.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "history/database.hpp"
#include "state/app_state.hpp"
#include "state/tray.hpp"
#include "sync/account_secret.hpp"
#include "sync/analytics.hpp"
#include "sync/client.hpp"
#include "sync/diff.hpp"
#include "sync/merge.hpp"
#include "sync/run_state.hpp"
#include "sync/stats_push.hpp"

namespace dikto::sync {
namespace {

constexpr std::string_view kCycleTarget = "dikto_voice::sync";
constexpr std::string_view kNotSignedIn = "not_signed_in";

using Store = async::AsyncMutex<config::ConfigStore>;

// The settings lock, timed for the cycle's report.
class TimedLock {
 public:
  // Timing starts when the guard is already held (lock_settings awaits the lock first), so time
  // spent waiting for the lock is not counted.
  TimedLock(async::AsyncMutex<config::ConfigStore>::Guard guard, CycleReport* report)
      : guard_(std::move(guard)), report_(report), since_(std::chrono::steady_clock::now()) {}
  // The moved-from object loses its report pointer, so only the surviving lock records a duration.
  TimedLock(TimedLock&& other) noexcept
      : guard_(std::move(other.guard_)), report_(std::exchange(other.report_, nullptr)), since_(other.since_) {}
  TimedLock& operator=(TimedLock&&) = delete;
  ~TimedLock() {
    // Records the hold time only when there is a report and the guard is still held, and keeps the
    // maximum over the cycle: holds of 2 ms and then 5 ms leave 5 ms.
    if (report_ && guard_) {
      report_->longest_settings_lock =
          std::max<std::chrono::nanoseconds>(report_->longest_settings_lock, std::chrono::steady_clock::now() - since_);
    }
  }
  config::ConfigStore& operator*() const { return *guard_; }
  config::ConfigStore* operator->() const { return guard_.get(); }

 private:
  async::AsyncMutex<config::ConfigStore>::Guard guard_;
  CycleReport* report_;
  std::chrono::steady_clock::time_point since_;
};

boost::asio::awaitable<TimedLock> lock_settings(state::AppState& state, CycleReport* report) {
  co_return TimedLock(co_await state.config->lock(), report);
}

// Telemetry properties as compact JSON with the single key items; for example, 3 gives
// {"items":3}.
std::string count_properties(std::size_t items) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("items");
  w.unsigned_integer(items);
  w.end_object();
  return out;
}

void track(state::AppState& state, const config::AppConfig& settings, std::string name, std::string properties) {
  beta_telemetry::track_event(state.app->runtime(), settings, state.prerelease, std::move(name), std::move(properties));
}

void announce(state::AppState& state, const config::ConfigStore& store) {
  config::emit_settings_updated(*state.app, store.config, state::settings_tray_refresh(state), state.prerelease);
}

// An absent value and a value of only whitespace both come back empty, which is how callers test
// for a missing token.
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(text::trim(*text)) : std::string();
}

struct Pulled {
  std::vector<PullItem> items;
  std::string server_time;
};

// Every page after `since`, in the order the pages delivered them.
boost::asio::awaitable<Result<Pulled>> pull_all(state::AppState& state, const http::Client& client,
                                                const std::string& base, const std::string& token, std::string since,
                                                const std::vector<std::string>& buckets) {
  Pulled pulled;
  std::string after_id;
  while (true) {
    auto page = co_await client::pull_changes(state.app->runtime(), client, base, token, since, after_id, buckets,
                                              state.sync->clock->now());
    if (!page) co_return fail(std::move(page.error()));
    // Each page overwrites the server time, so the one kept comes from the last page fetched.
    pulled.server_time = std::move(page->server_time);
    // An empty page ends the loop even when has_more is set, so a page with nothing in it cannot
    // make the loop spin.
    const bool more = !page->items.empty() && page->has_more;
    std::ranges::move(page->items, std::back_inserter(pulled.items));
    if (!more) co_return pulled;
    // Paging resumes from the last item's updated_at and id, so items that share a timestamp are
    // continued by id across pages.
    since = pulled.items.back().updated_at;
    after_id = pulled.items.back().id;
  }
}

// Merges into the copy and data.db, all rows or none; what this device
// pushed itself is skipped. Answers how many items were merged.
Result<std::size_t> merge_pulled(db::Connection& conn, config::AppConfig& copy, std::vector<PullItem> items,
                                 std::string_view secret) {
  // With nothing pulled, no lookup or transaction touches data.db.
  if (items.empty()) return 0;
  auto fresh = diff::drop_own_pushes(conn, std::move(items));
  if (!fresh) return fail(std::move(fresh.error()));
  if (fresh->empty()) return 0;
  // apply_pulled_items writes to both data.db and copy. The transaction keeps data.db
  // all-or-nothing, and the caller saves copy only after this succeeds.
  Status merged =
      history::in_transaction(conn, [&] { return merge::apply_pulled_items(conn, copy, *fresh, secret); });
  if (!merged) return fail(std::move(merged.error()));
  // Counts only the items left after this device's own pushes were dropped.
  return fresh->size();
}

}  // namespace

boost::asio::awaitable<Status> run_sync(state::AppState& state, bool manual, CycleReport* report) {
  {
    // Scoped so the settings lock is released before waiting for the run lock.
    auto store = co_await state.config->lock();
    if (!store->config.sync_enabled) co_return ok();
  }
  // A run that starts while another is running waits here. The lock is held until this coroutine
  // returns, including the failure telemetry below.
  auto running = co_await state.sync->run_lock.lock();
  set_sync_state(*state.sync, true, std::nullopt);
  Status done = co_await run_sync_cycle(state, manual, report);
  if (done) {
    set_sync_state(*state.sync, false, std::nullopt);
    co_return done;
  }
  set_sync_state(*state.sync, false, done.error());
  // Telemetry gets a clone, so the settings lock is not held while the event is tracked.
  config::AppConfig settings;
  {
    auto store = co_await state.config->lock();
    settings = config::clone_app_config(store->config);
  }
  std::string properties;
  json::Writer w(properties, json::Layout::Compact);
  w.begin_object();
  w.key("error");
  w.string(done.error());
  w.end_object();
  track(state, settings, "sync_failed", std::move(properties));
  co_return done;
}

boost::asio::awaitable<Status> run_sync_cycle(state::AppState& state, bool manual, CycleReport* report) {
  auto client = client::api_client(client::kSyncCycleTimeoutSeconds);
  if (!client) co_return fail(std::move(client.error()));

  bool has_token = false;
  {
    auto store = co_await lock_settings(state, report);
    has_token = !trimmed(store->config.device_token).empty();
  }
  if (has_token) {
    // Attempted only with a device token. A failure is only logged, and the cycle goes on with
    // whatever secret the settings hold.
    if (Status secret = co_await account_secret::fetch_sync_secret(state); !secret) {
      log::warn(kCycleTarget, "sync: account encryption secret unavailable: {}", secret.error());
    }
  }

  std::string base, token, since, secret;
  {
    // Settings are read again after the fetch attempt, because sync may have been switched off or
    // paused while no lock was held.
    auto store = co_await lock_settings(state, report);
    const config::AppConfig& settings = store->config;
    if (!settings.sync_enabled) co_return ok();
    if (settings.sync_paused && !manual) {
      log::info(kCycleTarget, "sync: automatic sync cycle skipped: sync is paused");
      co_return ok();
    }
    base = trim_trailing_slashes(settings.recipe_library_url);
    token = trimmed(settings.device_token);
    // With no previous pull, the epoch timestamp makes the first pull fetch everything.
    since = or_epoch_timestamp(settings.sync_last_at);
    secret = trimmed(settings.sync_encryption_secret);
  }
  if (token.empty()) co_return fail(std::string(kNotSignedIn));

  // The normal cycle passes an empty bucket list; restore passes its chosen buckets instead.
  auto pulled = co_await pull_all(state, *client, base, token, since, {});
  if (!pulled) co_return fail(std::move(pulled.error()));

  auto conn = history::open_db(state.config_dir);
  if (!conn) co_return fail(std::move(conn.error()));

  {
    auto store = co_await lock_settings(state, report);
    // Merging into a clone means a failed merge leaves both the stored settings and sync_last_at
    // as they were.
    config::AppConfig copy = config::clone_app_config(store->config);
    auto merged = merge_pulled(*conn, copy, std::move(pulled->items), secret);
    if (!merged) co_return fail(std::move(merged.error()));
    // Set even when nothing was merged, so the next pull starts from this pull's server time.
    copy.sync_last_at = pulled->server_time;
    if (Status saved = config::save_config(*store, std::move(copy), state.prerelease); !saved) co_return saved;
    // Listeners and telemetry are told only when at least one item was merged.
    if (*merged > 0) {
      announce(state, *store);
      track(state, store->config, "sync_pulled", count_properties(*merged));
    }
    if (report) report->pulled = *merged;
  }

  diff::PushSet set;
  {
    auto store = co_await lock_settings(state, report);
    // Built under the lock from the settings as they were saved after the merge.
    auto built = diff::build_push_items(*conn, store->config, secret, *state.sync->clock);
    if (!built) co_return fail(std::move(built.error()));
    set = std::move(*built);
  }
  // Counts the whole set, whether or not every chunk is later delivered.
  if (report) report->pushed = set.items.size();

  // For example, 1203 items go as 500, 500 and 203. A failed chunk stops the loop, and the chunks
  // already sent stay marked.
  for (std::size_t first = 0; first < set.items.size(); first += kPushChunkSize) {
    const std::size_t count = std::min(kPushChunkSize, set.items.size() - first);
    std::vector<PushItem> chunk(set.items.begin() + static_cast<std::ptrdiff_t>(first),
                                set.items.begin() + static_cast<std::ptrdiff_t>(first + count));
    auto pushed = co_await client::push_changes(state.app->runtime(), *client, base, token, std::move(chunk),
                                                state.sync->clock->now());
    if (!pushed) co_return fail(std::move(pushed.error()));

    // The settings are cloned again after each request, so edits made while the chunk was in
    // flight are kept and stay pending.
    auto store = co_await lock_settings(state, report);
    config::AppConfig copy = config::clone_app_config(store->config);
    if (Status marked = diff::mark_pushed(*conn, copy, set, first, count); !marked) co_return marked;
    if (Status saved = config::save_config(*store, std::move(copy), state.prerelease); !saved) co_return saved;
    announce(state, *store);
  }
  if (!set.items.empty()) {
    config::AppConfig settings;
    {
      auto store = co_await lock_settings(state, report);
      settings = config::clone_app_config(store->config);
    }
    track(state, settings, "sync_pushed", count_properties(set.items.size()));
  }

  // Reached only when every chunk has been pushed and marked.
  co_await stats_push::push_daily_stats(state, std::move(*client));
  co_return ok();
}

boost::asio::awaitable<Status> restore_from_server(state::AppState& state, std::vector<std::string> buckets) {
  if (buckets.empty()) co_return fail("no_buckets");
  auto client = client::api_client(client::kSyncCycleTimeoutSeconds);
  if (!client) co_return fail(std::move(client.error()));
  std::string base, token, secret;
  {
    auto store = co_await state.config->lock();
    base = trim_trailing_slashes(store->config.recipe_library_url);
    token = trimmed(store->config.device_token);
    secret = trimmed(store->config.sync_encryption_secret);
  }
  if (token.empty()) co_return fail(std::string(kNotSignedIn));

  // Pulls from the epoch so every item of the chosen buckets comes down, whatever sync_last_at
  // says. This function does not set sync_last_at itself.
  auto pulled = co_await pull_all(state, *client, base, token, std::string(kEpochTimestamp), buckets);
  if (!pulled) co_return fail(std::move(pulled.error()));
  auto conn = history::open_db(state.config_dir);
  if (!conn) co_return fail(std::move(conn.error()));

  // Unlike the cycle, this path holds one lock from the merge through the save, and it announces
  // after every successful save, even when nothing was merged.
  auto store = co_await state.config->lock();
  config::AppConfig copy = config::clone_app_config(store->config);
  auto merged = merge_pulled(*conn, copy, std::move(pulled->items), secret);
  if (!merged) co_return fail(std::move(merged.error()));
  if (Status saved = config::save_config(*store, std::move(copy), state.prerelease); !saved) co_return saved;
  announce(state, *store);
  co_return ok();
}

boost::asio::awaitable<Status> enable_sync_restore(state::AppState& state, std::vector<std::string> buckets) {
  (void)co_await account_secret::fetch_sync_secret(state);
  {
    // The run lock keeps a scheduled run from interleaving with the switch and the restore. Its
    // scope ends before run_sync, which takes the same lock itself.
    auto running = co_await state.sync->run_lock.lock();
    {
      auto store = co_await state.config->lock();
      // Once this save succeeds, sync stays on even if the restore below fails.
      Status enabled = enable_sync_in_config(*store, SyncRestoreChoice::restored(buckets), *state.sync->clock,
                                             state.prerelease);
      if (!enabled) co_return enabled;
    }
    if (Status restored = co_await restore_from_server(state, std::move(buckets)); !restored) co_return restored;
  }
  co_return co_await run_sync(state, false);
}

boost::asio::awaitable<Result<bool>> auto_enable_after_sign_in(state::AppState& state, config::ConfigStore& store) {
  const config::AppConfig& settings = store.config;
  // If the user has already chosen, or sync is already on, nothing is probed or changed.
  if (settings.sync_preference_set || settings.sync_enabled) co_return false;
  const std::string base = trim_trailing_slashes(settings.recipe_library_url);
  Result<SyncSummary> summary = fail("");
  // The summary request runs while the caller still holds the settings lock.
  if (auto client = client::api_client(client::kSummaryTimeoutSeconds)) {
    summary = co_await client::fetch_summary(state.app->runtime(), std::move(*client), base,
                                             trimmed(settings.device_token));
  } else {
    summary = fail(std::move(client.error()));
  }
  if (!summary) {
    // A failed probe is treated like an account with no data, so sync is enabled.
    log::warn(kCycleTarget, "sync: summary probe failed ({}); defaulting to enable", summary.error());
  } else if (summary->has_data) {
    (void)state.app->emit("sync-restore-needed", "{}");
    co_return false;
  }
  if (Status on = enable_sync_in_config(store, SyncRestoreChoice::none(), *state.sync->clock, state.prerelease); !on) {
    co_return std::unexpected(std::move(on.error()));
  }
  co_return true;
}

namespace {

// One scheduled pass: a run, then a statistics upload whatever it gave.
boost::asio::awaitable<void> scheduled_pass(platform::AppHandle app, std::string_view label) {
  // The application state may not be registered yet, and then the pass is skipped.
  auto state = app->try_state<state::AppState>();
  if (!state) co_return;
  // Failures are only logged at debug level, since run_sync has already recorded and tracked them.
  if (Status done = co_await run_sync(*state, false); !done) {
    log::debug("dikto_voice", "{} sync: {}", label, done.error());
  }
  // Runs even when the sync failed or was skipped.
  co_await run_stats_push(*state);
}

std::shared_ptr<async::Waits> sync_waits(platform::AppHandle app) {
  auto state = app->try_state<state::AppState>();
  // Falls back to the shared real waits when the state is absent.
  return state ? state->sync->waits : async::shared_real_waits();
}

}  // namespace

boost::asio::awaitable<void> startup_sync_task(platform::AppHandle app) {
  const std::shared_ptr<async::Waits> waits = sync_waits(app);
  co_await waits->pause_ms(kStartupSyncDelayMs);
  co_await scheduled_pass(app, "Startup");
}

boost::asio::awaitable<void> periodic_sync_task(platform::AppHandle app) {
  const std::shared_ptr<async::Waits> waits = sync_waits(app);
  while (true) {
    // The pause comes before each pass, so the interval is counted from the end of the previous
    // pass, not at fixed times.
    co_await waits->pause_ms(kPeriodicSyncDelayMs);
    co_await scheduled_pass(app, "Periodic");
  }
}

}  // namespace dikto::sync
