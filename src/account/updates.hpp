#pragma once
// The application's own updates: which release is newer, the check against
// the manifest of the user's channel, the record of every successful check in
// the settings (`last_update_check_ms`, `pending_update_version`), the
// announcement of a newly found version, the background schedule, the
// start-up clearing of a pending version that was reached, and the download
// and installation followed by a restart. A store installation is updated by
// its store: nothing is requested, recorded, scheduled or announced for it.
//
// The updater, the installer and the store identity are the services the
// "updater" plugin manages (platform/updater.hpp). Log target
// dikto_voice::commands::updates; every line is a warning.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "config/enums.hpp"
#include "core/async/waits.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/updater.hpp"
#include "platform/window_host.hpp"

namespace dikto::account::updates {

inline constexpr std::string_view kUpdatesTarget = "dikto_voice::commands::updates";
// The store package this application is published as.
inline constexpr std::string_view kStorePackageFamilyName = "Dikto.DiktoVoice_4q7n2m8x1k3ra";

inline constexpr std::uint64_t kFirstWaitMs = 10'000;
inline constexpr std::uint64_t kBetaIntervalMs = 86'400'000;
inline constexpr std::uint64_t kStableIntervalMs = 172'800'000;
inline constexpr std::uint64_t kRetryWaitMs = 3'600'000;

inline constexpr std::string_view kCouldNotCheck = "Could not check for updates.";
inline constexpr std::string_view kStoreManaged = "The Microsoft Store keeps Dikto up to date.";

// The candidate, trimmed, when it ranks above the current version (leading
// lower-case "v"s are ignored when comparing); nothing otherwise, also when
// either does not parse.
std::optional<std::string> newer_version(std::string_view current, std::optional<std::string_view> candidate);

// The notes to show: trimmed, withheld when empty or written as a changelog
// ("## [" at the start, or a "### Features", "### Fixes" or "### Changes"
// heading anywhere).
std::optional<std::string> release_notes_summary(std::optional<std::string_view> notes);

// The manifest of a channel on the update host.
std::string manifest_url(config::UpdateChannel channel);

// The managed store identity names this application's store package.
bool is_store_install(platform::AppHandle app);

// The running version, as the updater knows it.
std::string running_version(platform::AppHandle app);

// The manifest of the settings' channel: nothing (no newer release, or a
// store installation), the update, or the updater's diagnostic text.
boost::asio::awaitable<Result<std::optional<platform::Update>>> check_update(platform::AppHandle app);

// Stamps `last_update_check_ms` with the clock and sets
// `pending_update_version` to the found version when it is newer; saves,
// then emits settings_updated. Answers the new pending version, or the save
// error (nothing emitted).
boost::asio::awaitable<Result<std::optional<std::string>>> record_update_check(
    platform::AppHandle app, std::optional<std::string> found, const time::Clock& clock = time::system_clock());

// "Update <version> available. Open Settings → About to download and install."
Status notify_update_available(platform::AppHandle app, std::string_view version);

// At start-up: a pending version that is no longer newer than the running
// version (or no longer parses) is removed; a save failure is logged.
void clear_stale_pending_update(platform::AppHandle app, std::string_view running);

// What the background schedule waits on and reads the time of day from.
struct ScheduleClocks {
  std::shared_ptr<async::Waits> waits = async::shared_real_waits();
  const time::Clock* clock = &time::system_clock();
};

// The wait before the next background check, 0 to check now: always 0 when
// forced, without a last check, with a last check in the future or a clock
// before 1970 (`now_ms` 0); else what remains of the channel's interval.
std::uint64_t check_delay(config::UpdateChannel channel, std::uint64_t last_check_ms, std::uint64_t now_ms,
                          bool force);

// The schedule, unless the store installs updates or no updater is managed.
void start_update_scheduler(platform::AppHandle app, ScheduleClocks clocks = {});
// Checks 10 s after start, then one interval (24 h on beta, 48 h on stable)
// after the last successful check, and one hour after a failed one. Never ends.
boost::asio::awaitable<void> scheduled_update_check(platform::AppHandle app, ScheduleClocks clocks);
// One background check: records it and announces a version that was not
// pending already (`show_updates`); a failed check shows "Could not check for
// updates." when `show_errors` is on.
boost::asio::awaitable<Status> run_background_check(platform::AppHandle app,
                                                    const time::Clock& clock = time::system_clock());

// The command check_for_updates: UpdateInfo {"version","notes","store_managed"}
// as JSON, or null when nothing is newer.
boost::asio::awaitable<Result<std::string>> check_for_updates(platform::AppHandle app);

// [downloaded, total, percent] of update-download-progress.
std::string progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The command download_and_install_update: the current update downloaded
// (update-download-progress per chunk), verified and installed, then the
// application restarts.
boost::asio::awaitable<Status> download_and_install_update(platform::AppHandle app);

}  // namespace dikto::account::updates
