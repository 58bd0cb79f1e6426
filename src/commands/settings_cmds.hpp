#pragma once
// The settings commands: decoding their arguments and calling the settings
// of the running program (shell/settings.hpp).

#include <string_view>

#include "config/app_config.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace dikto::commands {

// The `newConfig` argument of save_settings, looked up among the command's
// parsed arguments (an object) and read as the settings record. Failures read
// "invalid args `newConfig` for command `save_settings`: " and the cause; a
// missing argument's cause is "command save_settings missing required key
// newConfig".
Result<config::AppConfig> deserialize_new_config_argument(std::string_view command, std::string_view key,
                                                          const json::Value& arguments);

}  // namespace dikto::commands
