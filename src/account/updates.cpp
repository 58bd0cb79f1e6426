/*
 * Manages the application's own updates. check_update fetches the manifest of the settings'
 * channel through the managed Updater on a blocking worker. record_update_check saves the check
 * time and any newer version to the settings and emits them. The background loop, the
 * check_for_updates command and download_and_install_update are built on these two. Every version
 * comparison goes through newer_version, and a store installation, found through the StoreIdentity
 * service, makes the check, the schedule and both commands return early.
 */
#include "account/updates.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "core/http/endpoints.hpp"
#include "core/log.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/notification.hpp"
#include "state/app_state.hpp"
#include "state/tray.hpp"

namespace dikto::account::updates {
namespace {

namespace asio = boost::asio;

std::optional<semver::Version> read_version(std::string_view text) {
  // Only lower-case "v"s are stripped: "vv1.2.3" reads as 1.2.3, while "V1.2.3" goes to the parser
  // as it stands.
  text = text::trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  return semver::parse(text);
}

asio::awaitable<config::AppConfig> settings_copy(state::AppState& state) {
  // The lock is dropped when the coroutine returns, so callers never hold it across the network
  // wait.
  auto store = co_await state.config->lock();
  co_return config::clone_app_config(store->config);
}

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t wall_ms(const time::Clock& clock) {
  const time::Instant now = clock.now();
  // The sign is tested on the seconds before converting, so a time before 1970 becomes 0 rather
  // than a huge unsigned number.
  return now.seconds < 0 ? 0 : static_cast<std::uint64_t>(now.unix_millis());
}

void emit_settings(state::AppState& state, const config::AppConfig& settings) {
  config::emit_settings_updated(*state.app, settings, state::settings_tray_refresh(state), state.prerelease);
}

}  // namespace

std::optional<std::string> newer_version(std::string_view current, std::optional<std::string_view> candidate) {
  if (!candidate) return std::nullopt;
  const std::string_view trimmed = text::trim(*candidate);
  if (trimmed.empty()) return std::nullopt;
  const auto running = read_version(current);
  // When the running version does not parse, nothing is ever newer, so no version can become
  // pending.
  if (!running) return std::nullopt;
  const auto found = read_version(trimmed);
  // Equal versions count as not newer. Example: current "1.4.0" with candidate " v1.5.0 " returns
  // "v1.5.0", trimmed but with its "v" kept.
  if (!found || semver::compare(*found, *running) <= 0) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> release_notes_summary(std::optional<std::string_view> notes) {
  if (!notes) return std::nullopt;
  const std::string_view trimmed = text::trim(*notes);
  // "## [" counts only at the very start, while the three headings are matched anywhere in the
  // text.
  if (trimmed.empty() || trimmed.starts_with("## [")) return std::nullopt;
  for (std::string_view heading : {"### Features", "### Fixes", "### Changes"}) {
    if (trimmed.find(heading) != std::string_view::npos) return std::nullopt;
  }
  return std::string(trimmed);
}

std::string manifest_url(config::UpdateChannel channel) {
  // Every channel other than beta gets the stable manifest.
  return http::endpoint(http::Service::DiktoUpdates) +
         (channel == config::UpdateChannel::beta ? "/app-releases/beta/latest.json"
                                                 : "/app-releases/stable/latest.json");
}

bool is_store_install(platform::AppHandle app) {
  const auto identity = app->try_state<platform::StoreIdentity>();
  // Without the identity service, or a package name, this counts as an ordinary installation.
  const auto name = identity ? identity->package_family_name() : std::nullopt;
  return name && *name == kStorePackageFamilyName;
}

std::string running_version(platform::AppHandle app) {
  const auto updater = app->try_state<platform::Updater>();
  // Falls back to the built-in APP_VERSION when no updater is managed.
  return updater ? updater->current_version() : std::string(APP_VERSION);
}

asio::awaitable<Result<std::optional<platform::Update>>> check_update(platform::AppHandle app) {
  // A store installation is answered as a successful "nothing newer", not as an error.
  if (is_store_install(app)) co_return std::optional<platform::Update>();
  const auto state = state::app_state(app);
  const config::UpdateChannel channel = (co_await settings_copy(*state)).update_channel;
  const auto updater = app->try_state<platform::Updater>();
  if (!updater) co_return fail("the updater plugin is not registered");
  // The lambda holds its own references to the updater and the URL, because it runs on a worker
  // thread outside the coroutine.
  auto work = [updater, url = manifest_url(channel)] { return updater->check(url); };
  auto checked = co_await app->runtime().spawn_blocking(std::move(work));
  // There are two layers of failure: the worker itself failing, and the updater's check failing,
  // whose diagnostic text is used.
  if (!checked) co_return fail(std::move(checked.error()));
  if (!*checked) co_return fail(checked->error().diagnostic());
  co_return std::move(**checked);
}

asio::awaitable<Result<std::optional<std::string>>> record_update_check(platform::AppHandle app,
                                                                        std::optional<std::string> found,
                                                                        const time::Clock& clock) {
  const auto state = state::app_state(app);
  // Assigned below whatever its value, so a found version that is not newer, or none found, clears
  // pending_update_version.
  std::optional<std::string> pending = newer_version(running_version(app), found);
  config::AppConfig copy;
  {
    auto store = co_await state->config->lock();
    copy = config::clone_app_config(store->config);
    // Stamped on every recorded check, also when nothing was found.
    copy.last_update_check_ms = wall_ms(clock);
    copy.pending_update_version = pending;
    if (Status saved = config::save_config(*store, copy, state->prerelease); !saved) {
      co_return fail(std::move(saved.error()));
    }
  }
  // Emitted after the lock is released, from the saved copy.
  emit_settings(*state, copy);
  co_return pending;
}

Status notify_update_available(platform::AppHandle app, std::string_view version) {
  return platform::show_notification(
      *app, fmt::format("Update {} available. Open Settings \u2192 About to download and install.", version));
}

void clear_stale_pending_update(platform::AppHandle app, std::string_view running) {
  const auto state = state::app_state(app);
  // Takes the lock blockingly, so this must not be called from a coroutine running on the runtime.
  auto store = state->config->lock_blocking();
  config::AppConfig copy = config::clone_app_config(store->config);
  std::optional<std::string> kept = newer_version(
      running, copy.pending_update_version ? std::optional<std::string_view>(*copy.pending_update_version)
                                           : std::nullopt);
  // Nothing changed means no save and no event. Example: running "2.0.0" with "2.0.0" pending
  // yields none, so the pending version is removed.
  if (kept == copy.pending_update_version) return;
  copy.pending_update_version = std::move(kept);
  if (Status saved = config::save_config(*store, copy, state->prerelease); !saved) {
    log::warn(kUpdatesTarget, "Failed to clear stale pending update: {}", saved.error());
    return;
  }
  emit_settings(*state, copy);
}

std::uint64_t check_delay(config::UpdateChannel channel, std::uint64_t last_check_ms, std::uint64_t now_ms,
                          bool force) {
  const std::uint64_t interval = channel == config::UpdateChannel::beta ? kBetaIntervalMs : kStableIntervalMs;
  // A last check later than now, after the clock moved back, makes the check run at once.
  if (force || now_ms == 0 || last_check_ms == 0 || last_check_ms > now_ms) return 0;
  const std::uint64_t since = now_ms - last_check_ms;
  // Example: stable, last 1,000,000 and now 101,000,000 give since 100,000,000, so the wait is
  // 72,800,000 ms.
  return since < interval ? interval - since : 0;
}

void start_update_scheduler(platform::AppHandle app, ScheduleClocks clocks) {
  // The loop is never started without an updater, so the updater check in check_update should not
  // fail on this path.
  if (is_store_install(app) || !app->try_state<platform::Updater>()) return;
  app->runtime().spawn(scheduled_update_check(app, std::move(clocks)));
}

asio::awaitable<void> scheduled_update_check(platform::AppHandle app, ScheduleClocks clocks) {
  co_await clocks.waits->pause_ms(kFirstWaitMs);
  // The first round ignores the time of the last check.
  bool force = true;
  const auto state = state::app_state(app);
  while (true) {
    // Settings are read again each round, so a new channel or a fresh stamp takes effect on the
    // next delay.
    const config::AppConfig settings = co_await settings_copy(*state);
    const std::uint64_t delay =
        check_delay(settings.update_channel, settings.last_update_check_ms, wall_ms(*clocks.clock), force);
    if (delay > 0) {
      co_await clocks.waits->pause_ms(delay);
      // After the wait the delay is worked out again instead of checking straight away, because
      // the settings may have changed meanwhile.
      continue;
    }
    // After a success the next delay counts from the new last_update_check_ms.
    force = false;
    if (Status checked = co_await run_background_check(app, *clocks.clock); !checked) {
      log::warn(kUpdatesTarget, "Scheduled update check failed: {}", checked.error());
      co_await clocks.waits->pause_ms(kRetryWaitMs);
      // A failed check stamps nothing, so the round after the hour's wait is forced.
      force = true;
    }
  }
}

asio::awaitable<Status> run_background_check(platform::AppHandle app, const time::Clock& clock) {
  if (is_store_install(app)) co_return ok();
  const auto state = state::app_state(app);
  const config::AppConfig settings = co_await settings_copy(*state);
  const bool show_updates = settings.notifications.show_updates;
  const bool show_errors = settings.notifications.show_errors;
  // Read before the check, which overwrites it in the settings.
  const std::optional<std::string> previous = settings.pending_update_version;

  auto found = co_await check_update(app);
  if (!found) {
    log::warn(kUpdatesTarget, "Update check failed: {}", found.error());
    // Whether the notification shows is ignored; the check's error is still returned.
    if (show_errors) (void)platform::show_notification(*app, kCouldNotCheck);
    co_return fail(std::move(found.error()));
  }
  std::optional<std::string> version;
  if (*found) version = (*found)->version;
  auto pending = co_await record_update_check(app, std::move(version), clock);
  if (!pending) co_return fail(std::move(pending.error()));
  // Only a version that differs from the one pending before is announced, so a release found again
  // and again is announced once.
  if (show_updates && *pending && *pending != previous) {
    // A failed notification fails the whole check, which makes the scheduler wait an hour and
    // retry.
    if (Status shown = notify_update_available(app, **pending); !shown) co_return shown;
  }
  co_return ok();
}

asio::awaitable<Result<std::string>> check_for_updates(platform::AppHandle app) {
  // Fixed JSON for a store installation, with an empty version.
  if (is_store_install(app)) co_return R"({"version":"","notes":null,"store_managed":true})";
  auto found = co_await check_update(app);
  if (!found) co_return fail(std::move(found.error()));
  std::optional<std::string> version;
  if (*found) version = (*found)->version;
  // Recorded with the system clock, before the reply is built.
  auto recorded = co_await record_update_check(app, version);
  if (!recorded) co_return fail(std::move(recorded.error()));
  // "null" is returned only after the check has been recorded.
  if (!*found) co_return "null";
  // The ordered type keeps the members as version, notes, store_managed.
  nlohmann::ordered_json info;
  info["version"] = (*found)->version;
  const auto notes = release_notes_summary((*found)->notes);
  info["notes"] = notes ? nlohmann::ordered_json(*notes) : nlohmann::ordered_json(nullptr);
  info["store_managed"] = false;
  co_return info.dump();
}

std::string progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  nlohmann::json payload = nlohmann::json::array({downloaded, nullptr, nullptr});
  if (total) {
    payload[1] = *total;
    // Multiplied first, so that whole percentages come out exact (300 of 1000: 30.0).
    const double percent = static_cast<double>(downloaded) * 100.0 / static_cast<double>(*total);
    // A total of 0 gives an infinite or NaN percentage, so the percentage stays null.
    if (std::isfinite(percent)) payload[2] = percent;
  }
  return payload.dump();
}

asio::awaitable<Status> download_and_install_update(platform::AppHandle app) {
  // Here a store installation is an error, answered with kStoreManaged.
  if (is_store_install(app)) co_return fail(std::string(kStoreManaged));
  // The manifest is fetched again rather than relying on pending_update_version.
  auto found = co_await check_update(app);
  if (!found) co_return fail(std::move(found.error()));
  if (!*found) co_return fail("No update available.");
  const auto updater = app->try_state<platform::Updater>();
  if (!updater) co_return fail("the updater plugin is not registered");
  // The update is moved into the worker; `downloaded` lives for one run and is captured by
  // reference, so each payload carries the running total.
  auto work = [app, updater, update = std::move(**found)] {
    std::uint64_t downloaded = 0;
    return updater->download_and_install(update, [&](std::size_t length, std::optional<std::uint64_t> total) {
      downloaded += length;
      (void)app->emit("update-download-progress", progress_payload(downloaded, total));
    });
  };
  auto installed = co_await app->runtime().spawn_blocking(std::move(work));
  if (!installed) co_return fail(std::move(installed.error()));
  if (!*installed) co_return fail(installed->error().diagnostic());
  // A restart is requested only after a successful install.
  app->request_restart();
  co_return ok();
}

}  // namespace dikto::account::updates
