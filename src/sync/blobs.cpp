/*
 * Converts between the settings record and the portable settings blob, and defines the blob's JSON
 * field table. settings_to_blob fills the languages and model fields from the settings, falls back
 * to the mode "default" and then to fixed defaults, and strips provider keys. blob_to_settings
 * writes most fields back, copies the resolved models and languages into the mode "default", and
 * merges voice commands by their revision stamps. The record codec instantiated at the end reads
 * and writes the blob through sync_settings_blob_def, which both the compact serializer and the
 * text reader use.
 */
#include "sync/blobs.hpp"

#include <algorithm>

#include "config/builtin_commands.hpp"
#include "config/codec/enums.hpp"
#include "config/codec/plain_codecs.hpp"
#include "config/codec/records.hpp"
#include "config/effective.hpp"
#include "core/text.hpp"

namespace dikto::sync {

using json::field;
using namespace config::plain;

// The table is built once as a function-local static and shared by every codec use. Its order is
// both the written key order and the positional element order, so inserting or moving an entry
// changes the positions at which positional data is read.
const json::RecordDef<SyncSettingsBlob>& sync_settings_blob_def() {
  using R = SyncSettingsBlob;
  using OptRef = json::OptionalCodec<config::ModeModelRefCodec>;
  // Optional fields of the first 21 that must stand in the positional form.
  constexpr auto none = [](auto builder) { return builder.none_when_absent(); };
  // Optional fields left out when unset; absent (in either form) means unset.
  constexpr auto omitted = [](auto builder) { return builder.or_empty().omit_if_empty(); };
  // Entries 22 to 24 fall back to fixed values when missing, and these match the struct's member
  // defaults. A blob without them therefore keeps return_to_origin on and both audio flags off.
  static const json::RecordDef<R> def{"SyncSettingsBlob", {
      field<&R::updated_at, Str>("updated_at"),
      field<&R::active_mode_id, Str>("active_mode_id"),
      none(field<&R::default_mode_id, OptStr>("default_mode_id")).omit_if_empty(),
      none(field<&R::voice_model, OptRef>("voice_model")).omit_if_empty(),
      none(field<&R::language_model, OptRef>("language_model")).omit_if_empty(),
      field<&R::formatting, config::FormattingConfigCodec>("formatting"),
      none(field<&R::recording_mode, json::OptionalCodec<config::RecordingModeCodec>>("recording_mode")),
      none(field<&R::hotkey, OptStr>("hotkey")),
      none(field<&R::toggle_dictation_hotkey, OptStr>("toggle_dictation_hotkey")),
      none(field<&R::language_toggle_hotkey, OptStr>("language_toggle_hotkey")),
      none(field<&R::mode_cycle_hotkey, OptStr>("mode_cycle_hotkey")),
      none(field<&R::voice_edit_hotkey, OptStr>("voice_edit_hotkey")),
      field<&R::min_hold_ms, U64>("min_hold_ms"),
      field<&R::languages, Strings>("languages"),
      field<&R::stt_config, config::STTConfigCodec>("stt_config"),
      field<&R::command_enabled, Bool>("command_enabled"),
      none(field<&R::command_hotkey, OptStr>("command_hotkey")),
      none(field<&R::default_llm_provider, OptStr>("default_llm_provider")),
      none(field<&R::default_llm_model, OptStr>("default_llm_model")),
      field<&R::privacy, config::PrivacyConfigCodec>("privacy"),
      field<&R::dictation_enabled, Bool>("dictation_enabled"),
      field<&R::return_to_origin, Bool>("return_to_origin").or_value<true>(),
      field<&R::pause_media_during_dictation, Bool>("pause_media_during_dictation").or_value<false>(),
      field<&R::duck_other_audio_during_dictation, Bool>("duck_other_audio_during_dictation").or_value<false>(),
      omitted(field<&R::snippets, json::OptionalCodec<json::ListCodec<config::SnippetCodec>>>("snippets")),
      omitted(field<&R::removed_builtin_ids, json::OptionalCodec<Strings>>("removed_builtin_ids")),
      omitted(field<&R::commands, json::OptionalCodec<json::ListCodec<config::VoiceCommandItemCodec>>>("commands")),
      omitted(field<&R::removed_builtin_command_ids, json::OptionalCodec<Strings>>("removed_builtin_command_ids")),
      omitted(field<&R::command_default_delivery, json::OptionalCodec<config::CommandDeliveryModeCodec>>(
          "command_default_delivery")),
      omitted(field<&R::voice_capture_search_engine, json::OptionalCodec<config::VoiceCaptureSearchEngineCodec>>(
          "voice_capture_search_engine")),
      omitted(field<&R::voice_capture_press_enter, json::OptionalCodec<Bool>>("voice_capture_press_enter")),
      omitted(field<&R::decision_features, json::OptionalCodec<config::DecisionFeaturesCodec>>("decision_features")),
      omitted(field<&R::ui_locale, json::TriStateCodec<Str>>("ui_locale")),
  }};
  return def;
}

std::string serialize_settings_blob_compact(const SyncSettingsBlob& blob) {
  return json::write_text<SyncSettingsBlobCodec>(blob, json::Layout::Compact);
}

Result<SyncSettingsBlob> deserialize_settings_blob_from_text(std::string_view text) {
  return json::read_whole_text<SyncSettingsBlobCodec>(text);
}

}  // namespace dikto::sync

namespace dikto::sync::blobs {
namespace {

using config::AppConfig;
using config::ModeModelRef;

// Byte-wise text order (a prefix is the smaller).
bool text_at_least(std::string_view a, std::string_view b) { return a.compare(b) >= 0; }

// Keeps absent apart from present. An unset value stays nullopt, while a present one, even if it
// is all white space, becomes a trimmed string that may be empty, so callers test for emptiness
// themselves.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(text::trim(*text));
}

// Takes the blob's commands one by one into the local list.
void merge_blob_commands(const std::vector<config::VoiceCommandItem>& pulled, AppConfig& settings) {
  auto& local = settings.commands;
  const auto& removed = settings.removed_builtin_command_ids;
  for (const auto& command : pulled) {
    // The spoken-punctuation built-in is never taken from a blob, so the local entry, or its
    // absence, stays as it is.
    if (command.id == "builtin-spoken-punctuation") continue;
    // A built-in on the removal list stays removed even if the blob carries it. blob_to_settings
    // copies the blob's removal list before calling this merge, so that list is the one checked
    // whenever the blob has one.
    if (std::ranges::find(removed, command.id) != removed.end()) continue;
    // Commands are matched by id, and an unmatched one is appended. A matched one is replaced only
    // when its stamp is equal or later as text: blob "b" over local "a" wins, and equal stamps
    // also favour the blob. Local commands that the blob lacks are kept.
    auto same = std::ranges::find(local, command.id, &config::VoiceCommandItem::id);
    if (same == local.end()) {
      local.push_back(command);
    } else if (text_at_least(command.updated_at, same->updated_at)) {
      *same = command;
    }
  }
}

}  // namespace

// Languages and the voice model resolve in three steps: the settings' own value, then the mode
// "default", then a fixed default (["en"] or default_voice_model()). As a result, the blob always
// carries a concrete value for both.
SyncSettingsBlob settings_to_blob(const AppConfig& settings, std::string_view updated_at) {
  const config::DictationMode* base = config::find_default_mode(settings);
  SyncSettingsBlob blob;

  if (!settings.languages.empty()) {
    blob.languages = settings.languages;
  } else if (base != nullptr && !base->languages.empty()) {
    blob.languages = base->languages;
  } else {
    blob.languages = {"en"};
  }

  if (!config::is_inherit_model_ref(settings.voice_model)) {
    blob.voice_model = settings.voice_model;
  } else if (base != nullptr && !config::is_inherit_model_ref(base->voice_model)) {
    blob.voice_model = base->voice_model;
  } else {
    blob.voice_model = config::default_voice_model();
  }

  ModeModelRef language_model;
  if (!config::is_inherit_model_ref(settings.language_model)) {
    language_model = settings.language_model;
  } else if (base != nullptr) {
    language_model = base->language_model;
  }
  // If neither the settings nor the mode "default" give a non-inherit language model, the former
  // provider and model fields are copied from the settings. Otherwise they are derived from the
  // chosen model, and the model id is left unset when blank.
  if (!config::is_inherit_model_ref(language_model)) {
    blob.default_llm_provider = language_model.provider;
    if (!text::is_blank(language_model.model_id)) blob.default_llm_model = language_model.model_id;
  } else {
    blob.default_llm_provider = settings.default_llm_provider;
    blob.default_llm_model = settings.default_llm_model;
  }
  // language_model is stored in both branches, so every blob built here has one. blob_to_settings
  // uses the former provider fields only for blobs that lack it.
  blob.language_model = std::move(language_model);

  blob.updated_at = std::string(updated_at);
  blob.active_mode_id = settings.active_mode_id;
  blob.default_mode_id = settings.default_mode_id;
  blob.formatting = settings.formatting;
  blob.privacy = settings.privacy;
  blob.recording_mode = settings.recording_mode;
  blob.hotkey = settings.hotkey;
  blob.toggle_dictation_hotkey = settings.toggle_dictation_hotkey;
  blob.language_toggle_hotkey = settings.language_toggle_hotkey;
  blob.mode_cycle_hotkey = settings.mode_cycle_hotkey;
  blob.voice_edit_hotkey = settings.voice_edit_hotkey;
  blob.min_hold_ms = settings.min_hold_ms;
  blob.dictation_enabled = settings.dictation_enabled;
  blob.return_to_origin = settings.return_to_origin;
  blob.pause_media_during_dictation = settings.pause_media_during_dictation;
  blob.duck_other_audio_during_dictation = settings.duck_other_audio_during_dictation;

  // No provider key enters the blob.
  blob.stt_config = config::clone_stt_config(settings.stt_config);
  blob.stt_config.api_key.reset();
  blob.stt_config.api_keys.clear();

  blob.command_enabled = settings.command_config.enabled;
  blob.command_hotkey = settings.command_config.hotkey;
  blob.snippets = settings.snippets;
  blob.removed_builtin_ids = settings.removed_builtin_ids;
  blob.commands = settings.commands;
  blob.removed_builtin_command_ids = settings.removed_builtin_command_ids;
  blob.command_default_delivery = settings.command_default_delivery;
  blob.voice_capture_search_engine = settings.voice_capture_search_engine;
  blob.voice_capture_press_enter = settings.voice_capture_press_enter;
  blob.decision_features = settings.decision_features;
  blob.ui_locale = config::normalize_optional_ui_locale(settings.ui_locale);
  return blob;
}

// Plain fields are overwritten unconditionally. Optional fields overwrite only when present, so a
// blob that leaves them out keeps the local values.
void blob_to_settings(const SyncSettingsBlob& blob, AppConfig& settings) {
  settings.active_mode_id = blob.active_mode_id;
  // An absent or blank default mode id keeps the local one, so a blob cannot clear it.
  if (auto id = trimmed_or_none(blob.default_mode_id); id && !id->empty()) settings.default_mode_id = *id;
  settings.formatting = blob.formatting;
  settings.recording_mode = blob.recording_mode;
  settings.min_hold_ms = blob.min_hold_ms;

  // An absent or inherit voice model is ignored, and the local model survives.
  if (blob.voice_model && !config::is_inherit_model_ref(*blob.voice_model)) settings.voice_model = *blob.voice_model;
  // A present language model wins even when it inherits. Only without one are the former fields
  // used, and only with a non-blank provider: provider " x " with no model gives {"x", ""}.
  if (blob.language_model) {
    settings.language_model = *blob.language_model;
  } else if (auto provider = trimmed_or_none(blob.default_llm_provider); provider && !provider->empty()) {
    settings.language_model = ModeModelRef{*provider, trimmed_or_none(blob.default_llm_model).value_or("")};
  }
  if (!blob.languages.empty()) settings.languages = blob.languages;
  // The resolved models and languages are pushed into the mode "default", so the next
  // settings_to_blob, which falls back to that mode, sees the same values. If no mode "default"
  // exists, nothing is copied.
  if (auto base = std::ranges::find(settings.modes, "default", &config::DictationMode::id);
      base != settings.modes.end()) {
    base->voice_model = settings.voice_model;
    base->language_model = settings.language_model;
    base->languages = settings.languages;
  }

  // Only these three speech-to-text fields are taken, so local keys and the other transcription
  // settings are left untouched.
  settings.stt_config.vad_preset = blob.stt_config.vad_preset;
  settings.stt_config.audio_filter = blob.stt_config.audio_filter;
  settings.stt_config.transcription_timeout = blob.stt_config.transcription_timeout;
  settings.command_config.enabled = blob.command_enabled;
  // The former fields are cleared after their values have been folded into language_model above,
  // so afterwards the choice lives only there.
  settings.default_llm_provider.reset();
  settings.default_llm_model.reset();
  settings.privacy = blob.privacy;
  settings.dictation_enabled = blob.dictation_enabled;
  settings.return_to_origin = blob.return_to_origin;
  settings.pause_media_during_dictation = blob.pause_media_during_dictation;
  settings.duck_other_audio_during_dictation = blob.duck_other_audio_during_dictation;

  if (blob.snippets) settings.snippets = *blob.snippets;
  if (blob.removed_builtin_ids) settings.removed_builtin_ids = *blob.removed_builtin_ids;
  // This must precede the commands merge, because the merge skips every id on this list.
  if (blob.removed_builtin_command_ids) settings.removed_builtin_command_ids = *blob.removed_builtin_command_ids;
  if (blob.commands) merge_blob_commands(*blob.commands, settings);

  if (blob.command_default_delivery) settings.command_default_delivery = *blob.command_default_delivery;
  if (blob.voice_capture_search_engine) settings.voice_capture_search_engine = *blob.voice_capture_search_engine;
  if (blob.voice_capture_press_enter) settings.voice_capture_press_enter = *blob.voice_capture_press_enter;
  if (blob.decision_features) settings.decision_features = *blob.decision_features;
  // This runs after press-enter and formatting are taken, so these two built-in commands follow
  // those settings whatever state the merged list gave them.
  for (auto& command : settings.commands) {
    if (command.id == "builtin-press-enter") command.enabled = settings.voice_capture_press_enter;
    if (command.id == "builtin-quick-edits") command.enabled = settings.formatting.voice_commands;
  }

  // There are three cases: no key keeps the local locale, null clears it, and a value replaces it
  // only when normalize_ui_locale accepts it. An unaccepted code keeps the local one.
  if (blob.ui_locale) {
    if (!*blob.ui_locale) {
      settings.ui_locale = std::optional<std::string>{};
    } else if (auto code = config::normalize_ui_locale(**blob.ui_locale)) {
      settings.ui_locale = std::optional<std::string>{std::move(*code)};
    }
  }
}

}  // namespace dikto::sync::blobs

namespace dikto::json {
// This explicit instantiation matches the extern declaration in the header, so the codec's code is
// compiled here once.
template struct RecordCodec<sync::SyncSettingsBlob, &sync::sync_settings_blob_def>;
}  // namespace dikto::json
