#pragma once
// What a command that changes the settings works through (the commit
// sequence of config/settings_change.hpp), taken from the application state:
// its settings store, its pages as the event sink, its tray refresh, the
// build's kind and the system clock.

#include "config/settings_change.hpp"

namespace dikto::state {

struct AppState;

config::SettingsAccess settings_access(AppState& state);

}  // namespace dikto::state
