#pragma once
// A whole settings record saved from the front end (or the tray's dictation
// switch): the record prepared for storing, completed from the settings it
// replaces, and stored. The hotkey checks that come before are the hotkey
// rules' (hotkey/settings_checks.hpp); choosing the microphone and applying
// the record to the running program are the caller's.

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "config/store.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace dikto::config {

// The record to store: the normalised device, a new `sync_settings_rev` from
// `now`, `sync_config_dirty` set and `pill_scale` within 0.75..1.5 (1.0 when
// not finite).
AppConfig prepare_settings_record(const AppConfig& incoming, const std::optional<std::string>& device,
                                  time::Instant now);

// Completes the record from the previous settings: provider keys, the window
// size, the command list, the built-in command switches, the pending update,
// the last update check and the interface language.
void merge_previous_settings(AppConfig& record, const AppConfig& previous);

// Completes `record` from the store's settings (merge_previous_settings) and
// saves it (save_config). The caller holds the settings lock; a failed save
// leaves the store and config.json as they were.
Status save_settings(ConfigStore& store, AppConfig& record, bool prerelease);

}  // namespace dikto::config
