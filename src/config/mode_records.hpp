#pragma once
// Modes and voice commands: the records of the `modes` and `commands` lists of
// the settings record, with the records and enumerations inside them.
//
// A default-constructed record holds the value the readers give for every
// missing key; the members the readers require (a mode's id, name and times, a
// command's id and name) are empty.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/settings_records.hpp"

namespace dikto::config {

enum class AppContentDepth : std::uint8_t { off, label, focused, extended };
enum class AutoActivateOs : std::uint8_t { any, windows, macos, linux };

// What context a mode reads; every switch off and the depth unset by default.
// An unset depth lets `read_app` decide (extended when on, off when off).
struct ModeContextConfig {
  bool enabled = false;
  bool read_app = false;
  std::optional<AppContentDepth> app_content_depth;
  bool read_clipboard = false;
  bool read_selection = false;
  bool include_system_info = false;
  bool operator==(const ModeContextConfig&) const = default;
};

// A rule that switches to its mode by the foreground application.
// `app_pattern` and `pattern_type` are required.
struct AutoActivateRule {
  std::string app_pattern;
  PatternType pattern_type = PatternType::ProcessName;
  AutoActivateOs os = AutoActivateOs::any;
  bool operator==(const AutoActivateRule&) const = default;
};

// A dictation mode. Empty model references and an empty `languages` list
// inherit the global choices; an empty `accent_color` means the colour derived
// from the id.
struct DictationMode {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> logo_slug;
  std::optional<std::string> logo_domain;
  std::string accent_color;
  std::string ai_instructions;
  ModeModelRef voice_model;
  ModeModelRef language_model;
  std::vector<std::string> languages;
  bool improve_enabled = false;
  ModeContextConfig context;
  std::vector<AutoActivateRule> auto_activate_rules;
  bool is_builtin = false;
  bool is_deletable = true;
  std::string created_at;
  std::string updated_at;
  bool operator==(const DictationMode&) const = default;
};

inline DictationMode clone_dictation_mode(const DictationMode& mode) { return mode; }
inline std::optional<DictationMode> clone_optional_dictation_mode(const std::optional<DictationMode>& mode) {
  return mode;
}

enum class CommandCategory : std::uint8_t { ai_selection, capture, search_web, dictation_keys, custom };
enum class TriggerMatchKind : std::uint8_t { prefix, suffix, exact, inline_, selection_intent };
enum class SelectionRequirement : std::uint8_t { none, optional, required };
enum class CommandDeliveryMode : std::uint8_t {
  inherit_global,
  instant_insert,
  review_window,
  clipboard_only,
  silent,
};

// What context a voice command may read.
struct CommandContextConfig {
  bool include_selection = false;
  bool include_clipboard = false;
  bool include_app = false;
  bool include_url = false;
  bool operator==(const CommandContextConfig&) const = default;
};

// The action of a voice command: one of eight kinds. The variant index is the
// kind's position in the list ai_prompt, note, search, open_url, clipboard,
// key_press, punctuation, webhook.
struct AiPromptAction {
  std::string system_prompt;
  bool operator==(const AiPromptAction&) const = default;
};
struct NoteAction {
  std::optional<std::string> tag;
  bool operator==(const NoteAction&) const = default;
};
struct SearchAction {
  std::optional<std::string> engine;
  std::optional<std::string> url_template;
  bool operator==(const SearchAction&) const = default;
};
struct OpenUrlAction {
  std::optional<std::string> url_template;
  bool operator==(const OpenUrlAction&) const = default;
};
struct ClipboardAction {
  bool operator==(const ClipboardAction&) const = default;
};
struct KeyPressAction {
  std::string key;
  bool operator==(const KeyPressAction&) const = default;
};
struct PunctuationAction {
  bool operator==(const PunctuationAction&) const = default;
};
struct WebhookAction {
  std::string url;
  std::string method;
  StringMap headers;
  bool operator==(const WebhookAction&) const = default;
};

// Default: ai_prompt with an empty system prompt.
using CommandActionSpec = std::variant<AiPromptAction, NoteAction, SearchAction, OpenUrlAction,
                                       ClipboardAction, KeyPressAction, PunctuationAction, WebhookAction>;

// A voice command. Built-in commands have ids beginning "builtin-", user
// commands "cmd-". `delivery` inherit_global takes the settings'
// `command_default_delivery`.
struct VoiceCommandItem {
  std::string id;
  std::string name;
  std::string description;
  std::string icon;
  CommandCategory category = CommandCategory::custom;
  bool is_builtin = false;
  bool enabled = true;
  std::vector<std::string> triggers;
  TriggerMatchKind trigger_match = TriggerMatchKind::prefix;
  SelectionRequirement selection_requirement = SelectionRequirement::none;
  CommandContextConfig context;
  CommandActionSpec action;
  CommandDeliveryMode delivery = CommandDeliveryMode::instant_insert;
  std::string created_at;
  std::string updated_at;
  bool operator==(const VoiceCommandItem&) const = default;
};

}  // namespace dikto::config
