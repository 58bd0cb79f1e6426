#include "commands/settings_cmds.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/codec/app_config_values.hpp"

namespace dikto::commands::settings_cmds {

Result<config::AppConfig> deserialize_new_config_argument(std::string_view command, std::string_view key,
                                                          const json::Value& arguments) {
  const auto invalid = [&](std::string_view cause) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause));
  };
  const json::Value* value = nullptr;
  if (arguments.is_object()) {
    if (auto it = arguments.find(key); it != arguments.end()) value = &*it;
  }
  if (value == nullptr) return invalid(fmt::format("command {} missing required key {}", command, key));
  auto config = config::deserialize_app_config_from_value(*value);
  if (!config) return invalid(config.error());
  return config;
}

}  // namespace dikto::commands::settings_cmds
