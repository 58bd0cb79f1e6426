/*
 * Runs two checks on a settings record before it is stored. validate_changed_hotkeys sends each
 * newly set or edited hotkey through validate_hotkey. check_hotkey_conflicts parses the hotkeys
 * and reports the first pair that resolves to the same chord. Each check stops at its first
 * refusal and returns it, or returns none.
 */
#include "hotkey/settings_checks.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "hotkey/platform_hotkey.hpp"

namespace dikto::hotkey {
namespace {

using OptText = std::optional<std::string>;

// A hotkey that takes part in the conflict checks: set, not blank and parsable.
std::optional<ParsedHotkey> comparable(const OptText& text) {
  // Unset or blank hotkeys, and those parse_hotkey rejects, are left out, so they never conflict
  // with anything.
  if (!text || text::is_blank(*text)) return std::nullopt;
  auto parsed = parse_hotkey(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool same_chord(const std::optional<ParsedHotkey>& a, const std::optional<ParsedHotkey>& b) {
  return a && b && hotkeys_equal(*a, *b);
}

}  // namespace

bool hotkeys_equal(const ParsedHotkey& a, const ParsedHotkey& b) {
  return a.ctrl == b.ctrl && a.alt == b.alt && a.shift == b.shift && a.meta == b.meta && a.key == b.key;
}

std::optional<std::string> validate_changed_hotkeys(const config::AppConfig& incoming,
                                                    const config::AppConfig& previous, std::string_view platform) {
  const std::pair<const OptText*, const OptText*> visits[] = {
      {&incoming.hotkey, &previous.hotkey},
      {&incoming.toggle_dictation_hotkey, &previous.toggle_dictation_hotkey},
      {&incoming.mode_cycle_hotkey, &previous.mode_cycle_hotkey},
      {&incoming.language_toggle_hotkey, &previous.language_toggle_hotkey},
      {&incoming.voice_edit_hotkey, &previous.voice_edit_hotkey},
      {&incoming.ask_dikto_hotkey, &previous.ask_dikto_hotkey},
      {&incoming.command_config.hotkey, &previous.command_config.hotkey},
  };
  for (std::size_t i = 0; i < std::size(visits); ++i) {
    const auto& [now, before] = visits[i];
    // The command-mode entry must stay last in visits: this break skips it, and only it, while
    // command mode is disabled.
    if (i + 1 == std::size(visits) && !incoming.command_config.enabled) break;
    if (!*now) continue;
    const std::string_view trimmed = text::trim(**now);
    if (trimmed.empty()) continue;
    // Because trimmed texts are compared, a saved hotkey that is saved again with extra spaces is
    // not checked again.
    if (*before && text::trim(**before) == trimmed) continue;  // unchanged: never validated again
    if (auto refused = validate_hotkey(trimmed, platform)) return refused;
  }
  return std::nullopt;
}

std::optional<std::string> check_hotkey_conflicts(const config::AppConfig& incoming) {
  const auto hold = comparable(incoming.hotkey);
  const auto toggle = comparable(incoming.toggle_dictation_hotkey);
  // Pairs are checked in a fixed order, so a record with several clashes reports only the first.
  // The mode-cycle and voice-edit hotkeys are compared only with ask_dikto_hotkey.
  if (same_chord(hold, toggle)) return "Toggle dictation hotkey cannot be the same as the hold to dictate hotkey.";

  if (const auto language = comparable(incoming.language_toggle_hotkey)) {
    if (same_chord(language, hold)) return "Language toggle hotkey cannot be the same as the hold dictation hotkey.";
    if (same_chord(language, toggle)) {
      return "Language toggle hotkey cannot be the same as the toggle dictation hotkey.";
    }
  }

  if (const auto ask = comparable(incoming.ask_dikto_hotkey)) {
    const std::pair<std::optional<ParsedHotkey>, std::string_view> others[] = {
        {hold, "hold to dictate"},
        {toggle, "toggle dictation"},
        {comparable(incoming.mode_cycle_hotkey), "cycle modes"},
        {comparable(incoming.voice_edit_hotkey), "voice edit"},
        {comparable(incoming.language_toggle_hotkey), "language toggle"},
    };
    for (const auto& [other, name] : others) {
      if (same_chord(ask, other)) return fmt::format("Ask Dikto hotkey cannot be the same as the {} hotkey.", name);
    }
  }

  // The command hotkey takes part only while command mode is enabled, and it is compared only with
  // the hold and toggle hotkeys.
  if (incoming.command_config.enabled) {
    if (const auto command = comparable(incoming.command_config.hotkey)) {
      if (same_chord(command, hold)) return "Command mode hotkey cannot be the same as the hold dictation hotkey.";
      if (same_chord(command, toggle)) {
        return "Command mode hotkey cannot be the same as the toggle dictation hotkey.";
      }
    }
  }
  return std::nullopt;
}

}  // namespace dikto::hotkey
