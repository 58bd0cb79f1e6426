#pragma once
// Checks a hotkey typed in the settings screen against the rules that keep out
// chords which cannot work as a global dictation shortcut. Independent of the
// hotkey parser: its own splitting and key-name aliases, never fails on a name.

#include <optional>
#include <string>
#include <string_view>

namespace dikto::hotkey {

// None when the hotkey may be saved, else one user-facing sentence. The platform
// name selects the rules: "windows", "darwin"/"macos", anything else Linux.
std::optional<std::string> validate_hotkey(std::string_view hotkey, std::string_view platform);

// Canonical name of a lower-cased key token ("return" -> "enter", "pgup" -> "pageup").
std::string canonical_key_name(std::string_view token);

// Reserved shortcuts by canonical chord ("shift+meta+s"): the name shown to the user.
std::optional<std::string_view> windows_reserved_shortcut(std::string_view chord);
std::optional<std::string_view> macos_reserved_shortcut(std::string_view chord);
std::optional<std::string_view> linux_reserved_shortcut(std::string_view chord);

}  // namespace dikto::hotkey
