// Field tables of the settings sections and the small settings records.

#include "config/codec/enums.hpp"
#include "config/codec/plain_codecs.hpp"
#include "config/codec/records.hpp"

namespace dikto::config {

using json::field;
using namespace plain;

// Only the token's type is checked: the string's content is discarded, so any JSON string, empty
// or unknown, yields ForceLocal, while a non-string returns the reader's error unchanged.
Result<SensitiveAppAction> SensitiveAppActionCodec::read_text(json::TextReader& r) {
  auto text = r.read_str();
  if (!text) return std::unexpected(std::move(text.error()));
  return SensitiveAppAction::ForceLocal;
}

// Works like read_text but on a parsed value; ctx is handed to value_str so that its error for a
// non-string value can use it.
Result<SensitiveAppAction> SensitiveAppActionCodec::read_value(const json::Value& v, json::ValueContext ctx) {
  auto text = json::value_str(v, ctx);
  if (!text) return std::unexpected(std::move(text.error()));
  return SensitiveAppAction::ForceLocal;
}

// The value is ignored, so every SensitiveAppAction is written as the same string.
void SensitiveAppActionCodec::write(json::Writer& w, SensitiveAppAction /*only one*/) { w.string("ForceLocal"); }

// The five float fields are written through FiniteF32Codec, each with its own fallback: a NaN
// highpass_cutoff_hz is saved as 80 and an infinite compressor_ratio as 3. Only preset carries the
// keep_default rule.
const json::RecordDef<AudioFilterConfig>& audio_filter_config_def() {
  using R = AudioFilterConfig;
  // A function-local static is built once, on the first call, and the returned reference stays
  // valid for the rest of the program. The same pattern is used by every table in this file.
  static const json::RecordDef<R> def{"AudioFilterConfig", {
      field<&R::enabled, Bool>("enabled"),
      field<&R::preset, AudioFilterPresetCodec>("preset").or_default(&keep_default<R>),
      field<&R::highpass_cutoff_hz, FiniteF32Codec<80.0F>>("highpass_cutoff_hz"),
      field<&R::noise_gate_threshold_db, FiniteF32Codec<-45.0F>>("noise_gate_threshold_db"),
      field<&R::compressor_ratio, FiniteF32Codec<3.0F>>("compressor_ratio"),
      field<&R::compressor_threshold_db, FiniteF32Codec<-18.0F>>("compressor_threshold_db"),
      field<&R::normalize_target_db, FiniteF32Codec<-6.0F>>("normalize_target_db"),
  }};
  return def;
}

// Every field carries keep_default, so an empty object reads as a default-constructed
// TranscriptionTimeoutConfig. A non-finite timeout_multiplier is written as 2.0.
const json::RecordDef<TranscriptionTimeoutConfig>& transcription_timeout_config_def() {
  using R = TranscriptionTimeoutConfig;
  // This is a pointer to the do-nothing keep_default instantiation for this record, shared by all
  // of its field rules.
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"TranscriptionTimeoutConfig", {
      field<&R::timeout_min_seconds_cloud, U64>("timeout_min_seconds_cloud").or_default(keep),
      field<&R::timeout_min_seconds_local, U64>("timeout_min_seconds_local").or_default(keep),
      field<&R::timeout_max_seconds, U64>("timeout_max_seconds").or_default(keep),
      field<&R::timeout_multiplier, FiniteF64Codec<2.0>>("timeout_multiplier").or_default(keep),
      field<&R::timeout_buffer_seconds, U64>("timeout_buffer_seconds").or_default(keep),
  }};
  return def;
}

// The first six fields are read and kept but marked never_written, so what this table writes holds
// only vad_preset, audio_filter and transcription_timeout. The two nested records are read and
// written by the record codecs of the tables above.
const json::RecordDef<STTConfig>& stt_config_def() {
  using R = STTConfig;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"STTConfig", {
      field<&R::mode, STTModeCodec>("mode").or_default(keep).never_written(),
      field<&R::provider, Str>("provider").or_default(keep).never_written(),
      field<&R::api_keys, StrMap>("api_keys").or_default(keep).never_written(),
      field<&R::api_key, OptStr>("api_key").or_default(keep).never_written(),
      field<&R::local_model, OptStr>("local_model").or_default(keep).never_written(),
      field<&R::cloud_transcription_model, OptStr>("cloud_transcription_model").or_default(keep).never_written(),
      field<&R::vad_preset, VADPresetCodec>("vad_preset"),
      field<&R::audio_filter, AudioFilterConfigCodec>("audio_filter").or_default(keep),
      field<&R::transcription_timeout, TranscriptionTimeoutConfigCodec>("transcription_timeout").or_default(keep),
  }};
  return def;
}

// Of the four fields, only is_regex carries keep_default.
const json::RecordDef<FormattingRule>& formatting_rule_def() {
  using R = FormattingRule;
  static const json::RecordDef<R> def{"FormattingRule", {
      field<&R::pattern, Str>("pattern"),
      field<&R::replacement, Str>("replacement"),
      field<&R::enabled, Bool>("enabled"),
      field<&R::is_regex, Bool>("is_regex").or_default(&keep_default<R>),
  }};
  return def;
}

// process_name and method have no keep_default rule. The three optional overrides carry
// keep_default and omit_if_empty. clipboard_threshold wraps UsizeCodec in OptionalCodec, and
// keystroke_delay_ms wraps U64.
const json::RecordDef<AppInjectionRule>& app_injection_rule_def() {
  using R = AppInjectionRule;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"AppInjectionRule", {
      field<&R::process_name, Str>("process_name"),
      field<&R::display_name, OptStr>("display_name").or_default(keep).omit_if_empty(),
      field<&R::method, InjectionMethodCodec>("method"),
      field<&R::keystroke_delay_ms, json::OptionalCodec<U64>>("keystroke_delay_ms").or_default(keep).omit_if_empty(),
      field<&R::clipboard_threshold, json::OptionalCodec<json::UsizeCodec>>("clipboard_threshold")
          .or_default(keep)
          .omit_if_empty(),
  }};
  return def;
}

// filler_word_removal and auto_punctuation are read but never written. The two rule lists are read
// element by element with the FormattingRule and AppInjectionRule codecs defined above.
// force_clipboard_apps carries omit_if_empty as well as keep_default.
const json::RecordDef<FormattingConfig>& formatting_config_def() {
  using R = FormattingConfig;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"FormattingConfig", {
      field<&R::voice_commands, Bool>("voice_commands"),
      field<&R::filler_word_removal, Bool>("filler_word_removal").or_default(keep).never_written(),
      field<&R::auto_punctuation, Bool>("auto_punctuation").or_default(keep).never_written(),
      field<&R::custom_rules, json::ListCodec<FormattingRuleCodec>>("custom_rules"),
      field<&R::injection_method, InjectionMethodCodec>("injection_method"),
      field<&R::keystroke_delay_ms, U64>("keystroke_delay_ms"),
      field<&R::clipboard_threshold, json::UsizeCodec>("clipboard_threshold"),
      field<&R::retry_attempts, U32>("retry_attempts").or_default(keep),
      field<&R::retry_delay_ms, U64>("retry_delay_ms").or_default(keep),
      field<&R::force_clipboard_apps, Strings>("force_clipboard_apps").or_default(keep).omit_if_empty(),
      field<&R::app_injection_rules, json::ListCodec<AppInjectionRuleCodec>>("app_injection_rules").or_default(keep),
  }};
  return def;
}

// Because action goes through SensitiveAppActionCodec, any string in "action" reads as ForceLocal,
// and it is written back as "ForceLocal".
const json::RecordDef<SensitiveAppPattern>& sensitive_app_pattern_def() {
  using R = SensitiveAppPattern;
  static const json::RecordDef<R> def{"SensitiveAppPattern", {
      field<&R::pattern, Str>("pattern"),
      field<&R::pattern_type, PatternTypeCodec>("pattern_type"),
      field<&R::action, SensitiveAppActionCodec>("action"),
  }};
  return def;
}

// The four older fields have no keep_default rule. The three recording fields carry it, so they
// take their default-constructed values when absent.
const json::RecordDef<PrivacyConfig>& privacy_config_def() {
  using R = PrivacyConfig;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"PrivacyConfig", {
      field<&R::history_retention_days, U32>("history_retention_days"),
      field<&R::telemetry_enabled, Bool>("telemetry_enabled"),
      field<&R::sensitive_app_detection, Bool>("sensitive_app_detection"),
      field<&R::sensitive_app_patterns, json::ListCodec<SensitiveAppPatternCodec>>("sensitive_app_patterns"),
      field<&R::keep_recordings, Bool>("keep_recordings").or_default(keep),
      field<&R::recording_retention_days, U32>("recording_retention_days").or_default(keep),
      field<&R::recording_format, RecordingFormatCodec>("recording_format").or_default(keep),
  }};
  return def;
}

// Every field carries keep_default, so an empty object reads as a default-constructed
// NotificationConfig.
const json::RecordDef<NotificationConfig>& notification_config_def() {
  using R = NotificationConfig;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"NotificationConfig", {
      field<&R::show_completion, Bool>("show_completion").or_default(keep),
      field<&R::show_errors, Bool>("show_errors").or_default(keep),
      field<&R::show_updates, Bool>("show_updates").or_default(keep),
      field<&R::sound_enabled, Bool>("sound_enabled").or_default(keep),
  }};
  return def;
}

// Only capture_llm_polish carries keep_default.
const json::RecordDef<LoggingConfig>& logging_config_def() {
  using R = LoggingConfig;
  static const json::RecordDef<R> def{"LoggingConfig", {
      field<&R::enabled, Bool>("enabled"),
      field<&R::level, LogLevelCodec>("level"),
      field<&R::max_records, U32>("max_records"),
      field<&R::capture_llm_polish, Bool>("capture_llm_polish").or_default(&keep_default<R>),
  }};
  return def;
}

// Neither field carries a keep_default rule.
const json::RecordDef<Snippet>& snippet_def() {
  using R = Snippet;
  static const json::RecordDef<R> def{"Snippet", {
      field<&R::trigger, Str>("trigger"),
      field<&R::expansion, Str>("expansion"),
  }};
  return def;
}

// Read and kept, never written (the settings record never writes its member).
const json::RecordDef<CustomOpenAiEndpoint>& custom_openai_endpoint_def() {
  using R = CustomOpenAiEndpoint;
  // base_url and api_key have no keep_default rule, while model_id does. All three are marked
  // never_written.
  static const json::RecordDef<R> def{"CustomOpenAiEndpoint", {
      field<&R::base_url, Str>("base_url").never_written(),
      field<&R::api_key, Str>("api_key").never_written(),
      field<&R::model_id, Str>("model_id").or_default(&keep_default<R>).never_written(),
  }};
  return def;
}

// Only enabled and hotkey are written. The five provider and key fields are read and kept but
// carry never_written.
const json::RecordDef<CommandConfig>& command_config_def() {
  using R = CommandConfig;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"CommandConfig", {
      field<&R::enabled, Bool>("enabled"),
      // None when the key is absent; the positional form must carry it.
      field<&R::hotkey, OptStr>("hotkey").none_when_absent(),
      field<&R::provider, OptStr>("provider").or_default(keep).never_written(),
      field<&R::api_keys, StrMap>("api_keys").or_default(keep).never_written(),
      field<&R::models, StrMap>("models").or_default(keep).never_written(),
      field<&R::api_key, OptStr>("api_key").or_default(keep).never_written(),
      field<&R::model, OptStr>("model").or_default(keep).never_written(),
  }};
  return def;
}

// Every flag carries keep_default, so an empty object reads as a default-constructed
// DecisionFeatures.
const json::RecordDef<DecisionFeatures>& decision_features_def() {
  using R = DecisionFeatures;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"DecisionFeatures", {
      field<&R::sense_enabled, Bool>("sense_enabled").or_default(keep),
      field<&R::intent, Bool>("intent").or_default(keep),
      field<&R::passthrough, Bool>("passthrough").or_default(keep),
      field<&R::fidelity, Bool>("fidelity").or_default(keep),
      field<&R::smart_auto_switch, Bool>("smart_auto_switch").or_default(keep),
  }};
  return def;
}

// Both fields carry keep_default, so an empty object gives a default-constructed ModeModelRef.
const json::RecordDef<ModeModelRef>& mode_model_ref_def() {
  using R = ModeModelRef;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"ModeModelRef", {
      field<&R::provider, Str>("provider").or_default(keep),
      field<&R::model_id, Str>("model_id").or_default(keep),
  }};
  return def;
}

}  // namespace dikto::config

namespace dikto::json {

template struct RecordCodec<config::AudioFilterConfig, &config::audio_filter_config_def>;
template struct RecordCodec<config::TranscriptionTimeoutConfig, &config::transcription_timeout_config_def>;
template struct RecordCodec<config::STTConfig, &config::stt_config_def>;
template struct RecordCodec<config::FormattingRule, &config::formatting_rule_def>;
template struct RecordCodec<config::AppInjectionRule, &config::app_injection_rule_def>;
template struct RecordCodec<config::FormattingConfig, &config::formatting_config_def>;
template struct RecordCodec<config::SensitiveAppPattern, &config::sensitive_app_pattern_def>;
template struct RecordCodec<config::PrivacyConfig, &config::privacy_config_def>;
template struct RecordCodec<config::NotificationConfig, &config::notification_config_def>;
template struct RecordCodec<config::LoggingConfig, &config::logging_config_def>;
template struct RecordCodec<config::Snippet, &config::snippet_def>;
template struct RecordCodec<config::CustomOpenAiEndpoint, &config::custom_openai_endpoint_def>;
template struct RecordCodec<config::CommandConfig, &config::command_config_def>;
template struct RecordCodec<config::DecisionFeatures, &config::decision_features_def>;
template struct RecordCodec<config::ModeModelRef, &config::mode_model_ref_def>;

}  // namespace dikto::json
