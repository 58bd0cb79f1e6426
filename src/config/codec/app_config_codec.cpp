/*
 * Defines the one field table through which AppConfig is both read and written, and the entry
 * points that run it: a whole-text read, a read at a text reader's current position, and pretty or
 * compact appends to a caller's string. The table is built once on first use, and its order fixes
 * the positional array form. Each entry pairs a member with a codec and with rules for an absent
 * key and for writing. Both writers first reserve room from a size estimate of the long text
 * members, then hand the record to the codec's writer, and the codec template is instantiated here
 * for the whole program.
 */
#include "config/codec/app_config_codec.hpp"

#include "config/codec/enums.hpp"
#include "config/codec/plain_codecs.hpp"
#include "config/codec/records.hpp"

namespace dikto::config {

using json::field;
using namespace plain;
using OptF64 = json::OptionalCodec<json::F64Codec>;

// Every read and write of AppConfig goes through this table, so adding, removing or reordering an
// entry changes both the object keys accepted and the element positions of the array form. An
// entry without or_default, such as stt_config below, is one whose missing key a reader reports.
const json::RecordDef<AppConfig>& app_config_def() {
  using R = AppConfig;
  // A default-constructed AppConfig holds every absent-key value.
  constexpr auto keep = &keep_default<R>;
  // A function-local static is built on the first call, and C++ guarantees a single initialization
  // even under concurrent first calls, so later calls return the same table. The read entries go
  // in declaration order, which is the order the positional form expects, so a new member must sit
  // at the position it is meant to occupy.
  static const json::RecordDef<R> def{"AppConfig", {
      field<&R::config_version, U32>("config_version").or_default(keep),
      field<&R::hotkey, OptStr>("hotkey").or_default(keep),
      field<&R::toggle_dictation_hotkey, OptStr>("toggle_dictation_hotkey").or_default(keep),
      field<&R::recording_mode, json::OptionalCodec<RecordingModeCodec>>("recording_mode")
          .or_default(keep)
          .never_written(),
      // No default of its own: none when absent from an object, but the
      // positional form must carry it.
      field<&R::audio_device, OptStr>("audio_device").none_when_absent(),
      field<&R::stt_config, STTConfigCodec>("stt_config"),
      field<&R::formatting, FormattingConfigCodec>("formatting"),
      field<&R::privacy, PrivacyConfigCodec>("privacy"),
      field<&R::notifications, NotificationConfigCodec>("notifications").or_default(keep),
      field<&R::logging, LoggingConfigCodec>("logging").or_default(keep),
      field<&R::snippets, json::ListCodec<SnippetCodec>>("snippets"),
      field<&R::auto_start, Bool>("auto_start"),
      field<&R::voice_model, ModeModelRefCodec>("voice_model").or_default(keep),
      field<&R::language_model, ModeModelRefCodec>("language_model").or_default(keep),
      field<&R::languages, Strings>("languages").or_default(keep),
      field<&R::language, OptStr>("language").or_default(keep).never_written(),
      field<&R::secondary_language, OptStr>("secondary_language").or_default(keep).never_written(),
      field<&R::language_toggle_hotkey, OptStr>("language_toggle_hotkey").or_default(keep),
      field<&R::start_in_focus, Bool>("start_in_focus"),
      field<&R::window_width, OptF64>("window_width").or_default(keep).omit_if_empty(),
      field<&R::window_height, OptF64>("window_height").or_default(keep).omit_if_empty(),
      field<&R::min_hold_ms, U64>("min_hold_ms").or_default(keep),
      field<&R::onboarding_complete, Bool>("onboarding_complete").or_default(keep),
      field<&R::waveform_style, WaveformStyleCodec>("waveform_style").or_default(keep),
      field<&R::overlay_position, OverlayPositionCodec>("overlay_position").or_default(keep),
      field<&R::overlay_offset_x, I32>("overlay_offset_x").or_default(keep),
      field<&R::overlay_offset_y, I32>("overlay_offset_y").or_default(keep),
      field<&R::pill_scale, FiniteF64Codec<1.0>>("pill_scale").or_default(keep),
      field<&R::overlay_expand_direction, ExpandDirectionCodec>("overlay_expand_direction").or_default(keep),
      field<&R::overlay_active_preference, OverlayActivePreferenceCodec>("overlay_active_preference")
          .or_default(keep),
      field<&R::overlay_always_visible, Bool>("overlay_always_visible").or_default(keep),
      field<&R::overlay_idle_behavior, OverlayIdleBehaviorCodec>("overlay_idle_behavior").or_default(keep),
      field<&R::dictation_enabled, Bool>("dictation_enabled").or_default(keep),
      field<&R::user_email, OptStr>("user_email").or_default(keep),
      field<&R::marketing_opt_in, Bool>("marketing_opt_in").or_default(keep),
      field<&R::notifications_opt_in, Bool>("notifications_opt_in").or_default(keep),
      field<&R::onboarding_os_name, OptStr>("onboarding_os_name").or_default(keep),
      field<&R::onboarding_os_version, OptStr>("onboarding_os_version").or_default(keep),
      field<&R::command_config, CommandConfigCodec>("command_config").or_default(keep),
      field<&R::provider_keys, json::MapCodec<Str>>("provider_keys").or_default(keep),
      field<&R::default_llm_provider, OptStr>("default_llm_provider").or_default(keep).never_written(),
      field<&R::default_llm_model, OptStr>("default_llm_model").or_default(keep).never_written(),
      field<&R::custom_openai_endpoint, json::OptionalCodec<CustomOpenAiEndpointCodec>>("custom_openai_endpoint")
          .or_default(keep)
          .never_written(),
      field<&R::update_channel, UpdateChannelCodec>("update_channel").or_default(keep),
      field<&R::update_channel_locked, Bool>("update_channel_locked").or_default(keep),
      field<&R::last_update_check_ms, U64>("last_update_check_ms").or_default(keep),
      field<&R::pending_update_version, OptStr>("pending_update_version").or_default(keep),
      field<&R::sidebar_collapsed, Bool>("sidebar_collapsed").or_default(keep),
      field<&R::prompts_v2_migrated, Bool>("prompts_v2_migrated").or_default(keep),
      field<&R::coding_doc_prompts_transcribe_migrated, Bool>("coding_doc_prompts_transcribe_migrated")
          .or_default(keep),
      field<&R::prompts_v3_migrated, Bool>("prompts_v3_migrated").or_default(keep),
      field<&R::prompts_v4_migrated, Bool>("prompts_v4_migrated").or_default(keep),
      field<&R::prompts_v5_migrated, Bool>("prompts_v5_migrated").or_default(keep),
      field<&R::prompts_v6_migrated, Bool>("prompts_v6_migrated").or_default(keep),
      field<&R::prompts_v7_migrated, Bool>("prompts_v7_migrated").or_default(keep),
      field<&R::prompts_v8_migrated, Bool>("prompts_v8_migrated").or_default(keep),
      field<&R::removed_builtin_ids, Strings>("removed_builtin_ids").or_default(keep),
      field<&R::theme_preference, ThemePreferenceCodec>("theme_preference").or_default(keep),
      // Unset is left out; null and a string are written.
      field<&R::ui_locale, json::TriStateCodec<Str>>("ui_locale").or_default(keep).omit_if_empty(),
      field<&R::modes, json::ListCodec<DictationModeCodec>>("modes").or_default(keep),
      field<&R::active_mode_id, Str>("active_mode_id").or_default(keep),
      field<&R::default_mode_id, Str>("default_mode_id").or_default(keep),
      field<&R::mode_cycle_hotkey, OptStr>("mode_cycle_hotkey").or_default(keep),
      field<&R::voice_edit_hotkey, OptStr>("voice_edit_hotkey").or_default(keep),
      field<&R::ask_dikto_hotkey, OptStr>("ask_dikto_hotkey").or_default(keep),
      field<&R::return_to_origin, Bool>("return_to_origin").or_default(keep),
      field<&R::pause_media_during_dictation, Bool>("pause_media_during_dictation").or_default(keep),
      field<&R::duck_other_audio_during_dictation, Bool>("duck_other_audio_during_dictation").or_default(keep),
      field<&R::voice_capture_press_enter, Bool>("voice_capture_press_enter").or_default(keep),
      field<&R::voice_capture_search_engine, VoiceCaptureSearchEngineCodec>("voice_capture_search_engine")
          .or_default(keep),
      field<&R::commands, json::ListCodec<VoiceCommandItemCodec>>("commands").or_default(keep),
      field<&R::removed_builtin_command_ids, Strings>("removed_builtin_command_ids").or_default(keep),
      field<&R::sync_pending_command_deletes, Strings>("sync_pending_command_deletes").or_default(keep),
      field<&R::command_default_delivery, CommandDeliveryModeCodec>("command_default_delivery").or_default(keep),
      field<&R::decision_features, DecisionFeaturesCodec>("decision_features").or_default(keep),
      field<&R::recipe_library_url, Str>("recipe_library_url").or_default(keep),
      field<&R::beta_build, Bool>("beta_build").write_only().omit_if([](const R& c) { return !c.beta_build; }),
      field<&R::telemetry_forced, Bool>("telemetry_forced").write_only().omit_if([](const R& c) {
        // Returning true omits the key, so telemetry_forced appears in output only when set; like
        // beta_build it is write_only and its key is skipped on read, so a written true never
        // comes back into a loaded record.
        return !c.telemetry_forced;
      }),
      field<&R::sync_enabled, Bool>("sync_enabled").or_default(keep),
      field<&R::sync_preference_set, Bool>("sync_preference_set").or_default(keep),
      field<&R::sync_last_at, OptStr>("sync_last_at").or_default(keep),
      field<&R::sync_device_id, OptStr>("sync_device_id").or_default(keep),
      field<&R::sync_config_dirty, Bool>("sync_config_dirty").or_default(keep),
      field<&R::sync_settings_rev, OptStr>("sync_settings_rev").or_default(keep),
      field<&R::sync_last_merged_settings_at, OptStr>("sync_last_merged_settings_at").or_default(keep),
      field<&R::sync_last_merged_keys_at, OptStr>("sync_last_merged_keys_at").or_default(keep),
      field<&R::sync_encryption_secret, OptStr>("sync_encryption_secret").or_default(keep),
      field<&R::sync_restore_decision, OptStr>("sync_restore_decision").or_default(keep),
      field<&R::sync_restore_buckets, Strings>("sync_restore_buckets").or_default(keep),
      field<&R::sync_pending_mode_deletes, Strings>("sync_pending_mode_deletes").or_default(keep),
      field<&R::workspace_tasks_visible, Bool>("workspace_tasks_visible").or_default(keep),
      field<&R::workspace_reminders_nav_visible, Bool>("workspace_reminders_nav_visible").or_default(keep),
      field<&R::sync_paused, Bool>("sync_paused").or_default(keep),
      field<&R::workspace_last_export_at, OptStr>("workspace_last_export_at").or_default(keep),
      field<&R::account_email, OptStr>("account_email").or_default(keep),
      field<&R::device_token, OptStr>("device_token").or_default(keep),
  }};
  // The reference stays valid for the whole program, which lets AppConfigCodec take
  // &app_config_def as a template argument and reach the same table on every call.
  return def;
}

Result<AppConfig> parse_app_config_json(std::string_view text) {
  // The budget of 128 bounds how deeply arrays and objects may nest in the text; going beyond it
  // makes the read fail.
  return json::read_whole_text<AppConfigCodec>(text, kSettingsDepthBudget);
}

// No depth budget is passed here, unlike parse_app_config_json; the caller's reader is read from
// its current position, and checking what surrounds the record is left to the caller.
Result<AppConfig> deserialize_app_config_from_text(json::TextReader& r) { return AppConfigCodec::read_text(r); }

namespace {

// A generous estimate of the written size, dominated by the prompts, commands
// and snippets, so that the buffer is allocated once instead of growing
// through ever larger copies of a large file.
std::size_t estimated_size(const AppConfig& config) {
  // Fixed base of 16 KiB for everything not counted per item below.
  std::size_t size = 16 * 1024;
  // Each mode costs 1024 bytes plus its instructions with an eighth added; the multiplication
  // comes before the integer division, so 800 characters count as 800 * 9 / 8 = 900, and two such
  // modes add 2 * (1024 + 900) = 3848 to the base.
  for (const auto& mode : config.modes) size += 1024 + mode.ai_instructions.size() * 9 / 8;
  for (const auto& command : config.commands) {
    // Each command gets 1536 bytes plus its description length, then each of its triggers adds 16
    // bytes plus its own length.
    size += 1536 + command.description.size();
    for (const auto& trigger : command.triggers) size += 16 + trigger.size();
    // Only an AiPromptAction carries a system prompt to count; get_if returns null for every other
    // action kind, which adds nothing here.
    if (const auto* prompt = std::get_if<AiPromptAction>(&command.action)) size += prompt->system_prompt.size() * 9 / 8;
  }
  // Trigger and expansion are counted together with the extra eighth, e.g. 40 + 120 characters
  // give 64 + 160 * 9 / 8 = 244 bytes.
  for (const auto& snippet : config.snippets) size += 64 + (snippet.trigger.size() + snippet.expansion.size()) * 9 / 8;
  // Custom formatting rules add their pattern and replacement lengths without the extra eighth.
  for (const auto& rule : config.formatting.custom_rules) size += 128 + rule.pattern.size() + rule.replacement.size();
  // The estimate only sizes the reservation and the written text does not depend on it, so a value
  // that is too small just lets the string grow as usual.
  return size;
}

}  // namespace

// Appends rather than replaces: text already in out stays in front, which is why the reservation
// is out.size() plus the estimate.
void serialize_app_config_pretty(const AppConfig& config, std::string& out) {
  out.reserve(out.size() + estimated_size(config));
  json::Writer w(out, json::Layout::Pretty);
  AppConfigCodec::write(w, config);
}

// Same steps as the pretty form; only the Layout given to the writer differs, so both forms carry
// the same keys in the same order.
void serialize_app_config_compact(const AppConfig& config, std::string& out) {
  out.reserve(out.size() + estimated_size(config));
  json::Writer w(out, json::Layout::Compact);
  AppConfigCodec::write(w, config);
}

}  // namespace dikto::config

namespace dikto::json {

// Explicit instantiation definition matching the extern template declaration in the header: the
// AppConfig codec's members are compiled only here, and other files that include the header link
// against them.
template struct RecordCodec<config::AppConfig, &config::app_config_def>;

}  // namespace dikto::json
