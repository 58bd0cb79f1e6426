#pragma once
// The nineteen built-in voice commands and their reconciliation with the
// user's `commands` list. Operations that change a settings record expect the
// caller to own it exclusively.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "config/time_text.hpp"

namespace dikto::config {

// The catalog, in its fixed order, with `created_at` and `updated_at` set to
// `timestamp`.
std::vector<VoiceCommandItem> builtin_commands(std::string_view timestamp);

// The built-in commands a user may restore after deleting them, in order.
inline constexpr std::array<std::string_view, 12> kRestorableBuiltinCommandIds{
    "builtin-edit-selection", "builtin-translate-selection", "builtin-summarize", "builtin-ask-dikto",
    "builtin-save-note",      "builtin-copy-clipboard",      "builtin-web-search", "builtin-ask-google",
    "builtin-site-search",    "builtin-open-url",            "builtin-press-enter", "builtin-quick-edits"};

// Of the twelve restorable built-in ids (in their fixed order), those no
// command of the settings has.
std::vector<std::string> missing_builtin_command_ids(const AppConfig& config);

// Removes every command whose id is "builtin-spoken-punctuation", a retired
// built-in; the others keep their order.
void remove_spoken_punctuation_command(std::vector<VoiceCommandItem>& commands);

// Brings `commands` in step with the catalog: re-adds missing built-ins that
// the user did not remove, refreshes the built-ins present without undoing the
// user's choices (name, switches, action, delivery, times), and moves
// "builtin-ask-dikto" to the front.
void ensure_builtin_commands(AppConfig& config, const std::string& now = utc_now_rfc3339());

}  // namespace dikto::config
