/*
 * Builds the settings access from the application state's store, app, tray refresh and prerelease
 * flag.
 */
#include "state/settings_access.hpp"

#include "state/app_state.hpp"
#include "state/tray.hpp"

namespace dikto::state {

config::SettingsAccess settings_access(AppState& state) {
  return {*state.config, *state.app, settings_tray_refresh(state), state.prerelease};
}

}  // namespace dikto::state
