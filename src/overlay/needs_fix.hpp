#pragma once
// When the idle pill must ask the user to fix the active mode's speech engine.

#include <filesystem>
#include <optional>
#include <string>

#include "config/app_config.hpp"

namespace dikto::overlay {

// The fields of a NeedsFix overlay state.
struct NeedsFixFields {
  std::string code;     // the readiness code, e.g. "cloud_key_missing"
  std::string message;  // a short text for the pill, e.g. "Add API key"
  std::string mode_id;  // the active mode
  friend bool operator==(const NeedsFixFields&, const NeedsFixFields&) = default;
};

// None when speech recognition can run for the active mode (local models in
// the local data folder `data_dir`); else its readiness code with a short
// pill text and the resolved mode's id.
std::optional<NeedsFixFields> needs_fix_for_active_mode(const config::AppConfig& config,
                                                        const std::filesystem::path& data_dir);

}  // namespace dikto::overlay
