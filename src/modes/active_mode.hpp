#pragma once
// Which mode a dictation runs under.

#include "config/app_config.hpp"

namespace dikto::modes {

// A copy of the mode whose id is `active_mode_id` (byte for byte), else of the
// first mode "default", else of the first built-in mode. The settings are not
// changed: a stale `active_mode_id` stays until a mode is chosen.
config::DictationMode resolve_active_mode(const config::AppConfig& config);

}  // namespace dikto::modes
