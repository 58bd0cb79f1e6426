/*
 * Converts sync settings and the in-memory run state into the status the front end reads, and
 * saves sync on/off/reset changes to the settings. Every settings change edits a clone of
 * `store.config` and hands it to `config::save_config`, so `store.config` is left unchanged until
 * that save runs. The run state's two fields are read and written only under `run_state_mu`.
 */
#include "sync/run_state.hpp"

#include "core/json/writer.hpp"
#include "sync/records.hpp"

namespace dikto::sync {

std::string or_epoch_timestamp(const std::optional<std::string>& text) {
  // A present but empty text is returned as it is; only a missing one becomes the epoch.
  return text ? *text : std::string(kEpochTimestamp);
}

void set_sync_state(state::SyncState& sync, bool syncing, std::optional<std::string> error) {
  // Both fields change under one lock so `sync_status` never sees a new `syncing` with an old
  // error.
  std::lock_guard lock(sync.run_state_mu);
  sync.run_state.syncing = syncing;
  sync.run_state.last_error = std::move(error);
}

SyncStatus sync_status(const config::AppConfig& settings, state::SyncState& sync) {
  SyncStatus status{.enabled = settings.sync_enabled,
                    .last_sync_at = settings.sync_last_at,
                    .device_id = settings.sync_device_id,
                    .paused = settings.sync_paused};
  // The settings fields come from the caller's copy without this lock; only the run state needs
  // `run_state_mu`.
  std::lock_guard lock(sync.run_state_mu);
  status.syncing = sync.run_state.syncing;
  status.error = sync.run_state.last_error;
  return status;
}

std::string serialize_sync_status_response(const SyncStatus& status) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  auto text = [&w](const std::optional<std::string>& value) {
    if (value) {
      w.string(*value);
    } else {
      w.null();
    }
  };
  // Keys are camelCase and always present, in this fixed order.
  w.begin_object();
  w.key("enabled");
  w.boolean(status.enabled);
  w.key("lastSyncAt");
  text(status.last_sync_at);
  w.key("syncing");
  w.boolean(status.syncing);
  w.key("error");
  text(status.error);
  w.key("deviceId");
  text(status.device_id);
  w.key("paused");
  w.boolean(status.paused);
  w.end_object();
  return out;
}

namespace {

// The settings group goes out with the next push, under a new revision.
void mark_settings_group(config::AppConfig& copy, const time::Clock& clock) {
  copy.sync_config_dirty = true;
  // The revision is a sync time text, so a later revision sorts after an earlier one byte-wise.
  copy.sync_settings_rev = sync_time_text(clock.now());
}

}  // namespace

Status enable_sync_in_config(config::ConfigStore& store, const SyncRestoreChoice& choice, const time::Clock& clock,
                             bool prerelease) {
  config::AppConfig copy = config::clone_app_config(store.config);
  copy.sync_enabled = true;
  copy.sync_preference_set = true;
  // An existing id is kept; a new one is made only when none is set.
  if (!copy.sync_device_id) {
    if (auto id = config::ensure_sync_device_id(copy); !id) return fail(std::move(id.error()));
  }
  switch (choice.kind) {
    case SyncRestoreChoice::Kind::None:
      break;
    case SyncRestoreChoice::Kind::Fresh:
      copy.sync_restore_decision = "fresh";
      copy.sync_restore_buckets.clear();
      // A later `or_epoch_timestamp(sync_last_at)` then gives this moment rather than the epoch.
      copy.sync_last_at = sync_time_text(clock.now());
      mark_settings_group(copy, clock);
      break;
    case SyncRestoreChoice::Kind::Restored:
      copy.sync_restore_decision = "restored";
      copy.sync_restore_buckets = choice.buckets;
      break;
  }
  return config::save_config(store, std::move(copy), prerelease);
}

Status disable_sync_in_config(config::ConfigStore& store, bool prerelease) {
  config::AppConfig copy = config::clone_app_config(store.config);
  copy.sync_enabled = false;
  copy.sync_preference_set = true;
  return config::save_config(store, std::move(copy), prerelease);
}

Status reset_local_sync_state(config::ConfigStore& store, const time::Clock& clock, bool prerelease) {
  config::AppConfig copy = config::clone_app_config(store.config);
  // With these cleared, `or_epoch_timestamp` on `sync_last_at` yields the epoch again.
  copy.sync_last_at.reset();
  copy.sync_last_merged_settings_at.reset();
  copy.sync_last_merged_keys_at.reset();
  mark_settings_group(copy, clock);
  return config::save_config(store, std::move(copy), prerelease);
}

}  // namespace dikto::sync
