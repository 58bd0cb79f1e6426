#pragma once
// JSON form of the settings record AppConfig, the format of config.json: its
// field table (shared by the text reader, the parsed-value readers and both
// writers), the whole-text reader and the two writers.

#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "core/json/record.hpp"

namespace dikto::config {

// The 94 read members in declaration order (the positional form's order), and
// the two written-only members `beta_build` and `telemetry_forced` between
// `recipe_library_url` and `sync_enabled`.
const json::RecordDef<AppConfig>& app_config_def();
using AppConfigCodec = json::RecordCodec<AppConfig, &app_config_def>;

// The nesting budget of a settings read.
inline constexpr int kSettingsDepthBudget = 128;

// Reads a whole settings text: one object or positional array and nothing but
// whitespace around it. Errors end with " at line L column C".
Result<AppConfig> parse_app_config_json(std::string_view text);
// The record at the reader's position (object or positional form).
Result<AppConfig> deserialize_app_config_from_text(json::TextReader& r);

// Append the record: indented (the whole content of config.json, no line break
// after it) or compact (replies, the settings_updated event).
void serialize_app_config_pretty(const AppConfig& config, std::string& out);
void serialize_app_config_compact(const AppConfig& config, std::string& out);

}  // namespace dikto::config

namespace dikto::json {

// Compiled once, in the file that holds the field table.
extern template struct RecordCodec<config::AppConfig, &config::app_config_def>;

}  // namespace dikto::json
