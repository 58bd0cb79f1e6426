#pragma once
// The settings record AppConfig, persisted as config.json.
//
// Two sets of defaults:
//  - AppConfig{} holds, for every member the readers may find missing, the
//    value they give for the missing key (the six members they require,
//    `stt_config`, `formatting`, `privacy`, `snippets`, `auto_start` and
//    `start_in_focus`, hold the value of a new record). It differs from a new
//    record in the eight prompt-migration flags (false), the two workspace
//    switches (true) and the `modes` and `commands` lists (empty).
//  - default_app_config() builds a new record, with the built-in modes and
//    voice commands stamped with the current time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.hpp"
#include "config/mode_records.hpp"
#include "config/settings_records.hpp"

namespace dikto::config {

// Current layout version of the settings record.
inline constexpr std::uint32_t CURRENT_CONFIG_VERSION = 29;

// The maker's service base URL: scheme and host, no path, no trailing slash.
inline constexpr std::string_view DEFAULT_RECIPE_LIBRARY_URL = "https://cloud.dikto.io";

// `ui_locale` has three states: unset (std::nullopt; the key is left out when
// written), cleared (an engaged outer optional holding std::nullopt; written as
// null) and a locale code.
using OptionalUiLocale = std::optional<std::optional<std::string>>;

// Absent-key values the settings readers take for single members.
std::string default_mode_id();                          // "default"
std::optional<std::string> default_mode_cycle_hotkey();  // "Ctrl+Shift+M", present
std::string default_recipe_library_url();                // DEFAULT_RECIPE_LIBRARY_URL
std::vector<std::string> default_languages();            // {"en"}
ModeModelRef default_voice_model();                      // provider "groq", empty model id

struct AppConfig {
  std::uint32_t config_version = CURRENT_CONFIG_VERSION;
  // Null in input clears the hotkey (and is written back as null); a missing
  // key gives the default chord.
  std::optional<std::string> hotkey = "Ctrl+Win";
  std::optional<std::string> toggle_dictation_hotkey;
  std::optional<RecordingMode> recording_mode;  // former; never written
  std::optional<std::string> audio_device;
  STTConfig stt_config;
  FormattingConfig formatting = default_formatting_config();
  PrivacyConfig privacy;
  NotificationConfig notifications;
  LoggingConfig logging;
  std::vector<Snippet> snippets;
  bool auto_start = true;
  ModeModelRef voice_model = default_voice_model();
  ModeModelRef language_model;
  std::vector<std::string> languages = default_languages();
  std::optional<std::string> language;            // former; never written
  std::optional<std::string> secondary_language;  // former; never written
  std::optional<std::string> language_toggle_hotkey;
  bool start_in_focus = true;
  std::optional<double> window_width;
  std::optional<double> window_height;
  std::uint64_t min_hold_ms = 300;
  bool onboarding_complete = false;
  WaveformStyle waveform_style = WaveformStyle::Ramp;
  OverlayPosition overlay_position = OverlayPosition::BottomCenter;
  std::int32_t overlay_offset_x = 0;
  std::int32_t overlay_offset_y = 0;
  double pill_scale = 1.0;
  ExpandDirection overlay_expand_direction = ExpandDirection::Up;
  OverlayActivePreference overlay_active_preference = OverlayActivePreference::Mini;
  bool overlay_always_visible = false;
  OverlayIdleBehavior overlay_idle_behavior = OverlayIdleBehavior::Visible;
  bool dictation_enabled = true;
  std::optional<std::string> user_email;
  bool marketing_opt_in = false;
  bool notifications_opt_in = false;
  std::optional<std::string> onboarding_os_name;
  std::optional<std::string> onboarding_os_version;
  CommandConfig command_config;
  StringMap provider_keys;
  std::optional<std::string> default_llm_provider;               // former; never written
  std::optional<std::string> default_llm_model;                  // former; never written
  std::optional<CustomOpenAiEndpoint> custom_openai_endpoint;    // former; never written
  UpdateChannel update_channel = UpdateChannel::stable;
  bool update_channel_locked = false;
  std::uint64_t last_update_check_ms = 0;
  std::optional<std::string> pending_update_version;
  bool sidebar_collapsed = false;
  bool prompts_v2_migrated = false;
  bool coding_doc_prompts_transcribe_migrated = false;
  bool prompts_v3_migrated = false;
  bool prompts_v4_migrated = false;
  bool prompts_v5_migrated = false;
  bool prompts_v6_migrated = false;
  bool prompts_v7_migrated = false;
  bool prompts_v8_migrated = false;
  std::vector<std::string> removed_builtin_ids;
  ThemePreference theme_preference = ThemePreference::Auto;
  OptionalUiLocale ui_locale;
  std::vector<DictationMode> modes;
  std::string active_mode_id = config::default_mode_id();
  std::string default_mode_id = config::default_mode_id();
  // Null in input clears the hotkey; a missing key gives the default chord.
  std::optional<std::string> mode_cycle_hotkey = default_mode_cycle_hotkey();
  std::optional<std::string> voice_edit_hotkey;
  std::optional<std::string> ask_dikto_hotkey;
  bool return_to_origin = true;
  bool pause_media_during_dictation = false;
  bool duck_other_audio_during_dictation = false;
  bool voice_capture_press_enter = false;
  VoiceCaptureSearchEngine voice_capture_search_engine = VoiceCaptureSearchEngine::duckduckgo;
  std::vector<VoiceCommandItem> commands;
  std::vector<std::string> removed_builtin_command_ids;
  std::vector<std::string> sync_pending_command_deletes;
  CommandDeliveryMode command_default_delivery = CommandDeliveryMode::instant_insert;
  DecisionFeatures decision_features;
  std::string recipe_library_url = default_recipe_library_url();
  // Not settings: never read from input, set on the copies sent to the front
  // end by a pre-release build, written only when true.
  bool beta_build = false;
  bool telemetry_forced = false;
  bool sync_enabled = false;
  bool sync_preference_set = false;
  std::optional<std::string> sync_last_at;
  std::optional<std::string> sync_device_id;
  bool sync_config_dirty = false;
  std::optional<std::string> sync_settings_rev;
  std::optional<std::string> sync_last_merged_settings_at;
  std::optional<std::string> sync_last_merged_keys_at;
  std::optional<std::string> sync_encryption_secret;
  std::optional<std::string> sync_restore_decision;
  std::vector<std::string> sync_restore_buckets;
  std::vector<std::string> sync_pending_mode_deletes;
  bool workspace_tasks_visible = true;
  bool workspace_reminders_nav_visible = true;
  bool sync_paused = false;
  std::optional<std::string> workspace_last_export_at;
  std::optional<std::string> account_email;
  std::optional<std::string> device_token;

  bool operator==(const AppConfig&) const = default;
};

// A new settings record. The built-in modes are stamped with `modes_time`, the
// built-in voice commands with `commands_time` (RFC 3339 texts).
AppConfig default_app_config(std::string_view modes_time, std::string_view commands_time);
// The same, reading the clock once for the modes and once for the commands.
AppConfig default_app_config();

// Deep copy; the settings store hands one to every reader.
inline AppConfig clone_app_config(const AppConfig& config) { return config; }

// Trims white space, lower-cases ASCII letters and returns the code when it is
// exactly "en", "fr", "ar" or "es"; anything else gives no code.
std::optional<std::string> normalize_ui_locale(std::string_view text);

// Unset stays unset, cleared stays cleared, a text becomes its code or unset.
OptionalUiLocale normalize_optional_ui_locale(const OptionalUiLocale& locale);

}  // namespace dikto::config
