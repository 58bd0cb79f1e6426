#pragma once
// Reply bodies of the commands that answer with a settings record, a mode, a
// voice command or a pair of strings: compact JSON, members in a fixed order,
// every member always written (an absent text as null, an empty list as []).
// Each writer consumes the command's result and returns the body, or the
// writer's error for the command to fail with. The records are written through
// their owner's field tables (config/codec).

#include <optional>
#include <string>
#include <utility>

#include "config/app_config.hpp"
#include "config/mode_records.hpp"
#include "core/result.hpp"

namespace dikto::commands {

// get_settings, set_provider_key, remove_provider_key, sign_out.
Result<std::string> serialize_app_config_response(config::AppConfig config);
// get_active_mode, reset_mode_prompt, create_mode.
Result<std::string> serialize_dictation_mode_response(config::DictationMode mode);
// create_voice_command, update_voice_command.
Result<std::string> serialize_voice_command_item_response(config::VoiceCommandItem item);
// export_logs_csv: [csv text, suggested file name].
Result<std::string> serialize_string_pair_response(std::pair<std::string, std::string> pair);
// resolve_target_app: [display name, icon as Base64 PNG or null].
Result<std::string> serialize_string_and_optional_string_response(
    std::pair<std::string, std::optional<std::string>> pair);

}  // namespace dikto::commands
