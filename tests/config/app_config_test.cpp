/*
 * Pins the configuration defaults. Each member of a new record from default_app_config is checked
 * against the value a default-constructed AppConfig holds, which is what the readers use when a
 * key is missing. The section defaults for missing inner keys, the single-member helpers, deep
 * copies, UI locale normalisation and the detection of inherit model references are checked too.
 * The expected_new_* helpers spell out the sections a new record carries and are shared by the
 * first two tests.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config/builtin_commands.hpp"
#include "config/builtin_modes.hpp"

namespace dikto::config {
namespace {

using Strings = std::vector<std::string>;
using OptText = std::optional<std::string>;
// An empty optional, used wherever a member has no value.
const OptText kUnset;

// The speech section of a new record, spelled out.
STTConfig expected_new_stt() {
  // The speech section of a new record: cloud mode with the groq provider, no keys or models, and
  // a light audio filter that is switched on.
  STTConfig stt;
  stt.mode = STTMode::Cloud;
  stt.provider = "groq";
  stt.api_keys = {};
  stt.api_key = kUnset;
  stt.local_model = kUnset;
  stt.cloud_transcription_model = kUnset;
  stt.vad_preset = VADPreset::Balanced;
  stt.audio_filter = {.enabled = true,
                      .preset = AudioFilterPreset::Light,
                      .highpass_cutoff_hz = 80.0F,
                      .noise_gate_threshold_db = -45.0F,
                      .compressor_ratio = 3.0F,
                      .compressor_threshold_db = -18.0F,
                      .normalize_target_db = -6.0F};
  // Transcription timeouts: a floor of 12 s for cloud and 30 s for local, a cap of 120 s, a
  // multiplier of 2.0 and a 10 s buffer.
  stt.transcription_timeout = {.timeout_min_seconds_cloud = 12,
                               .timeout_min_seconds_local = 30,
                               .timeout_max_seconds = 120,
                               .timeout_multiplier = 2.0,
                               .timeout_buffer_seconds = 10};
  return stt;
}

// The formatting section: one per-app rule that sends text to notepad.exe by clipboard, with no
// delay or threshold overrides of its own.
FormattingConfig expected_new_formatting() {
  return {.voice_commands = true,
          .filler_word_removal = false,
          .auto_punctuation = true,
          .custom_rules = {},
          .injection_method = InjectionMethod::Auto,
          .keystroke_delay_ms = 10,
          .clipboard_threshold = 50,
          .retry_attempts = 3,
          .retry_delay_ms = 100,
          .force_clipboard_apps = {},
          .app_injection_rules = {{.process_name = "notepad.exe",
                                   .display_name = "Notepad",
                                   .method = InjectionMethod::Clipboard,
                                   .keystroke_delay_ms = std::nullopt,
                                   .clipboard_threshold = std::nullopt}}};
}

// The privacy section: one sensitive-app pattern, matched on process name, that forces local
// processing; recordings are kept for 7 days as opus.
PrivacyConfig expected_new_privacy() {
  return {.history_retention_days = 30,
          .telemetry_enabled = false,
          .sensitive_app_detection = true,
          .sensitive_app_patterns = {{.pattern = "(?i)(1password|bitwarden|keepass|lastpass|dashlane|nordpass)",
                                      .pattern_type = PatternType::ProcessName,
                                      .action = SensitiveAppAction::ForceLocal}},
          .keep_recordings = true,
          .recording_retention_days = 7,
          .recording_format = RecordingFormat::opus};
}

// Every member of a new record (`fresh`) and of the record the readers build
// for an object lacking the key (`absent`, a default-constructed AppConfig).
TEST(AppConfigDefaults, EveryMemberOfNewRecordAndForAbsentKey) {
  // The first stamp goes to the built-in modes and the second to the built-in commands, as their
  // checks below show.
  const AppConfig fresh = default_app_config("2026-01-02T03:04:05Z", "2026-01-02T03:04:06Z");
  const AppConfig absent{};

// Checks one member in both records, each under a trace naming the member so a failure says which
// one; do/while(false) lets the macro stand as a single statement.
#define FIELD(member, new_value, absent_value)   \
  do {                                           \
    SCOPED_TRACE(#member);                       \
    EXPECT_EQ(fresh.member, new_value);          \
    EXPECT_EQ(absent.member, absent_value);      \
  } while (false)
// For members where the new record and the missing-key record agree.
#define SAME(member, value) FIELD(member, value, value)
// A member the readers require: only the new record's value applies.
#define REQUIRED(member, new_value) \
  do {                              \
    SCOPED_TRACE(#member);          \
    EXPECT_EQ(fresh.member, new_value); \
  } while (false)

  SAME(config_version, 29U);
  SAME(hotkey, OptText("Ctrl+Win"));
  SAME(toggle_dictation_hotkey, kUnset);
  SAME(recording_mode, std::optional<RecordingMode>());
  SAME(audio_device, kUnset);
  // The readers require these keys, so there is no missing-key value to compare.
  REQUIRED(stt_config, expected_new_stt());
  REQUIRED(formatting, expected_new_formatting());
  REQUIRED(privacy, expected_new_privacy());
  SAME(notifications, (NotificationConfig{.show_completion = false, .show_errors = true, .show_updates = true,
                                          .sound_enabled = false}));
  SAME(logging, (LoggingConfig{.enabled = false, .level = LogLevel::Info, .max_records = 2000,
                               .capture_llm_polish = false}));
  REQUIRED(snippets, std::vector<Snippet>());
  REQUIRED(auto_start, true);
  SAME(voice_model, (ModeModelRef{.provider = "groq", .model_id = ""}));
  SAME(language_model, (ModeModelRef{.provider = "", .model_id = ""}));
  SAME(languages, Strings{"en"});
  SAME(language, kUnset);
  SAME(secondary_language, kUnset);
  SAME(language_toggle_hotkey, kUnset);
  REQUIRED(start_in_focus, true);
  SAME(window_width, std::optional<double>());
  SAME(window_height, std::optional<double>());
  SAME(min_hold_ms, 300U);
  SAME(onboarding_complete, false);
  SAME(waveform_style, WaveformStyle::Ramp);
  SAME(overlay_position, OverlayPosition::BottomCenter);
  SAME(overlay_offset_x, 0);
  SAME(overlay_offset_y, 0);
  SAME(pill_scale, 1.0);
  SAME(overlay_expand_direction, ExpandDirection::Up);
  SAME(overlay_active_preference, OverlayActivePreference::Mini);
  SAME(overlay_always_visible, false);
  SAME(overlay_idle_behavior, OverlayIdleBehavior::Visible);
  SAME(dictation_enabled, true);
  SAME(user_email, kUnset);
  SAME(marketing_opt_in, false);
  SAME(notifications_opt_in, false);
  SAME(onboarding_os_name, kUnset);
  SAME(onboarding_os_version, kUnset);
  SAME(command_config, (CommandConfig{.enabled = false, .hotkey = kUnset, .provider = kUnset, .api_keys = {},
                                      .models = {}, .api_key = kUnset, .model = kUnset}));
  SAME(provider_keys, StringMap());
  SAME(default_llm_provider, kUnset);
  SAME(default_llm_model, kUnset);
  SAME(custom_openai_endpoint, std::optional<CustomOpenAiEndpoint>());
  SAME(update_channel, UpdateChannel::stable);
  SAME(update_channel_locked, false);
  SAME(last_update_check_ms, 0U);
  SAME(pending_update_version, kUnset);
  SAME(sidebar_collapsed, false);
  // A new record starts with the migration flags set, while a record lacking them reads as
  // unmigrated.
  FIELD(prompts_v2_migrated, true, false);
  FIELD(coding_doc_prompts_transcribe_migrated, true, false);
  FIELD(prompts_v3_migrated, true, false);
  FIELD(prompts_v4_migrated, true, false);
  FIELD(prompts_v5_migrated, true, false);
  FIELD(prompts_v6_migrated, true, false);
  FIELD(prompts_v7_migrated, true, false);
  FIELD(prompts_v8_migrated, true, false);
  SAME(removed_builtin_ids, Strings());
  SAME(theme_preference, ThemePreference::Auto);
  SAME(ui_locale, OptionalUiLocale());
  // Built-in modes and commands fill a new record, but a missing key gives an empty list.
  FIELD(modes, build_default_modes("2026-01-02T03:04:05Z"), std::vector<DictationMode>());
  SAME(active_mode_id, "default");
  SAME(default_mode_id, "default");
  SAME(mode_cycle_hotkey, OptText("Ctrl+Shift+M"));
  SAME(voice_edit_hotkey, kUnset);
  SAME(ask_dikto_hotkey, kUnset);
  SAME(return_to_origin, true);
  SAME(pause_media_during_dictation, false);
  SAME(duck_other_audio_during_dictation, false);
  SAME(voice_capture_press_enter, false);
  SAME(voice_capture_search_engine, VoiceCaptureSearchEngine::duckduckgo);
  FIELD(commands, builtin_commands("2026-01-02T03:04:06Z"), std::vector<VoiceCommandItem>());
  SAME(removed_builtin_command_ids, Strings());
  SAME(sync_pending_command_deletes, Strings());
  SAME(command_default_delivery, CommandDeliveryMode::instant_insert);
  SAME(decision_features, DecisionFeatures{});
  SAME(recipe_library_url, "https://cloud.dikto.io");
  SAME(beta_build, false);
  SAME(telemetry_forced, false);
  SAME(sync_enabled, false);
  SAME(sync_preference_set, false);
  SAME(sync_last_at, kUnset);
  SAME(sync_device_id, kUnset);
  SAME(sync_config_dirty, false);
  SAME(sync_settings_rev, kUnset);
  SAME(sync_last_merged_settings_at, kUnset);
  SAME(sync_last_merged_keys_at, kUnset);
  SAME(sync_encryption_secret, kUnset);
  SAME(sync_restore_decision, kUnset);
  SAME(sync_restore_buckets, Strings());
  SAME(sync_pending_mode_deletes, Strings());
  // These flags are reversed: hidden in a new record, visible when the key is missing.
  FIELD(workspace_tasks_visible, false, true);
  FIELD(workspace_reminders_nav_visible, false, true);
  SAME(sync_paused, false);
  SAME(workspace_last_export_at, kUnset);
  SAME(account_email, kUnset);
  SAME(device_token, kUnset);
#undef FIELD
#undef SAME
#undef REQUIRED
}

// Values the readers take for a missing key inside a section object, where
// they differ from a new record's section.
TEST(AppConfigDefaults, SectionMembersForAbsentKey) {
  // The default filter inside STTConfig equals the new record's Light filter, while a bare
  // AudioFilterConfig is Off. So a missing inner preset and a missing filter object give different
  // results.
  EXPECT_EQ(AudioFilterConfig{}.preset, AudioFilterPreset::Off);  // missing `audio_filter` object: Light
  EXPECT_EQ(STTConfig{}.audio_filter, expected_new_stt().audio_filter);
  EXPECT_EQ(STTConfig{}.transcription_timeout, expected_new_stt().transcription_timeout);
  // A missing auto_punctuation reads as false, although a new record sets it true.
  const FormattingConfig formatting{};
  EXPECT_FALSE(formatting.filler_word_removal);
  EXPECT_FALSE(formatting.auto_punctuation);
  EXPECT_EQ(formatting.retry_attempts, 3U);
  EXPECT_EQ(formatting.retry_delay_ms, 100U);
  EXPECT_TRUE(formatting.force_clipboard_apps.empty());
  EXPECT_TRUE(formatting.app_injection_rules.empty());
  // A formatting rule without the flag is treated as a regex.
  EXPECT_TRUE(FormattingRule{}.is_regex);
  const PrivacyConfig privacy{};
  EXPECT_TRUE(privacy.keep_recordings);
  EXPECT_EQ(privacy.recording_retention_days, 7U);
  EXPECT_EQ(privacy.recording_format, RecordingFormat::opus);
  EXPECT_FALSE(LoggingConfig{}.capture_llm_polish);
  EXPECT_EQ(CustomOpenAiEndpoint{}.model_id, "");
}

TEST(AppConfigDefaults, SingleMemberHelpersAndCopies) {
  EXPECT_EQ(default_mode_id(), "default");
  EXPECT_EQ(default_mode_cycle_hotkey(), OptText("Ctrl+Shift+M"));
  EXPECT_EQ(default_languages(), Strings{"en"});
  EXPECT_EQ(default_voice_model(), (ModeModelRef{"groq", ""}));
  const std::string url = default_recipe_library_url();
  // Only the shape of the URL is checked: its length, the https scheme and no trailing slash.
  EXPECT_EQ(url.size(), 22U);
  EXPECT_TRUE(url.starts_with("https://"));
  EXPECT_FALSE(url.ends_with("/"));

  // Without arguments the stamps come from the clock. Clearing nested vectors in the clone leaves
  // the original unchanged, so the copy is deep.
  const AppConfig original = default_app_config();
  AppConfig copy = clone_app_config(original);
  EXPECT_EQ(copy, original);
  copy.modes[1].ai_instructions.clear();
  copy.commands[0].triggers.clear();
  EXPECT_NE(copy, original);
  EXPECT_FALSE(original.modes[1].ai_instructions.empty());
  // Two clock readings; both are RFC 3339 UTC texts.
  EXPECT_TRUE(original.modes[0].created_at.ends_with("Z"));
  // Index 10 is the 'T' between date and time in "YYYY-MM-DDTHH:MM:SS".
  EXPECT_EQ(original.modes[0].created_at[10], 'T');
  EXPECT_TRUE(original.commands[0].created_at.ends_with("Z"));
}

TEST(UiLocale, Normalisation) {
  const struct {
    const char* input;
    OptText code;
  } cases[] = {
      {" FR ", "fr"}, {"en", "en"}, {"Ar", "ar"}, {"\tes\n", "es"}, {"pt", kUnset},
      {"fr-FR", kUnset}, {"en_US", kUnset}, {"", kUnset}, {"  ", kUnset}, {"e n", kUnset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_ui_locale(c.input), c.code);
  }
  // Nested optional: an empty outer means "not given", and an empty inner means "cleared on
  // purpose". Normalising keeps both apart and turns an unsupported code into "not given", not
  // "cleared".
  const OptionalUiLocale cleared(std::in_place, std::nullopt);
  EXPECT_EQ(normalize_optional_ui_locale(std::nullopt), OptionalUiLocale());
  EXPECT_EQ(normalize_optional_ui_locale(cleared), cleared);
  EXPECT_EQ(normalize_optional_ui_locale(OptionalUiLocale(std::in_place, " ES")), OptionalUiLocale(std::in_place, "es"));
  EXPECT_EQ(normalize_optional_ui_locale(OptionalUiLocale(std::in_place, "pt")), OptionalUiLocale());
}

TEST(ModeModelRefInherit, ByTrimmedProvider) {
  const struct {
    const char* provider;
    bool inherits;
  } cases[] = {
      {"", true},           {"   ", true},         {"inherit", true},         {"INHERIT", true},
      {" Inherit\t", true}, {"\u00a0inherit\u3000", true}, {"groq", false}, {"inherits", false},
      {"in herit", false},  {"\u0130nherit", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    EXPECT_EQ(is_inherit_model_ref({.provider = c.provider, .model_id = "some-model"}), c.inherits);
  }
}

}  // namespace
}  // namespace dikto::config
