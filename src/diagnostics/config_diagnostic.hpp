#pragma once
// The analysis of config.json shown on the diagnostics page, and its JSON
// form (snake_case keys, every member always written). The analysis reads the
// file as plain JSON, not through the settings reader, and looks at four
// top-level keys only, to say in plain words why dictation might not start.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace dikto::diagnostics {

struct ConfigDiagnostic {
  std::string config_path;
  bool config_exists = false;
  std::optional<std::string> hotkey;
  std::optional<std::string> toggle_hotkey;
  bool dictation_enabled = false;
  std::string recording_mode;
  std::vector<std::string> parsing_errors;
  std::vector<std::string> warnings;
  std::vector<std::string> recommendations;
};

// Compact JSON, members in declaration order (an absent text as null).
std::string serialize_config_diagnostic(const ConfigDiagnostic& diagnostic);

// Analyses config.json of the configuration folder; fails only without a
// folder (with the folder's error). A missing, unreadable or malformed file
// is reported in parsing_errors. Nothing is written.
Result<ConfigDiagnostic> analyze_config(const Result<std::filesystem::path>& config_dir);

// Rust-style debug text of an optional hotkey: None, or Some("Ctrl+K") with
// backslash escapes.
std::string debug_hotkey(const std::optional<std::string>& hotkey);

}  // namespace dikto::diagnostics
