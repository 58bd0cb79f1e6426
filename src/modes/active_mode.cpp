#include "modes/active_mode.hpp"

#include "config/builtin_modes.hpp"
#include "config/effective.hpp"
#include "config/time_text.hpp"

namespace dikto::modes {

config::DictationMode resolve_active_mode(const config::AppConfig& config) {
  for (const auto& mode : config.modes) {
    if (mode.id == config.active_mode_id) return mode;
  }
  if (const config::DictationMode* base = config::find_default_mode(config)) return *base;
  // The built-in list always begins with the mode "default".
  return config::build_default_modes(config::utc_now_rfc3339()).front();
}

}  // namespace dikto::modes
