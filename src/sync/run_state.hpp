#pragma once
// The sync switch and the run state: turning sync on (plain, fresh or to
// restore chosen buckets) and off in the settings, the status the front end
// reads, and the run state every sync run keeps.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "config/store.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "state/sync.hpp"

namespace dikto::sync {

// "1970-01-01T00:00:00.000Z": where a first pull starts.
inline constexpr std::string_view kEpochTimestamp = "1970-01-01T00:00:00.000Z";

// The text itself, or the epoch when there is none.
std::string or_epoch_timestamp(const std::optional<std::string>& text);

// Replaces both fields of the run state.
void set_sync_state(state::SyncState& sync, bool syncing, std::optional<std::string> error);

// The reply of `get_sync_status`.
struct SyncStatus {
  bool enabled = false;
  std::optional<std::string> last_sync_at;
  bool syncing = false;
  std::optional<std::string> error;
  std::optional<std::string> device_id;
  bool paused = false;
  bool operator==(const SyncStatus&) const = default;
};

// The status of these settings with the run state.
SyncStatus sync_status(const config::AppConfig& settings, state::SyncState& sync);

// {"enabled":..,"lastSyncAt":..,"syncing":..,"error":..,"deviceId":..,"paused":..},
// an absent text as null.
std::string serialize_sync_status_response(const SyncStatus& status);

// What the user chose about the data already on the service.
struct SyncRestoreChoice {
  enum class Kind { None, Fresh, Restored } kind = Kind::None;
  std::vector<std::string> buckets;  // Restored only

  static SyncRestoreChoice none() { return {}; }
  static SyncRestoreChoice fresh() { return {Kind::Fresh, {}}; }
  static SyncRestoreChoice restored(std::vector<std::string> buckets) { return {Kind::Restored, std::move(buckets)}; }
};

// Under the caller's settings lock: saves a copy with sync on, the choice made
// and a device id (made once, then kept). Fresh also empties the restore
// buckets, sets `sync_last_at` to now and marks the settings group for the
// next push (dirty, with a new `sync_settings_rev`). Announces nothing. A
// failed save changes nothing and answers the save's text.
Status enable_sync_in_config(config::ConfigStore& store, const SyncRestoreChoice& choice, const time::Clock& clock,
                             bool prerelease);
// Under the caller's settings lock: saves a copy with sync off; the device id,
// `sync_last_at` and every pending mark stay.
Status disable_sync_in_config(config::ConfigStore& store, bool prerelease);

// Forgets the service's positions (`sync_last_at` and the last merged times)
// and marks the settings group for the next push; used after a reset of the
// service's data.
Status reset_local_sync_state(config::ConfigStore& store, const time::Clock& clock, bool prerelease);

}  // namespace dikto::sync
