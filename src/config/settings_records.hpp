#pragma once
// The sections of the settings record and the enumerations they use.
//
// Defaults. A default-constructed record holds, for every member a reader may
// find missing inside an object, the value the settings readers give for that
// missing key; a member the readers require holds the value of a newly created
// settings record. The records of a newly created settings record are returned
// by the default_* functions below where they differ from a default-constructed
// one. Enumerations list their variants in declaration order (the index of
// each is its position); their JSON names are the variant names.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.hpp"

namespace dikto::config {

// Map of text to text (provider keys, former per-provider keys and models,
// webhook headers).
using StringMap = std::map<std::string, std::string>;

enum class STTMode : std::uint8_t { Cloud, Local, Hybrid, Auto };
enum class VADPreset : std::uint8_t { Fast, Balanced, Accurate };
enum class AudioFilterPreset : std::uint8_t { Off, Light, Moderate, Custom };
enum class InjectionMethod : std::uint8_t { Keystrokes, Clipboard, AccessibilityAPI, Auto };
// Shared by the sensitive-application patterns and the mode auto-activation rules.
enum class PatternType : std::uint8_t { ProcessName, WindowTitle, BundleId, BrowserUrl };
enum class SensitiveAppAction : std::uint8_t { ForceLocal };
enum class RecordingFormat : std::uint8_t { opus, flac };
enum class LogLevel : std::uint8_t { Off, Error, Warn, Info, Debug };

// Microphone filter. Inside an object only `preset` may be missing (it then
// reads as Off); a missing `audio_filter` object gives default_audio_filter_config().
struct AudioFilterConfig {
  bool enabled = true;
  AudioFilterPreset preset = AudioFilterPreset::Off;
  float highpass_cutoff_hz = 80.0F;
  float noise_gate_threshold_db = -45.0F;
  float compressor_ratio = 3.0F;
  float compressor_threshold_db = -18.0F;
  float normalize_target_db = -6.0F;
  bool operator==(const AudioFilterConfig&) const = default;
};

// The default filter: enabled, preset Light, 80 Hz, -45 dB, 3:1, -18 dB, -6 dB.
AudioFilterConfig default_audio_filter_config();

// Transcription time-out bounds, whole seconds; every field has its default.
struct TranscriptionTimeoutConfig {
  std::uint64_t timeout_min_seconds_cloud = 12;
  std::uint64_t timeout_min_seconds_local = 30;
  std::uint64_t timeout_max_seconds = 120;
  double timeout_multiplier = 2.0;
  std::uint64_t timeout_buffer_seconds = 10;
  bool operator==(const TranscriptionTimeoutConfig&) const = default;
};

// Speech section (`stt_config`). Only the last three fields are ever written;
// the first six are former provider fields, read for compatibility and set on
// the effective copies built for a dictation. `vad_preset` is required.
struct STTConfig {
  STTMode mode = STTMode::Cloud;
  std::string provider = "groq";
  StringMap api_keys;
  std::optional<std::string> api_key;
  std::optional<std::string> local_model;
  std::optional<std::string> cloud_transcription_model;
  VADPreset vad_preset = VADPreset::Balanced;
  AudioFilterConfig audio_filter = default_audio_filter_config();
  TranscriptionTimeoutConfig transcription_timeout;
  bool operator==(const STTConfig&) const = default;
};

// One replacement rule; `pattern`, `replacement` and `enabled` are required.
struct FormattingRule {
  std::string pattern;
  std::string replacement;
  bool enabled = true;
  bool is_regex = true;
  bool operator==(const FormattingRule&) const = default;
};

// Delivery settings for one application; `process_name` and `method` are required.
struct AppInjectionRule {
  std::string process_name;
  std::optional<std::string> display_name;
  InjectionMethod method = InjectionMethod::Auto;
  std::optional<std::uint64_t> keystroke_delay_ms;
  std::optional<std::uint64_t> clipboard_threshold;
  bool operator==(const AppInjectionRule&) const = default;
};

// Text processing and delivery section (`formatting`). Required inside an
// object: voice_commands, custom_rules, injection_method, keystroke_delay_ms,
// clipboard_threshold. `filler_word_removal` and `auto_punctuation` are never
// written.
struct FormattingConfig {
  bool voice_commands = true;
  bool filler_word_removal = false;
  bool auto_punctuation = false;
  std::vector<FormattingRule> custom_rules;
  InjectionMethod injection_method = InjectionMethod::Auto;
  std::uint64_t keystroke_delay_ms = 10;
  std::uint64_t clipboard_threshold = 50;
  std::uint32_t retry_attempts = 3;
  std::uint64_t retry_delay_ms = 100;
  std::vector<std::string> force_clipboard_apps;
  std::vector<AppInjectionRule> app_injection_rules;
  bool operator==(const FormattingConfig&) const = default;
};

// The formatting section of a new settings record: as a default-constructed
// one, but with auto punctuation on and one rule giving notepad.exe clipboard
// delivery.
FormattingConfig default_formatting_config();

// A sensitive-application pattern; every field is required.
struct SensitiveAppPattern {
  std::string pattern;
  PatternType pattern_type = PatternType::ProcessName;
  SensitiveAppAction action = SensitiveAppAction::ForceLocal;
  bool operator==(const SensitiveAppPattern&) const = default;
};

// The pattern of a new settings record: the password managers, by process name.
SensitiveAppPattern default_sensitive_app_pattern();

// Privacy section (`privacy`). The first four fields are required inside an
// object; a default-constructed record is the one of a new settings record.
struct PrivacyConfig {
  std::uint32_t history_retention_days = 30;
  bool telemetry_enabled = false;
  bool sensitive_app_detection = true;
  std::vector<SensitiveAppPattern> sensitive_app_patterns{default_sensitive_app_pattern()};
  bool keep_recordings = true;
  std::uint32_t recording_retention_days = 7;
  RecordingFormat recording_format = RecordingFormat::opus;
  bool operator==(const PrivacyConfig&) const = default;
};

// Notification switches (`notifications`); each field has its own default.
struct NotificationConfig {
  bool show_completion = false;
  bool show_errors = true;
  bool show_updates = true;
  bool sound_enabled = false;
  bool operator==(const NotificationConfig&) const = default;
};

// Log settings (`logging`). Inside an object `enabled`, `level` and
// `max_records` are required; a missing object gives this default record.
struct LoggingConfig {
  bool enabled = false;
  LogLevel level = LogLevel::Info;
  std::uint32_t max_records = 2000;
  bool capture_llm_polish = false;
  bool operator==(const LoggingConfig&) const = default;
};

// Command assistant settings (`command_config`). `enabled` is required inside
// an object; only `enabled` and `hotkey` are written, the rest are former
// command-model fields that loading and saving fold into `provider_keys`.
struct CommandConfig {
  bool enabled = false;
  std::optional<std::string> hotkey;
  std::optional<std::string> provider;
  StringMap api_keys;
  StringMap models;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  bool operator==(const CommandConfig&) const = default;
};

// Switches of the structured decisions (`decision_features`), all false by default.
struct DecisionFeatures {
  bool sense_enabled = false;
  bool intent = false;
  bool passthrough = false;
  bool fidelity = false;
  bool smart_auto_switch = false;
  bool operator==(const DecisionFeatures&) const = default;
};

// A reference to a provider's model. Empty parts when missing.
struct ModeModelRef {
  std::string provider;
  std::string model_id;
  bool operator==(const ModeModelRef&) const = default;
};

// True when the reference inherits the global choice: its provider, with
// Unicode white space removed at both ends, is empty or "inherit" in any
// ASCII letter case. `model_id` is not looked at.
bool is_inherit_model_ref(const ModeModelRef& ref);

// Former custom endpoint (`custom_openai_endpoint`): read, never written.
// `base_url` and `api_key` are required.
struct CustomOpenAiEndpoint {
  std::string base_url;
  std::string api_key;
  std::string model_id;
  bool operator==(const CustomOpenAiEndpoint&) const = default;
};

// Former text expansion; both fields are required.
struct Snippet {
  std::string trigger;
  std::string expansion;
  bool operator==(const Snippet&) const = default;
};

// Deep copy of the speech section.
inline STTConfig clone_stt_config(const STTConfig& stt) { return stt; }

}  // namespace dikto::config
