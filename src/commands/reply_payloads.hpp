#pragma once
// Reply bodies of the commands that answer with a settings record, a mode, a
// voice command, a small reply record or a pair of strings: compact JSON,
// members in a fixed order, every member always written (an absent text as
// null, an empty list as []). Each writer consumes the command's result and
// returns the body, or the writer's error for the command to fail with.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "config/mode_records.hpp"
#include "core/result.hpp"

namespace dikto::commands {

// State of sync (camelCase keys).
struct SyncStatus {
  bool enabled = false;                      // "enabled"
  std::optional<std::string> last_sync_at;   // "lastSyncAt"
  bool syncing = false;                      // "syncing"
  std::optional<std::string> error;          // "error"
  std::optional<std::string> device_id;      // "deviceId"
  bool paused = false;                       // "paused"
};

// State of the language-model polish capture folder (snake_case keys).
struct LlmPolishCaptureStatus {
  std::string dir_path;
  std::string sessions_path;
  std::string readme_path;
  bool readme_present = false;
  std::uint64_t record_count = 0;  // non-empty lines of sessions.jsonl; 0 when unreadable
};

// get_settings, set_provider_key, remove_provider_key, sign_out.
Result<std::string> serialize_app_config_response(config::AppConfig config);
// get_active_mode, reset_mode_prompt, create_mode.
Result<std::string> serialize_dictation_mode_response(config::DictationMode mode);
// create_voice_command, update_voice_command.
Result<std::string> serialize_voice_command_item_response(config::VoiceCommandItem item);
// get_sync_status.
Result<std::string> serialize_sync_status_response(SyncStatus status);
// get_llm_polish_capture_status.
Result<std::string> serialize_llm_polish_capture_status_response(LlmPolishCaptureStatus status);
// export_logs_csv: [csv text, suggested file name].
Result<std::string> serialize_string_pair_response(std::pair<std::string, std::string> pair);
// resolve_target_app: [display name, icon as Base64 PNG or null].
Result<std::string> serialize_string_and_optional_string_response(
    std::pair<std::string, std::optional<std::string>> pair);

}  // namespace dikto::commands
