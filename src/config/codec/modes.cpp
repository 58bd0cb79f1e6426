// Field tables of the mode record and the records inside it.

#include "config/codec/enums.hpp"
#include "config/codec/plain_codecs.hpp"
#include "config/codec/records.hpp"

namespace dikto::config {

using json::field;
using namespace plain;

// Every entry has an absent-key value, so an empty object reads as a default-constructed
// ModeContextConfig.
const json::RecordDef<ModeContextConfig>& mode_context_config_def() {
  using R = ModeContextConfig;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"ModeContextConfig", {
      field<&R::enabled, Bool>("enabled").or_default(keep),
      field<&R::read_app, Bool>("read_app").or_default(keep),
      field<&R::app_content_depth, json::OptionalCodec<AppContentDepthCodec>>("app_content_depth").or_default(keep),
      field<&R::read_clipboard, Bool>("read_clipboard").or_default(keep),
      field<&R::read_selection, Bool>("read_selection").or_default(keep),
      field<&R::include_system_info, Bool>("include_system_info").or_default(keep),
  }};
  return def;
}

// app_pattern and pattern_type have no absent-key value and must be present; only os falls back to
// the default-constructed rule's value.
const json::RecordDef<AutoActivateRule>& auto_activate_rule_def() {
  using R = AutoActivateRule;
  static const json::RecordDef<R> def{"AutoActivateRule", {
      field<&R::app_pattern, Str>("app_pattern"),
      field<&R::pattern_type, PatternTypeCodec>("pattern_type"),
      field<&R::os, AutoActivateOsCodec>("os").or_default(&keep_default<R>),
  }};
  return def;
}

// Required keys are id, name, created_at and updated_at; every other key falls back to the value
// of a default-constructed DictationMode.
const json::RecordDef<DictationMode>& dictation_mode_def() {
  using R = DictationMode;
  constexpr auto keep = &keep_default<R>;
  // A model reference that inherits the global choice is left out.
  constexpr auto voice_inherits = [](const R& mode) { return is_inherit_model_ref(mode.voice_model); };
  // Captureless lambdas, so they can be stored as omit_if tests in the static table; on read, an
  // omitted model reference falls back to the default-constructed mode's value.
  constexpr auto language_inherits = [](const R& mode) { return is_inherit_model_ref(mode.language_model); };
  // Built once on first call like the other tables here; improve_enabled also accepts the key
  // "polish" when read.
  static const json::RecordDef<R> def{"DictationMode", {
      field<&R::id, Str>("id"),
      field<&R::name, Str>("name"),
      field<&R::icon, OptStr>("icon").or_default(keep),
      field<&R::logo_slug, OptStr>("logo_slug").or_default(keep),
      field<&R::logo_domain, OptStr>("logo_domain").or_default(keep),
      field<&R::accent_color, Str>("accent_color").or_default(keep),
      field<&R::ai_instructions, Str>("ai_instructions").or_default(keep),
      field<&R::voice_model, ModeModelRefCodec>("voice_model").or_default(keep).omit_if(voice_inherits),
      field<&R::language_model, ModeModelRefCodec>("language_model").or_default(keep).omit_if(language_inherits),
      field<&R::languages, json::ListCodec<Str>>("languages").or_default(keep).omit_if_empty(),
      field<&R::improve_enabled, Bool>("improve_enabled").alias("polish").or_default(keep),
      field<&R::context, ModeContextConfigCodec>("context").or_default(keep),
      field<&R::auto_activate_rules, json::ListCodec<AutoActivateRuleCodec>>("auto_activate_rules").or_default(keep),
      field<&R::is_builtin, Bool>("is_builtin").or_default(keep),
      field<&R::is_deletable, Bool>("is_deletable").or_default(keep),
      field<&R::created_at, Str>("created_at"),
      field<&R::updated_at, Str>("updated_at"),
  }};
  return def;
}

// Reads one mode at the reader's current position; any checks of the surrounding text are left to
// the caller.
Result<DictationMode> deserialize_dictation_mode_from_text(json::TextReader& r) {
  return DictationModeCodec::read_text(r);
}

// Unlike the settings writers, these reserve nothing ahead and let out grow as the writer appends.
void serialize_dictation_mode_pretty(const DictationMode& mode, std::string& out) {
  json::Writer w(out, json::Layout::Pretty);
  DictationModeCodec::write(w, mode);
}

void serialize_dictation_mode_compact(const DictationMode& mode, std::string& out) {
  json::Writer w(out, json::Layout::Compact);
  DictationModeCodec::write(w, mode);
}

}  // namespace dikto::config

namespace dikto::json {

// The three record codecs are compiled here once; the mode codec reaches the other two through its
// context and auto_activate_rules entries.
template struct RecordCodec<config::ModeContextConfig, &config::mode_context_config_def>;
template struct RecordCodec<config::AutoActivateRule, &config::auto_activate_rule_def>;
template struct RecordCodec<config::DictationMode, &config::dictation_mode_def>;

}  // namespace dikto::json
