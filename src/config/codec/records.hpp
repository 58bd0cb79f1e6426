#pragma once
// JSON forms of the records nested in the settings record: the speech,
// formatting, privacy, notification and logging sections, the small records,
// modes and voice commands. Each record is declared once, as a field table
// (core/json/record.hpp); its codec gives every reader (JSON text, parsed
// object, parsed array) and both writers (indented, compact).

#include <cmath>
#include <string>
#include <string_view>

#include "config/mode_records.hpp"
#include "config/settings_records.hpp"
#include "core/json/record.hpp"

namespace dikto::config {

// Field rule "absent: what a default-constructed record holds" (the records
// are declared so that this is the absent-key value of every field).
template <class Rec>
void keep_default(Rec& /*already holds it*/) {}

// 32- and 64-bit float fields that no reader accepts as null: a value that is
// not finite is written as the field's default, never as null, so that a saved
// file always reads back.
template <float Fallback>
struct FiniteF32Codec : json::F32Codec {
  static void write(json::Writer& w, float value) { w.f32(std::isfinite(value) ? value : Fallback); }
};
template <double Fallback>
struct FiniteF64Codec : json::F64Codec {
  static void write(json::Writer& w, double value) { w.f64(std::isfinite(value) ? value : Fallback); }
};

// `action` of a sensitive-application pattern: any JSON string reads as
// ForceLocal; written as "ForceLocal".
struct SensitiveAppActionCodec {
  using type = SensitiveAppAction;
  static Result<type> read_text(json::TextReader& r);
  static Result<type> read_value(const json::Value& v, json::ValueContext ctx);
  static void write(json::Writer& w, type value);
};

// The voice-command action: one object whose member "kind" holds the tag (at
// any place among the members) and whose other members are the kind's
// fields; or an array whose first element is the tag and whose further
// elements fill the kind's fields in order. Written with "kind" first.
struct CommandActionSpecCodec {
  using type = CommandActionSpec;
  static Result<type> read_text(json::TextReader& r);
  static Result<type> read_value(const json::Value& v, json::ValueContext ctx);
  static void write(json::Writer& w, const type& value);
};

// The tag strings of the eight kinds, in variant order.
std::string_view command_action_kind(const CommandActionSpec& action);

// --- field tables and codecs --------------------------------------------------

const json::RecordDef<AudioFilterConfig>& audio_filter_config_def();
const json::RecordDef<TranscriptionTimeoutConfig>& transcription_timeout_config_def();
const json::RecordDef<STTConfig>& stt_config_def();
const json::RecordDef<FormattingRule>& formatting_rule_def();
const json::RecordDef<AppInjectionRule>& app_injection_rule_def();
const json::RecordDef<FormattingConfig>& formatting_config_def();
const json::RecordDef<SensitiveAppPattern>& sensitive_app_pattern_def();
const json::RecordDef<PrivacyConfig>& privacy_config_def();
const json::RecordDef<NotificationConfig>& notification_config_def();
const json::RecordDef<LoggingConfig>& logging_config_def();
const json::RecordDef<Snippet>& snippet_def();
const json::RecordDef<CustomOpenAiEndpoint>& custom_openai_endpoint_def();
const json::RecordDef<CommandConfig>& command_config_def();
const json::RecordDef<DecisionFeatures>& decision_features_def();
const json::RecordDef<ModeModelRef>& mode_model_ref_def();
const json::RecordDef<ModeContextConfig>& mode_context_config_def();
const json::RecordDef<AutoActivateRule>& auto_activate_rule_def();
const json::RecordDef<DictationMode>& dictation_mode_def();
const json::RecordDef<CommandContextConfig>& command_context_config_def();
const json::RecordDef<VoiceCommandItem>& voice_command_item_def();

using AudioFilterConfigCodec = json::RecordCodec<AudioFilterConfig, &audio_filter_config_def>;
using TranscriptionTimeoutConfigCodec =
    json::RecordCodec<TranscriptionTimeoutConfig, &transcription_timeout_config_def>;
using STTConfigCodec = json::RecordCodec<STTConfig, &stt_config_def>;
using FormattingRuleCodec = json::RecordCodec<FormattingRule, &formatting_rule_def>;
using AppInjectionRuleCodec = json::RecordCodec<AppInjectionRule, &app_injection_rule_def>;
using FormattingConfigCodec = json::RecordCodec<FormattingConfig, &formatting_config_def>;
using SensitiveAppPatternCodec = json::RecordCodec<SensitiveAppPattern, &sensitive_app_pattern_def>;
using PrivacyConfigCodec = json::RecordCodec<PrivacyConfig, &privacy_config_def>;
using NotificationConfigCodec = json::RecordCodec<NotificationConfig, &notification_config_def>;
using LoggingConfigCodec = json::RecordCodec<LoggingConfig, &logging_config_def>;
using SnippetCodec = json::RecordCodec<Snippet, &snippet_def>;
using CustomOpenAiEndpointCodec = json::RecordCodec<CustomOpenAiEndpoint, &custom_openai_endpoint_def>;
using CommandConfigCodec = json::RecordCodec<CommandConfig, &command_config_def>;
using DecisionFeaturesCodec = json::RecordCodec<DecisionFeatures, &decision_features_def>;
using ModeModelRefCodec = json::RecordCodec<ModeModelRef, &mode_model_ref_def>;
using ModeContextConfigCodec = json::RecordCodec<ModeContextConfig, &mode_context_config_def>;
using AutoActivateRuleCodec = json::RecordCodec<AutoActivateRule, &auto_activate_rule_def>;
using DictationModeCodec = json::RecordCodec<DictationMode, &dictation_mode_def>;
using CommandContextConfigCodec = json::RecordCodec<CommandContextConfig, &command_context_config_def>;
using VoiceCommandItemCodec = json::RecordCodec<VoiceCommandItem, &voice_command_item_def>;


// --- named readers and writers used by other subsystems -----------------------

// One mode or voice command from JSON text at the reader's position (a
// synchronised item is read whole with json::read_whole_text<Codec>).
Result<DictationMode> deserialize_dictation_mode_from_text(json::TextReader& r);
Result<VoiceCommandItem> deserialize_voice_command_item_from_text(json::TextReader& r);

void serialize_dictation_mode_pretty(const DictationMode& mode, std::string& out);
void serialize_dictation_mode_compact(const DictationMode& mode, std::string& out);
void serialize_voice_command_item_pretty(const VoiceCommandItem& item, std::string& out);
void serialize_voice_command_item_compact(const VoiceCommandItem& item, std::string& out);

}  // namespace dikto::config

namespace dikto::json {

// Compiled once, in the file that holds the field table.
extern template struct RecordCodec<config::AudioFilterConfig, &config::audio_filter_config_def>;
extern template struct RecordCodec<config::TranscriptionTimeoutConfig, &config::transcription_timeout_config_def>;
extern template struct RecordCodec<config::STTConfig, &config::stt_config_def>;
extern template struct RecordCodec<config::FormattingRule, &config::formatting_rule_def>;
extern template struct RecordCodec<config::AppInjectionRule, &config::app_injection_rule_def>;
extern template struct RecordCodec<config::FormattingConfig, &config::formatting_config_def>;
extern template struct RecordCodec<config::SensitiveAppPattern, &config::sensitive_app_pattern_def>;
extern template struct RecordCodec<config::PrivacyConfig, &config::privacy_config_def>;
extern template struct RecordCodec<config::NotificationConfig, &config::notification_config_def>;
extern template struct RecordCodec<config::LoggingConfig, &config::logging_config_def>;
extern template struct RecordCodec<config::Snippet, &config::snippet_def>;
extern template struct RecordCodec<config::CustomOpenAiEndpoint, &config::custom_openai_endpoint_def>;
extern template struct RecordCodec<config::CommandConfig, &config::command_config_def>;
extern template struct RecordCodec<config::DecisionFeatures, &config::decision_features_def>;
extern template struct RecordCodec<config::ModeModelRef, &config::mode_model_ref_def>;
extern template struct RecordCodec<config::ModeContextConfig, &config::mode_context_config_def>;
extern template struct RecordCodec<config::AutoActivateRule, &config::auto_activate_rule_def>;
extern template struct RecordCodec<config::DictationMode, &config::dictation_mode_def>;
extern template struct RecordCodec<config::CommandContextConfig, &config::command_context_config_def>;
extern template struct RecordCodec<config::VoiceCommandItem, &config::voice_command_item_def>;

}  // namespace dikto::json
