#pragma once
// The analysis of config.json shown on the diagnostics page, and its JSON
// form (snake_case keys, every member always written).

#include <optional>
#include <string>
#include <vector>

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

}  // namespace dikto::diagnostics
