#pragma once
// Upgrades of a settings record read from an older config.json: one step per
// format version, from the stored `config_version` up to the current one.
// Every step is a pure change of the record in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace dikto::config {

// Runs every step from `config_version` up to CURRENT_CONFIG_VERSION, logging
// "Migrated config from vV to vV+1" for each, then refreshes the built-in
// voice commands and their two switches.
AppConfig migrate_config(AppConfig config);

// The step for one source version (0 to 28). Leaves `config_version` alone.
AppConfig migrate_config_step(AppConfig config, std::uint32_t from_version);

// Rewrites retired language-model ids (by the model-support catalog), globally and in every mode (stamping
// the modes it changes). True when anything changed. Speech models stay.
bool migrate_retired_models(AppConfig& config);

// Sets `sync_config_dirty` and stamps `sync_settings_rev` with the current time.
void mark_sync_dirty(AppConfig& config);

}  // namespace dikto::config
