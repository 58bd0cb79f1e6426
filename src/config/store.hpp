#pragma once
// The settings store: loading config.json once at start (with repair of a
// damaged file, migration of an older one and the moves of legacy fields),
// saving every change through a temporary twin and a rename, announcing the
// new record to the front end, and the small helpers both rely on.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "core/version.hpp"

namespace dikto::platform {
class EventSink;
}

namespace dikto::config {

// A version text with a "-" that is not its last character.
bool is_prerelease_version(std::string_view version);
// is_prerelease_version(APP_VERSION).
bool is_prerelease_build();

// The in-memory settings and the full path of config.json.
struct ConfigStore {
  AppConfig config;
  std::filesystem::path path;
};

// Loads config.json from the configuration folder `dir` (see config_dir()).
// Never refuses a damaged or foreign file; fails only when the file cannot be
// looked at or read.
Result<ConfigStore> load_config(const std::filesystem::path& dir, bool prerelease = is_prerelease_build());

// Normalises `next` and writes it to config.json through config.json.tmp;
// once the file is in place it becomes the store's record. A failed save
// leaves the store's record and config.json as they were.
// Errors: "Failed to create directory: ", "Failed to write temp config: ",
// "Failed to rename temp to config: ", each followed by the system's text.
Status save_config(ConfigStore& store, AppConfig next, bool prerelease = is_prerelease_build());

// Refreshes the tray after a settings change: given the dictation switch.
using TrayRefresh = std::function<void(bool dictation_enabled)>;

// Sends `settings_updated` with the whole record (compact JSON) to every
// window, then refreshes the tray. Never fails; errors are dropped.
void emit_settings_updated(platform::EventSink& sink, const AppConfig& config, const TrayRefresh& refresh_tray = {},
                           bool prerelease = is_prerelease_build());
// The payload of `settings_updated` and of the settings reply.
std::string settings_payload(const AppConfig& config, bool prerelease = is_prerelease_build());

// `sync_device_id`, created as a random UUID when unset; fails only when no
// random bytes can be had.
Result<std::string> ensure_sync_device_id(AppConfig& config);
// Keys of `stt_config.api_keys`, then `command_config.api_keys`, join
// `provider_keys` where it has no entry; blank ids and keys are skipped.
void merge_legacy_api_keys(AppConfig& config);
// The previous record's provider keys that `next` lacks are kept.
void merge_provider_keys(AppConfig& next, const AppConfig& previous);
// Bounds of the delivery settings (delays, thresholds, retries).
void clamp_delivery_limits(AppConfig& config);

// The identity fields of a record read from a newer file, carried into the
// defaults the program runs on.
void keep_identity_from_newer_config(AppConfig& defaults, const AppConfig& newer);
// Adds the string members of the "provider_keys" object of a whole settings
// file, read as a generic JSON value, that the record lacks.
void restore_provider_keys_from_json(AppConfig& config, const nlohmann::json& value);
// The raw text holds "onboarding_complete" : true, in any spacing.
bool raw_onboarding_complete(std::string_view text);
// Raises `onboarding_complete` and `dictation_enabled` to what the file says.
void reconcile_onboarding_from_disk(AppConfig& config, std::string_view text);
// `active_mode_id` becomes `default_mode_id`.
void reconcile_active_mode(AppConfig& config);
// Sets both `active_mode_id` and `default_mode_id`.
void set_active_mode_id(AppConfig& config, std::string_view id);

// A reader error with every quoted string value replaced by "<redacted>",
// fit for a log line (the settings file holds keys).
std::string redact_reader_error(std::string_view error);

// How many copies of damaged or newer settings files are kept.
inline constexpr std::size_t kKeptConfigBackups = 5;

}  // namespace dikto::config
