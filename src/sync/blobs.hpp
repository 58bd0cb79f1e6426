#pragma once
// The portable settings, carried as the one item "_settings" of the bucket
// "settings": 33 fields of the settings record. Building a blob resolves some
// values against the mode "default"; applying one takes most fields, some
// only under conditions, never the hotkeys, and merges the voice commands one
// by one. Provider keys and modes never travel in it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace dikto::sync {

// Fields in the order of their keys. "Written always" fields hold a value;
// the others are optional: the hotkeys, `recording_mode`, `command_hotkey`
// and the two former model fields are written as null when unset, the rest
// are left out when unset. `ui_locale` keeps unset (no key) and null apart.
struct SyncSettingsBlob {
  std::string updated_at;  // the revision stamp, compared as text
  std::string active_mode_id;
  std::optional<std::string> default_mode_id;
  std::optional<config::ModeModelRef> voice_model;
  std::optional<config::ModeModelRef> language_model;
  config::FormattingConfig formatting;
  std::optional<config::RecordingMode> recording_mode;
  std::optional<std::string> hotkey;
  std::optional<std::string> toggle_dictation_hotkey;
  std::optional<std::string> language_toggle_hotkey;
  std::optional<std::string> mode_cycle_hotkey;
  std::optional<std::string> voice_edit_hotkey;
  std::uint64_t min_hold_ms = 0;
  std::vector<std::string> languages;
  config::STTConfig stt_config;  // only vad_preset, audio_filter and transcription_timeout travel
  bool command_enabled = false;
  std::optional<std::string> command_hotkey;
  std::optional<std::string> default_llm_provider;
  std::optional<std::string> default_llm_model;
  config::PrivacyConfig privacy;
  bool dictation_enabled = false;
  bool return_to_origin = true;
  bool pause_media_during_dictation = false;
  bool duck_other_audio_during_dictation = false;
  std::optional<std::vector<config::Snippet>> snippets;
  std::optional<std::vector<std::string>> removed_builtin_ids;
  std::optional<std::vector<config::VoiceCommandItem>> commands;
  std::optional<std::vector<std::string>> removed_builtin_command_ids;
  std::optional<config::CommandDeliveryMode> command_default_delivery;
  std::optional<config::VoiceCaptureSearchEngine> voice_capture_search_engine;
  std::optional<bool> voice_capture_press_enter;
  std::optional<config::DecisionFeatures> decision_features;
  config::OptionalUiLocale ui_locale;
  bool operator==(const SyncSettingsBlob&) const = default;
};

// The blob's field table: keys in this order, any order on reading; the
// positional form needs the first 21 elements and at most 33.
const json::RecordDef<SyncSettingsBlob>& sync_settings_blob_def();
using SyncSettingsBlobCodec = json::RecordCodec<SyncSettingsBlob, &sync_settings_blob_def>;

std::string serialize_settings_blob_compact(const SyncSettingsBlob& blob);
Result<SyncSettingsBlob> deserialize_settings_blob_from_text(std::string_view text);

}  // namespace dikto::sync

namespace dikto::sync::blobs {

// The blob of these settings, stamped `updated_at`.
SyncSettingsBlob settings_to_blob(const config::AppConfig& settings, std::string_view updated_at);

// Applies a pulled blob onto the settings (its stamp is the merge's).
void blob_to_settings(const SyncSettingsBlob& blob, config::AppConfig& settings);

}  // namespace dikto::sync::blobs

namespace dikto::json {
extern template struct RecordCodec<sync::SyncSettingsBlob, &sync::sync_settings_blob_def>;
}  // namespace dikto::json
