#pragma once
// Reading the settings record from an already-parsed JSON value (the argument
// of the front end's save_settings): an object by key, an array by position.
// The members, rules and absent-key values are those of the field table in
// app_config_codec.hpp.
//
// Wording of a found null: the object reader names it "null" for the record's
// own members (and the elements of its own lists and maps); the records nested
// in it, the positional form and a whole value that is neither object nor
// array keep the common "unit value".

#include <cstddef>
#include <optional>
#include <string_view>

#include "config/app_config.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace dikto::config {

// The index in app_config_def().fields() of the member that key names, or none
// when the key is ignored (unknown keys and the written-only `beta_build` and
// `telemetry_forced`). Keys match byte for byte.
std::optional<std::size_t> parse_app_config_field_name(std::string_view key);

// An object or a positional array; any other value is "invalid type: <found>,
// expected struct AppConfig".
Result<AppConfig> deserialize_app_config_from_value(const json::Value& value);

// The members of an object, visited in ascending byte order of their keys: the
// first bad value (by that order) ends the reading, then the first missing
// required key in the order stt_config, formatting, privacy, snippets,
// auto_start, start_in_focus. Unknown keys' values are not looked at.
Result<AppConfig> deserialize_app_config_map_from_value(const json::Value& object);
// The object path; every member is visited, so no member is ever left over.
Result<AppConfig> deserialize_app_config_object_from_value(const json::Value& object);
// The positional form: elements from the front, absent-key values after the
// end, the seven required positions reported as "invalid length <i>, expected
// struct AppConfig with 94 elements"; elements beyond the 94th are "invalid
// length <n>, expected fewer elements in array".
Result<AppConfig> deserialize_app_config_seq_from_value(const json::Value& array);

// The absent-key value of `command_config`: disabled, nothing set.
CommandConfig default_command_config();

}  // namespace dikto::config
