#pragma once
// The hotkey checks a saved settings record goes through before it is stored,
// in the order the save runs them: the changed hotkeys against the platform's
// rules, then the pairs that may not be the same chord.

#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "hotkey/key_code.hpp"

namespace dikto::hotkey {

// The same chord: equal modifier flags and equal keys (both absent, the same
// named key, or Unknown / Raw with equal codes).
bool hotkeys_equal(const ParsedHotkey& a, const ParsedHotkey& b);

// Validates, in a fixed order, each hotkey of `incoming` that is set, not
// blank and differs (trimmed) from the one `previous` holds; the command-mode
// hotkey only while command mode is enabled. The first refusal of
// validate_hotkey (with `platform`) is returned unchanged.
std::optional<std::string> validate_changed_hotkeys(const config::AppConfig& incoming,
                                                    const config::AppConfig& previous, std::string_view platform);

// The first pair of hotkeys that may not be the same chord but are; a hotkey
// that does not parse takes part in no comparison.
std::optional<std::string> check_hotkey_conflicts(const config::AppConfig& incoming);

}  // namespace dikto::hotkey
