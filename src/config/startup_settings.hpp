#pragma once
// The settings the logger needs before the settings store is loaded: the
// "logging" member of config.json and the secrets of the whole record, read
// leniently and without a word (there is no logger yet to say it).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_records.hpp"

namespace dikto::config {

struct StartupSettings {
  LoggingConfig logging;             // not yet forced
  std::vector<std::string> secrets;  // of the whole record, when it reads
};
// The "logging" member of a settings text; the whole default when the text,
// its top level or that member is unusable (never a mix).
StartupSettings read_startup_settings(std::string_view json_text, const LoggingConfig& defaults);

// Reads config.json of the configuration folder directly (nothing is created
// or reported); the defaults without a folder or a readable file.
StartupSettings read_startup_file(const std::optional<std::filesystem::path>& config_dir,
                                  const LoggingConfig& defaults);

}  // namespace dikto::config
