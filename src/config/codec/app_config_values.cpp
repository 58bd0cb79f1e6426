/*
 * Reads AppConfig from an already-parsed JSON value with the same field table as the text codec,
 * choosing the object reader or the positional reader by the value's kind.
 */
#include "config/codec/app_config_values.hpp"

#include "config/codec/app_config_codec.hpp"

namespace dikto::config {
namespace {

// Passing kNullWord makes the object reader name a found null "null"; read_seq_value gets no such
// context and keeps the common wording.
constexpr json::ValueContext kObjectCtx{json::kNullWord};

}  // namespace

std::optional<std::size_t> parse_app_config_field_name(std::string_view key) {
  const int index = app_config_def().find(key);
  if (index == json::kIgnoredKey) return std::nullopt;
  return static_cast<std::size_t>(index);
}

Result<AppConfig> deserialize_app_config_from_value(const json::Value& value) {
  if (json::is_object(value)) return deserialize_app_config_object_from_value(value);
  if (json::is_array(value)) return deserialize_app_config_seq_from_value(value);
  return json::fail_invalid_type(value, app_config_def().expected());
}

Result<AppConfig> deserialize_app_config_map_from_value(const json::Value& object) {
  return json::read_map_value(object, app_config_def(), kObjectCtx);
}

Result<AppConfig> deserialize_app_config_object_from_value(const json::Value& object) {
  return deserialize_app_config_map_from_value(object);
}

Result<AppConfig> deserialize_app_config_seq_from_value(const json::Value& array) {
  return json::read_seq_value(array, app_config_def());
}

CommandConfig default_command_config() { return CommandConfig{}; }

}  // namespace dikto::config
