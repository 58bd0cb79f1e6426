// The records nested in the settings read from JSON text (object and
// positional forms) and written back compact: absent keys, null, repeated
// keys, wrong types, names and number limits, one table row per case.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "codec_outcome.hpp"
#include "config/codec/records.hpp"

namespace dikto::config {
namespace {

using testing::outcome;

using testing::at;
using testing::at_end;
using testing::check_rows;
using testing::Row;

// The compact text AudioFilterConfig writes for its defaults; STTConfig rows expect it whenever
// audio_filter is absent. Whole floats are written with .0, so 80 read as input comes back as
// 80.0.
const std::string kFilter =
    R"({"enabled":true,"preset":"Light","highpass_cutoff_hz":80.0,"noise_gate_threshold_db":-45.0,)"
    R"("compressor_ratio":3.0,"compressor_threshold_db":-18.0,"normalize_target_db":-6.0})";
// Default timeout settings as written; they also come back for an empty positional array and when
// the multiplier cannot be written.
const std::string kTimeout =
    R"({"timeout_min_seconds_cloud":12,"timeout_min_seconds_local":30,"timeout_max_seconds":120,)"
    R"("timeout_multiplier":2.0,"timeout_buffer_seconds":10})";
// The five float members given as JSON integers, which the reader accepts for f32 fields and the
// writer turns into 80.0 and so on.
const std::string kFilterNumbers =
    R"("highpass_cutoff_hz":80,"noise_gate_threshold_db":-45,"compressor_ratio":3,"compressor_threshold_db":-18,)"
    R"("normalize_target_db":-6)";
// The five FormattingConfig members the rows show are required; leaving them out one by one gives
// the missing-field errors below in this same order.
const std::string kFormattingRequired =
    R"("voice_commands":true,"custom_rules":[],"injection_method":"Auto","keystroke_delay_ms":10,)"
    R"("clipboard_threshold":50)";
// PrivacyConfig members supplied so rows can show what the reader adds around them;
// history_retention_days is the one the rows prove required.
const std::string kPrivacyRequired =
    R"("history_retention_days":30,"telemetry_enabled":false,"sensitive_app_detection":true,)"
    R"("sensitive_app_patterns":[])";
// What ModeContextConfig writes when nothing is given: every flag false and app_content_depth
// written as an explicit null rather than left out.
const std::string kContextDefault =
    R"({"enabled":false,"read_app":false,"app_content_depth":null,"read_clipboard":false,)"
    R"("read_selection":false,"include_system_info":false})";
// The four DictationMode strings the rows treat as required; the other members take defaults.
const std::string kModeRequired = R"("id":"m","name":"M","created_at":"c","updated_at":"u")";

// Each Row holds a type name, the outcome function for its codec, the input text and either the
// compact text written back or the error with its column. Columns count from 1 and point at the
// last character read: in {"provider":null the null ends at column 16. In the STTConfig rows only
// vad_preset is required, audio_filter and transcription_timeout are filled with defaults, and
// provider and the key members are read but not written back. A unit variant may also be given as
// {"Fast":null}.
std::vector<Row> speech_rows() {
  // Taking the address of an outcome instantiation lets each row carry its codec as a plain
  // function pointer.
  const auto stt = &outcome<STTConfigCodec>;
  const auto filter = &outcome<AudioFilterConfigCodec>;
  const auto timeout = &outcome<TranscriptionTimeoutConfigCodec>;
  // Six elements stop just before vad_preset, so the positional read fails at the closing bracket.
  // The length in these messages counts the elements read plus any optional members filled in
  // before the first missing required one; here six read and none filled gives 6. A seventh
  // element for vad_preset is enough, as a later row shows, since the last two members have
  // defaults.
  const std::string six = R"(["Cloud","groq",{},null,null,null])";
  // Reported as length 2: enabled is read, preset is optional and filled, then highpass_cutoff_hz
  // is required and missing.
  const std::string one_filter = "[true]";
  // Variant names are case-sensitive: custom is refused although Custom exists.
  const std::string lower_preset = "{\"enabled\":true,\"preset\":\"custom\"," + kFilterNumbers + "}";
  // In the filter rows an absent preset with enabled false is written as Off; 3.4028235e38 comes
  // back as 3.4028235e+38, 1e-45 survives, the sign of -0.0 is kept and 0 becomes 0.0. Missing
  // float members are reported at the end of the object, for example column 131 for the missing
  // enabled. Timeout members are all optional: [20] sets only the first, a fractional or negative
  // count is refused for u64, and six numbers give trailing characters at column 12, where the
  // sixth begins.
  return {
      {"STTConfig", stt, R"({"vad_preset":"Balanced"})",
       R"({"vad_preset":"Balanced","audio_filter":)" + kFilter + R"(,"transcription_timeout":)" + kTimeout + "}"},
      {"STTConfig", stt, "{}", at(2, "missing field `vad_preset`")},
      {"STTConfig", stt, R"({"vad_preset":{"Fast":null}})",
       R"({"vad_preset":"Fast","audio_filter":)" + kFilter + R"(,"transcription_timeout":)" + kTimeout + "}"},
      {"STTConfig", stt, R"({"vad_preset":"Fast","vad_preset":"Fast"})", at(33, "duplicate field `vad_preset`")},
      {"STTConfig", stt, R"({"provider":null,"vad_preset":"Fast"})", at(16, "invalid type: unit value, expected a string")},
      {"STTConfig", stt, six, at_end(six, "invalid length 6, expected struct STTConfig with 9 elements")},
      {"STTConfig", stt, R"(["Local","openai",{"a":"k"},"k","base",null,"Accurate"])",
       R"({"vad_preset":"Accurate","audio_filter":)" + kFilter + R"(,"transcription_timeout":)" + kTimeout + "}"},
      {"STTConfig", stt, "null", at(4, "invalid type: unit value, expected struct STTConfig")},
      {"AudioFilterConfig", filter, "{\"enabled\":false," + kFilterNumbers + "}",
       R"({"enabled":false,"preset":"Off","highpass_cutoff_hz":80.0,"noise_gate_threshold_db":-45.0,)"
       R"("compressor_ratio":3.0,"compressor_threshold_db":-18.0,"normalize_target_db":-6.0})"},
      {"AudioFilterConfig", filter, lower_preset,
       at(33, "unknown variant `custom`, expected one of `Off`, `Light`, `Moderate`, `Custom`")},
      {"AudioFilterConfig", filter, R"({"enabled":true,"preset":"Light"})",
       at(33, "missing field `highpass_cutoff_hz`")},
      {"AudioFilterConfig", filter, "{" + kFilterNumbers + "}", at(131, "missing field `enabled`")},
      {"AudioFilterConfig", filter, one_filter,
       at_end(one_filter, "invalid length 2, expected struct AudioFilterConfig with 7 elements")},
      {"AudioFilterConfig", filter, "[]", at(2, "invalid length 0, expected struct AudioFilterConfig with 7 elements")},
      {"AudioFilterConfig", filter, R"([true,"Custom",100,0.1,4,-20.5,1e-7])",
       R"({"enabled":true,"preset":"Custom","highpass_cutoff_hz":100.0,"noise_gate_threshold_db":0.1,)"
       R"("compressor_ratio":4.0,"compressor_threshold_db":-20.5,"normalize_target_db":1e-7})"},
      {"AudioFilterConfig", filter, R"([true,"Off",3.4028235e38,-3.4028235e38,1e-45,0,-0.0])",
       R"({"enabled":true,"preset":"Off","highpass_cutoff_hz":3.4028235e+38,"noise_gate_threshold_db":-3.4028235e+38,)"
       R"("compressor_ratio":1e-45,"compressor_threshold_db":0.0,"normalize_target_db":-0.0})"},
      {"AudioFilterConfig", filter, R"([true,"Off","4"])", at(15, "invalid type: string \"4\", expected f32")},
      {"TranscriptionTimeoutConfig", timeout, R"({"timeout_max_seconds":60})",
       R"({"timeout_min_seconds_cloud":12,"timeout_min_seconds_local":30,"timeout_max_seconds":60,)"
       R"("timeout_multiplier":2.0,"timeout_buffer_seconds":10})"},
      {"TranscriptionTimeoutConfig", timeout, "[]", kTimeout},
      {"TranscriptionTimeoutConfig", timeout, "[20]",
       R"({"timeout_min_seconds_cloud":20,"timeout_min_seconds_local":30,"timeout_max_seconds":120,)"
       R"("timeout_multiplier":2.0,"timeout_buffer_seconds":10})"},
      {"TranscriptionTimeoutConfig", timeout, R"({"timeout_min_seconds_cloud":12.5})",
       at(33, "invalid type: floating point `12.5`, expected u64")},
      {"TranscriptionTimeoutConfig", timeout, R"({"timeout_min_seconds_cloud":-1})",
       at(31, "invalid value: integer `-1`, expected u64")},
      {"TranscriptionTimeoutConfig", timeout, "[1,2,3,4,5,6]", at(12, "trailing characters")},
  };
}

// FormattingConfig rows: filler_word_removal and auto_punctuation are read but not written,
// force_clipboard_apps is written only when given and refused as null, and retry_attempts accepts
// exactly the u32 range, 4294967295 but not 4294967296.
std::vector<Row> formatting_rows() {
  const auto formatting = &outcome<FormattingConfigCodec>;
  const auto rule = &outcome<FormattingRuleCodec>;
  const auto app_rule = &outcome<AppInjectionRuleCodec>;
  // What the five required members alone produce: the writer adds retry_attempts 3, retry_delay_ms
  // 100 and an empty app_injection_rules list.
  const std::string written_minimal =
      R"({"voice_commands":true,"custom_rules":[],"injection_method":"Auto","keystroke_delay_ms":10,)"
      R"("clipboard_threshold":50,"retry_attempts":3,"retry_delay_ms":100,"app_injection_rules":[]})";
  // Missing members are reported at the end of the object, so each row adds one member and the
  // next one is named. In positional form two optional unwritten flags sit between voice_commands
  // and custom_rules, so [true] is reported as length 3: one read, two filled, then custom_rules
  // missing. A three-element FormattingRule gets is_regex true. AppInjectionRule writes none of
  // its null members, keeps a delay of 0, accepts a null display name positionally and refuses a
  // sixth element at column 21.
  return {
      {"FormattingConfig", formatting, "{" + kFormattingRequired + "}", written_minimal},
      {"FormattingConfig", formatting, "{}", at(2, "missing field `voice_commands`")},
      {"FormattingConfig", formatting, R"({"voice_commands":true})", at(23, "missing field `custom_rules`")},
      {"FormattingConfig", formatting, R"({"voice_commands":true,"custom_rules":[]})",
       at(41, "missing field `injection_method`")},
      {"FormattingConfig", formatting, R"({"voice_commands":true,"custom_rules":[],"injection_method":"Auto"})",
       at(67, "missing field `keystroke_delay_ms`")},
      {"FormattingConfig", formatting,
       R"({"voice_commands":true,"custom_rules":[],"injection_method":"Auto","keystroke_delay_ms":1})",
       at(90, "missing field `clipboard_threshold`")},
      {"FormattingConfig", formatting,
       "{\"filler_word_removal\":true,\"auto_punctuation\":true,\"force_clipboard_apps\":[\"a.exe\"]," +
           kFormattingRequired + "}",
       R"({"voice_commands":true,"custom_rules":[],"injection_method":"Auto","keystroke_delay_ms":10,)"
       R"("clipboard_threshold":50,"retry_attempts":3,"retry_delay_ms":100,"force_clipboard_apps":["a.exe"],)"
       R"("app_injection_rules":[]})"},
      {"FormattingConfig", formatting, "{\"force_clipboard_apps\":null," + kFormattingRequired + "}",
       at(28, "invalid type: unit value, expected a sequence")},
      {"FormattingConfig", formatting, "{\"retry_attempts\":4294967296," + kFormattingRequired + "}",
       at(28, "invalid value: integer `4294967296`, expected u32")},
      {"FormattingConfig", formatting, "{\"retry_attempts\":4294967295," + kFormattingRequired + "}",
       R"({"voice_commands":true,"custom_rules":[],"injection_method":"Auto","keystroke_delay_ms":10,)"
       R"("clipboard_threshold":50,"retry_attempts":4294967295,"retry_delay_ms":100,"app_injection_rules":[]})"},
      {"FormattingConfig", formatting, "{\"injection_method\":\"auto\"}",
       at(26, "unknown variant `auto`, expected one of `Keystrokes`, `Clipboard`, `AccessibilityAPI`, `Auto`")},
      {"FormattingConfig", formatting, "[true]",
       at(6, "invalid length 3, expected struct FormattingConfig with 11 elements")},
      {"FormattingConfig", formatting, R"([true,false,true,[],"Clipboard",1])",
       at(34, "invalid length 6, expected struct FormattingConfig with 11 elements")},
      {"FormattingConfig", formatting, R"([true,false,true,[["p","r",false]],"Clipboard",1,2])",
       R"({"voice_commands":true,"custom_rules":[{"pattern":"p","replacement":"r","enabled":false,"is_regex":true}],)"
       R"("injection_method":"Clipboard","keystroke_delay_ms":1,"clipboard_threshold":2,"retry_attempts":3,)"
       R"("retry_delay_ms":100,"app_injection_rules":[]})"},
      {"FormattingRule", rule, R"({"pattern":"a","replacement":"b","enabled":true})",
       R"({"pattern":"a","replacement":"b","enabled":true,"is_regex":true})"},
      {"FormattingRule", rule, R"({"pattern":"a","replacement":"b","is_regex":false})",
       at(50, "missing field `enabled`")},
      {"FormattingRule", rule, R"(["a","b"])", at(9, "invalid length 2, expected struct FormattingRule with 4 elements")},
      {"AppInjectionRule", app_rule, R"({"process_name":"x.exe","method":"Auto"})",
       R"({"process_name":"x.exe","method":"Auto"})"},
      {"AppInjectionRule", app_rule,
       R"({"process_name":"x","display_name":null,"method":"Auto","keystroke_delay_ms":null,"clipboard_threshold":null})",
       R"({"process_name":"x","method":"Auto"})"},
      {"AppInjectionRule", app_rule, R"({"process_name":"x","method":"Keystrokes","keystroke_delay_ms":0})",
       R"({"process_name":"x","method":"Keystrokes","keystroke_delay_ms":0})"},
      {"AppInjectionRule", app_rule, R"({"process_name":"x","method":"Auto","keystroke_delay_ms":-5})",
       at(59, "invalid value: integer `-5`, expected u64")},
      {"AppInjectionRule", app_rule, R"({"process_name":"x","method":"Auto","clipboard_threshold":1.5})",
       at(61, "invalid type: floating point `1.5`, expected usize")},
      {"AppInjectionRule", app_rule, "{}", at(2, "missing field `process_name`")},
      {"AppInjectionRule", app_rule, R"({"process_name":"x"})", at(20, "missing field `method`")},
      {"AppInjectionRule", app_rule, "[]", at(2, "invalid length 0, expected struct AppInjectionRule with 5 elements")},
      {"AppInjectionRule", app_rule, R"(["x"])",
       at(5, "invalid length 2, expected struct AppInjectionRule with 5 elements")},
      {"AppInjectionRule", app_rule, R"(["x",null])",
       at(10, "invalid length 2, expected struct AppInjectionRule with 5 elements")},
      {"AppInjectionRule", app_rule, R"(["x",null,"Clipboard"])", R"({"process_name":"x","method":"Clipboard"})"},
      {"AppInjectionRule", app_rule, R"(["x","X","Auto",1,2,3])", at(21, "trailing characters")},
  };
}

// PrivacyConfig rows: the writer adds keep_recordings true, recording_retention_days 7 and
// recording_format opus, and recording_format takes only the lower-case names, also as
// {"flac":null}. A SensitiveAppPattern needs an action string, yet both an empty action and
// "anything" are written back as ForceLocal. max_records is required and takes 0 up to 4294967295,
// with capture_llm_polish defaulting to false.
std::vector<Row> privacy_rows() {
  const auto privacy = &outcome<PrivacyConfigCodec>;
  const auto pattern = &outcome<SensitiveAppPatternCodec>;
  const auto notifications = &outcome<NotificationConfigCodec>;
  const auto logging = &outcome<LoggingConfigCodec>;
  // All four notification members are optional, so {} and [] give the same text; whitespace before
  // a stray ] is skipped, placing that error at column 5.
  const std::string notification_default =
      R"({"show_completion":false,"show_errors":true,"show_updates":true,"sound_enabled":false})";
  return {
      {"PrivacyConfig", privacy, "{" + kPrivacyRequired + "}",
       R"({"history_retention_days":30,"telemetry_enabled":false,"sensitive_app_detection":true,)"
       R"("sensitive_app_patterns":[],"keep_recordings":true,"recording_retention_days":7,"recording_format":"opus"})"},
      {"PrivacyConfig", privacy, "{}", at(2, "missing field `history_retention_days`")},
      {"PrivacyConfig", privacy, R"({"telemetry_enabled":true,"sensitive_app_detection":true})",
       at(57, "missing field `history_retention_days`")},
      {"PrivacyConfig", privacy, R"([0,true,false])",
       at(14, "invalid length 3, expected struct PrivacyConfig with 7 elements")},
      {"PrivacyConfig", privacy, R"([0,true,false,[["p","WindowTitle","anything"]],false,0,{"flac":null}])",
       R"({"history_retention_days":0,"telemetry_enabled":true,"sensitive_app_detection":false,)"
       R"("sensitive_app_patterns":[{"pattern":"p","pattern_type":"WindowTitle","action":"ForceLocal"}],)"
       R"("keep_recordings":false,"recording_retention_days":0,"recording_format":"flac"})"},
      {"PrivacyConfig", privacy, "{\"sensitive_app_patterns\":null}", at(30, "invalid type: unit value, expected a sequence")},
      {"PrivacyConfig", privacy, "{\"recording_format\":\"FLAC\"}",
       at(26, "unknown variant `FLAC`, expected `opus` or `flac`")},
      {"SensitiveAppPattern", pattern, R"({"pattern":"p","pattern_type":"ProcessName","action":""})",
       R"({"pattern":"p","pattern_type":"ProcessName","action":"ForceLocal"})"},
      {"SensitiveAppPattern", pattern, R"({"pattern":"p","pattern_type":"ProcessName"})",
       at(44, "missing field `action`")},
      {"SensitiveAppPattern", pattern, R"({"action":5})", at(11, "invalid type: integer `5`, expected a string")},
      {"SensitiveAppPattern", pattern, R"({"action":"a","action":"a"})", at(22, "duplicate field `action`")},
      {"SensitiveAppPattern", pattern, R"({"pattern_type":"processName"})",
       at(29, "unknown variant `processName`, expected one of `ProcessName`, `WindowTitle`, `BundleId`, `BrowserUrl`")},
      {"SensitiveAppPattern", pattern, R"(["p","BundleId"])",
       at(16, "invalid length 2, expected struct SensitiveAppPattern with 3 elements")},
      {"SensitiveAppPattern", pattern, R"(["p","BundleId","a","b"])", at(21, "trailing characters")},
      {"NotificationConfig", notifications, "{}", notification_default},
      {"NotificationConfig", notifications, "[]", notification_default},
      {"NotificationConfig", notifications, "[true,false]",
       R"({"show_completion":true,"show_errors":false,"show_updates":true,"sound_enabled":false})"},
      {"NotificationConfig", notifications, "[]  ]", at(5, "trailing characters")},
      {"LoggingConfig", logging, R"({"enabled":true,"level":"Debug","max_records":0})",
       R"({"enabled":true,"level":"Debug","max_records":0,"capture_llm_polish":false})"},
      {"LoggingConfig", logging, R"({"enabled":true,"level":"Debug"})", at(32, "missing field `max_records`")},
      {"LoggingConfig", logging, R"([true,"Info"])",
       at(13, "invalid length 2, expected struct LoggingConfig with 4 elements")},
      {"LoggingConfig", logging, R"([true,"Info",4294967295])",
       R"({"enabled":true,"level":"Info","max_records":4294967295,"capture_llm_polish":false})"},
      {"LoggingConfig", logging, R"([true,"Info",-1])", at(15, "invalid value: integer `-1`, expected u32")},
      {"LoggingConfig", logging, R"([true,"Info",10.5])", at(17, "invalid type: floating point `10.5`, expected u32")},
      {"LoggingConfig", logging, R"({"level":"info"})",
       at(15, "unknown variant `info`, expected one of `Off`, `Error`, `Warn`, `Info`, `Debug`")},
      {"LoggingConfig", logging, "null", at(4, "invalid type: unit value, expected struct LoggingConfig")},
  };
}

// Small records: unknown keys are skipped with their nested values, keys match only in exact case,
// and key order in the input does not change the written order. CommandConfig writes only enabled
// and hotkey; an absent hotkey becomes null in object form, but positional input needs a second
// element, so [true] fails and [true,null] works. Repeated keys inside api_keys are not an error.
// DecisionFeatures defaults every flag to false and has five positions; ModeModelRef defaults both
// strings to empty and refuses a bare string.
std::vector<Row> small_rows() {
  const auto snippet = &outcome<SnippetCodec>;
  const auto command = &outcome<CommandConfigCodec>;
  const auto decisions = &outcome<DecisionFeaturesCodec>;
  const auto model = &outcome<ModeModelRefCodec>;
  // Eight elements for a seven-member record: the eighth begins at column 33, where trailing
  // characters are reported.
  const std::string eight = R"([true,null,null,{},{},null,null,null])";
  return {
      {"Snippet", snippet, R"({"trigger":"t"})", at(15, "missing field `expansion`")},
      {"Snippet", snippet, R"({"x":[1,{"y":null}]})", at(20, "missing field `trigger`")},
      {"Snippet", snippet, R"(["t"])", at(5, "invalid length 1, expected struct Snippet with 2 elements")},
      {"Snippet", snippet, R"(["t","e","x"])", at(10, "trailing characters")},
      {"Snippet", snippet, R"(["t","e",])", at(10, "trailing comma")},
      {"Snippet", snippet, R"({"trigger":null})", at(15, "invalid type: unit value, expected a string")},
      {"Snippet", snippet, R"({"expansion":"e","trigger":"t"})", R"({"trigger":"t","expansion":"e"})"},
      {"CommandConfig", command, "{}", at(2, "missing field `enabled`")},
      {"CommandConfig", command, R"({"Enabled":true})", at(16, "missing field `enabled`")},
      {"CommandConfig", command, R"({"enabled":true})", R"({"enabled":true,"hotkey":null})"},
      {"CommandConfig", command,
       R"({"enabled":false,"hotkey":"Alt+C","provider":"p","api_keys":{"p":"k","p":"k2"},"model":"m"})",
       R"({"enabled":false,"hotkey":"Alt+C"})"},
      {"CommandConfig", command, R"({"enabled":true,"enabled":true})", at(25, "duplicate field `enabled`")},
      {"CommandConfig", command, R"({"api_keys":null})", at(16, "invalid type: unit value, expected a map")},
      {"CommandConfig", command, R"({"api_keys":{"a":5}})", at(18, "invalid type: integer `5`, expected a string")},
      {"CommandConfig", command, "[true]", at(6, "invalid length 1, expected struct CommandConfig with 7 elements")},
      {"CommandConfig", command, "[]", at(2, "invalid length 0, expected struct CommandConfig with 7 elements")},
      {"CommandConfig", command, "[true,null]", R"({"enabled":true,"hotkey":null})"},
      {"CommandConfig", command, eight, at(33, "trailing characters")},
      {"DecisionFeatures", decisions, "[true]",
       R"({"sense_enabled":true,"intent":false,"passthrough":false,"fidelity":false,"smart_auto_switch":false})"},
      {"DecisionFeatures", decisions, "{}",
       R"({"sense_enabled":false,"intent":false,"passthrough":false,"fidelity":false,"smart_auto_switch":false})"},
      {"DecisionFeatures", decisions, R"({"intent":"yes"})", at(15, "invalid type: string \"yes\", expected a boolean")},
      {"DecisionFeatures", decisions, "[true,true,true,true,true,true]", at(27, "trailing characters")},
      {"ModeModelRef", model, "[]", R"({"provider":"","model_id":""})"},
      {"ModeModelRef", model, R"("groq")", at(6, "invalid type: string \"groq\", expected struct ModeModelRef")},
      {"ModeModelRef", model, R"({"provider":"a","provider":"b"})", at(26, "duplicate field `provider`")},
      {"ModeModelRef", model, R"(["groq","whisper"])", R"({"provider":"groq","model_id":"whisper"})"},
  };
}

// DictationMode rows: icon, logo_slug and logo_domain are written even as null, while voice_model,
// language_model and languages are left out when absent. polish is read as improve_enabled, Polish
// is an unknown key and ignored, and polish with improve_enabled is a duplicate in either order. A
// voice_model with provider " Inherit " is not written back, nor is an empty languages list or a
// language_model with an empty provider, while one with only a provider gets an empty model_id.
// Nested records may not be null.
std::vector<Row> mode_rows() {
  const auto mode = &outcome<DictationModeCodec>;
  const auto context = &outcome<ModeContextConfigCodec>;
  const auto rule = &outcome<AutoActivateRuleCodec>;
  // Minimal output for the four required strings: defaults fill the rest, with is_deletable true
  // and is_builtin false.
  const std::string minimal_written =
      R"({"id":"m","name":"M","icon":null,"logo_slug":null,"logo_domain":null,"accent_color":"",)"
      R"("ai_instructions":"","improve_enabled":false,"context":)" + kContextDefault +
      R"(,"auto_activate_rules":[],"is_builtin":false,"is_deletable":true,"created_at":"c","updated_at":"u"})";
  // Ten elements reported as length 15: the five optional members after languages are filled, then
  // created_at is required and missing.
  const std::string ten = R"(["m","M",null,null,null,"","",{},{},[]])";
  // Sixteen elements: created_at is read but updated_at is missing, so the length is 16.
  const std::string sixteen = R"(["m","M",null,null,null,"","",{},{},[],false,{},[],false,true,"c"])";
  // ModeContextConfig has six positions and lower-case depth names; AutoActivateRule defaults os
  // to any and accepts {"linux":null} but not win.
  return {
      {"DictationMode", mode, "{" + kModeRequired + "}", minimal_written},
      {"DictationMode", mode, R"({"name":"M","updated_at":"u"})", at(29, "missing field `id`")},
      {"DictationMode", mode, R"({"id":"m","name":"M","created_at":"c"})", at(38, "missing field `updated_at`")},
      {"DictationMode", mode, "{\"polish\":true,\"Polish\":false," + kModeRequired + "}",
       R"({"id":"m","name":"M","icon":null,"logo_slug":null,"logo_domain":null,"accent_color":"",)"
       R"("ai_instructions":"","improve_enabled":true,"context":)" + kContextDefault +
           R"(,"auto_activate_rules":[],"is_builtin":false,"is_deletable":true,"created_at":"c","updated_at":"u"})"},
      {"DictationMode", mode, R"({"polish":true,"improve_enabled":true})", at(32, "duplicate field `improve_enabled`")},
      {"DictationMode", mode, R"({"improve_enabled":true,"polish":true})", at(32, "duplicate field `improve_enabled`")},
      {"DictationMode", mode,
       "{\"voice_model\":{\"provider\":\" Inherit \",\"model_id\":\"x\"},\"language_model\":{\"provider\":\"openai\"},"
       "\"languages\":[]," + kModeRequired + "}",
       R"({"id":"m","name":"M","icon":null,"logo_slug":null,"logo_domain":null,"accent_color":"",)"
       R"("ai_instructions":"","language_model":{"provider":"openai","model_id":""},"improve_enabled":false,)"
       R"("context":)" + kContextDefault +
           R"(,"auto_activate_rules":[],"is_builtin":false,"is_deletable":true,"created_at":"c","updated_at":"u"})"},
      {"DictationMode", mode, R"({"voice_model":null})", at(19, "invalid type: unit value, expected struct ModeModelRef")},
      {"DictationMode", mode, R"({"context":null})", at(15, "invalid type: unit value, expected struct ModeContextConfig")},
      {"DictationMode", mode, R"({"auto_activate_rules":null})", at(27, "invalid type: unit value, expected a sequence")},
      {"DictationMode", mode, "[]", at(2, "invalid length 0, expected struct DictationMode with 17 elements")},
      {"DictationMode", mode, R"(["m"])", at(5, "invalid length 1, expected struct DictationMode with 17 elements")},
      {"DictationMode", mode, ten, at_end(ten, "invalid length 15, expected struct DictationMode with 17 elements")},
      {"DictationMode", mode, R"(["m","M",5])", at(10, "invalid type: integer `5`, expected a string")},
      {"DictationMode", mode, sixteen,
       at_end(sixteen, "invalid length 16, expected struct DictationMode with 17 elements")},
      {"DictationMode", mode, R"(["m","M",null,"slug","d.com","#fff","Be brief.",["groq","w"],["","x"],["de"],true,)"
                              R"([true,true,"focused"],[["a.exe","ProcessName"]],true,false,"c","u"])",
       R"({"id":"m","name":"M","icon":null,"logo_slug":"slug","logo_domain":"d.com","accent_color":"#fff",)"
       R"("ai_instructions":"Be brief.","voice_model":{"provider":"groq","model_id":"w"},"languages":["de"],)"
       R"("improve_enabled":true,"context":{"enabled":true,"read_app":true,"app_content_depth":"focused",)"
       R"("read_clipboard":false,"read_selection":false,"include_system_info":false},"auto_activate_rules":)"
       R"([{"app_pattern":"a.exe","pattern_type":"ProcessName","os":"any"}],"is_builtin":true,"is_deletable":false,)"
       R"("created_at":"c","updated_at":"u"})"},
      {"ModeContextConfig", context, "{}", kContextDefault},
      {"ModeContextConfig", context, "[]", kContextDefault},
      {"ModeContextConfig", context, "[false,false,null,false,false,false,false]", at(37, "trailing characters")},
      {"ModeContextConfig", context, R"({"app_content_depth":"Label"})",
       at(28, "unknown variant `Label`, expected one of `off`, `label`, `focused`, `extended`")},
      {"AutoActivateRule", rule, R"({"app_pattern":"a","pattern_type":"BrowserUrl"})",
       R"({"app_pattern":"a","pattern_type":"BrowserUrl","os":"any"})"},
      {"AutoActivateRule", rule, R"({"pattern_type":"BrowserUrl"})", at(29, "missing field `app_pattern`")},
      {"AutoActivateRule", rule, R"({"app_pattern":"a"})", at(19, "missing field `pattern_type`")},
      {"AutoActivateRule", rule, R"(["a"])", at(5, "invalid length 1, expected struct AutoActivateRule with 3 elements")},
      {"AutoActivateRule", rule, R"(["a","ProcessName",{"linux":null}])",
       R"({"app_pattern":"a","pattern_type":"ProcessName","os":"linux"})"},
      {"AutoActivateRule", rule, R"(["a","ProcessName","win"])",
       at(24, "unknown variant `win`, expected one of `any`, `windows`, `macos`, `linux`")},
  };
}

// One test per group of records, so a failing group is reported under its own name.
TEST(SettingsSections, SpeechRecords) { check_rows(speech_rows()); }
TEST(SettingsSections, FormattingRecords) { check_rows(formatting_rows()); }
TEST(SettingsSections, PrivacyNotificationAndLoggingRecords) { check_rows(privacy_rows()); }
TEST(SettingsSections, SmallRecords) { check_rows(small_rows()); }
TEST(SettingsSections, ModeRecords) { check_rows(mode_rows()); }

// Members that are read and never written are kept in the record.
TEST(SettingsSections, InputOnlyMembersAreKeptWhenRead) {
  auto stt = json::read_whole_text<STTConfigCodec>(
      R"({"mode":"Hybrid","provider":"openai","api_keys":{"openai":"k1","openai":"k2"},"api_key":"k",)"
      R"("local_model":"base","cloud_transcription_model":null,"vad_preset":"Fast"})");
  ASSERT_TRUE(stt.has_value()) << stt.error();
  EXPECT_EQ(stt->mode, STTMode::Hybrid);
  EXPECT_EQ(stt->provider, "openai");
  // Two api_keys entries for openai: the later value, k2, is kept.
  EXPECT_EQ(stt->api_keys, (StringMap{{"openai", "k2"}}));
  EXPECT_EQ(stt->api_key, "k");
  EXPECT_EQ(stt->local_model, "base");
  // A null cloud_transcription_model reads as no value.
  EXPECT_FALSE(stt->cloud_transcription_model.has_value());

  auto endpoint = json::read_whole_text<CustomOpenAiEndpointCodec>(R"({"base_url":"u","api_key":"k"})");
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  // model_id may be left out and reads as empty; api_key may not.
  EXPECT_EQ(*endpoint, (CustomOpenAiEndpoint{.base_url = "u", .api_key = "k", .model_id = ""}));
  EXPECT_EQ(outcome<CustomOpenAiEndpointCodec>(R"({"base_url":"u"})"), at(16, "missing field `api_key`"));
  EXPECT_EQ(outcome<CustomOpenAiEndpointCodec>(R"(["u"])"),
            at(5, "invalid length 1, expected struct CustomOpenAiEndpoint with 3 elements"));

  // All seven positions given: provider, api_keys, models, api_key and model follow enabled and
  // hotkey.
  auto command = json::read_whole_text<CommandConfigCodec>(R"([true,"h","p",{"p":"k"},{"p":"m"},"key","model"])");
  ASSERT_TRUE(command.has_value()) << command.error();
  EXPECT_EQ(*command, (CommandConfig{.enabled = true, .hotkey = "h", .provider = "p", .api_keys = {{"p", "k"}},
                                     .models = {{"p", "m"}}, .api_key = "key", .model = "model"}));
}

// A float the record holds but that is not finite is written as the field's
// default, never as the null its reader refuses.
TEST(SettingsSections, FloatsThatAreNotFiniteAreWrittenReadable) {
  // Starts from the defaults so the written text can be compared with them.
  AudioFilterConfig filter = default_audio_filter_config();
  filter.highpass_cutoff_hz = std::numeric_limits<float>::infinity();
  filter.compressor_ratio = std::numeric_limits<float>::quiet_NaN();
  // The infinite cutoff and the NaN ratio come out as 80.0 and 3.0, their defaults.
  const std::string text = json::write_text<AudioFilterConfigCodec>(filter, json::Layout::Compact);
  EXPECT_EQ(text, R"({"enabled":true,"preset":"Light","highpass_cutoff_hz":80.0,"noise_gate_threshold_db":-45.0,)"
                  R"("compressor_ratio":3.0,"compressor_threshold_db":-18.0,"normalize_target_db":-6.0})");
  // Reading the output back shows it is accepted as input.
  EXPECT_TRUE(json::read_whole_text<AudioFilterConfigCodec>(text).has_value());

  // Default-constructed, the record holds the values kTimeout shows.
  TranscriptionTimeoutConfig timeout;
  // Negative infinity is likewise written as the default multiplier 2.0.
  timeout.timeout_multiplier = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::write_text<TranscriptionTimeoutConfigCodec>(timeout, json::Layout::Compact), kTimeout);

  // A number beyond the 32-bit range is refused when read, not turned into an
  // infinity.
  EXPECT_EQ(outcome<AudioFilterConfigCodec>(R"([true,"Off",1e39,0,0,0,0])"),
            at(16, "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"));
}

}  // namespace
}  // namespace dikto::config
