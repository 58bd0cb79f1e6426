/*
 * Shared fixtures for the settings codec tests. kRequired is the smallest object text that reads.
 * positional_elements writes a record field by field; array_of joins those texts into the array
 * form, so the same values can be read by position or by key. varied_record is a fixed record
 * moved off its defaults, and Gen builds seeded pseudo-random records, modes and commands.
 * Readers' results are compared with as_read_back of the record written.
 */
#pragma once
// Sample settings records and texts shared by the settings codec tests: the
// required members of an object, a varied record and its positional elements,
// and a generator of varied records.

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/codec/app_config_codec.hpp"
#include "config/codec/records.hpp"
#include "core/json/writer.hpp"

namespace dikto::config::testing {

// The six required members of an object, with valid values.
inline const std::string kRequired =
    R"("stt_config":{"vad_preset":"Balanced"},)"
    R"("formatting":{"voice_commands":true,"custom_rules":[],"injection_method":"Auto","keystroke_delay_ms":10,)"
    R"("clipboard_threshold":50},)"
    R"("privacy":{"history_retention_days":30,"telemetry_enabled":false,"sensitive_app_detection":true,)"
    R"("sensitive_app_patterns":[]},"snippets":[],"auto_start":false,"start_in_focus":false)";

// The elements of a record's positional form, each written by its field.
inline std::vector<std::string> positional_elements(const AppConfig& config) {
  // Walks app_config_def's fields in order and writes each one through its own write function into
  // a compact Writer. Index i of the result therefore matches position i of the array form.
  std::vector<std::string> out;
  for (const auto& f : app_config_def().fields()) {
    // A field without a reader has no position in the array. Skipping it keeps the indices aligned
    // with positions, which gives the 94 elements the values test expects.
    if (!f.read) continue;
    std::string text;
    json::Writer w(text, json::Layout::Compact);
    f.write(w, config);
    out.push_back(std::move(text));
  }
  // The endpoint's fields are never written; give them by position.
  out.at(42) = R"(["u","k","m"])";
  return out;
}

// Joins the first count elements with commas inside brackets; a count of 0 gives "[]".
// Precondition: count is no more than elements.size(), because operator[] does not check the
// index.
inline std::string array_of(const std::vector<std::string>& elements, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + elements[i];
  return out + "]";
}

inline AppConfig varied_record() {
  // Starts from the default record built from two timestamp texts. The lines below move members
  // away from their defaults so that a read-back value can be told apart from a default one.
  AppConfig c = default_app_config("2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z");
  c.formatting.auto_punctuation = false;  // never written
  c.recording_mode = RecordingMode::Toggle;
  c.audio_device = "Mic";
  c.language = "de";
  c.window_width = 640.5;
  // ui_locale has three states: the outer optional empty (key absent), the outer set with an empty
  // inner value (key given as null), or the outer set with text, as here.
  c.ui_locale = OptionalUiLocale(std::in_place, "es");
  // These texts must match the array placed at position 42 by positional_elements.
  c.custom_openai_endpoint = CustomOpenAiEndpoint{.base_url = "u", .api_key = "k", .model_id = "m"};
  c.provider_keys = {{"openai", "sk"}};
  c.snippets = {{.trigger = "t", .expansion = "e"}};
  c.sync_paused = true;
  c.device_token = "tok";
  return c;
}

// Generator of varied settings records, modes and voice commands.
class Gen {
 public:
  // Seeding mt19937 makes every sequence of draws repeatable for a given seed on a given standard
  // library, which is what makes a SCOPED_TRACE of the seed useful.
  explicit Gen(unsigned seed) : rng_(seed) {}

  // True and false each have a one-in-two chance.
  bool coin() { return pick(2) == 0; }
  // Returns a uniform index in [0, n-1]. Precondition: n is at least 1, since n - 1 would wrap for
  // 0.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <class E>
  E variant(std::size_t count) {
    // Converts a uniform index 0 to count-1 to E, so count decides how many of E's values can be
    // reached.
    return static_cast<E>(pick(count));
  }

  // Joins zero to seven random pieces, so the result may be empty. The pieces mix quotes,
  // backslashes, control bytes, multibyte UTF-8, JSON punctuation and the literal words null and
  // 0. This exercises escaping in the writer and unescaping in the reader.
  std::string text() {
    static const std::vector<std::string> pieces{"a", "Z", " ", "\"", "\\", "/", "\t", "\n", "\x01", "\x1f",
                                                 "\x7f", "é", "→", "😀", "{", "]", ",", ":", "null", "0"};
    std::string out;
    for (std::size_t n = pick(8); n > 0; --n) out += pieces[pick(pieces.size())];
    return out;
  }
  // Half the calls give no value, the other half give text(), which may itself be empty.
  std::optional<std::string> opt_text() { return coin() ? std::nullopt : std::optional(text()); }
  std::vector<std::string> texts() {
    // Zero to three strings, each from text().
    std::vector<std::string> out(pick(4));
    for (auto& s : out) s = text();
    return out;
  }
  StringMap map() {
    StringMap out;
    // A repeated key overwrites the earlier entry, so the map can hold fewer than n entries.
    for (std::size_t n = pick(4); n > 0; --n) out[text()] = text();
    return out;
  }

  template <class T>
  T integer() {
    // Each branch has a one-in-four chance: T's maximum, T's minimum, zero, or a draw in [-1000,
    // 100000]. For an unsigned T a negative draw wraps on the cast, so -1 becomes 4294967295 as
    // uint32.
    switch (pick(4)) {
      case 0: return std::numeric_limits<T>::max();
      case 1: return std::numeric_limits<T>::min();
      case 2: return 0;
      default: return static_cast<T>(std::uniform_int_distribution<long long>(-1000, 100000)(rng_));
    }
  }
  double f64() {
    static const double special[] = {0.0, -0.0, 1.0, 0.1, 1e-7, 1.5e16, 1e300, 5e-324, -2.5, 720.0,
                                     std::numeric_limits<double>::max()};
    // Half the time the value comes from the specials, which include negative zero, the smallest
    // subnormal, large exponents and the largest double, to stress number formatting. Otherwise it
    // is drawn uniformly from -1e6 to 1e6.
    if (coin()) return special[pick(std::size(special))];
    return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
  }
  float f32() {
    // Same scheme as f64 in float: the specials include the smallest float subnormal and the
    // largest float; the uniform draw is from -1e4 to 1e4.
    static const float special[] = {0.0F, 80.0F, -45.0F, 0.1F, 1e-7F, 1e-45F, 3.4028235e38F, -6.0F, 1e13F};
    if (coin()) return special[pick(std::size(special))];
    return std::uniform_real_distribution<float>(-1e4F, 1e4F)(rng_);
  }

  ModeModelRef model_ref() {
    // Mixes empty, exact and padded or differently cased provider texts. Which of these count as
    // inheriting is decided by is_inherit_model_ref, which as_read_back also uses.
    static const char* providers[] = {"", "inherit", " Inherit ", "groq", "openai"};
    return {.provider = providers[pick(std::size(providers))], .model_id = text()};
  }

  DictationMode mode() {
    DictationMode m;
    m.id = text();
    m.name = text();
    m.icon = opt_text();
    m.logo_slug = opt_text();
    m.logo_domain = opt_text();
    m.accent_color = text();
    m.ai_instructions = text();
    m.voice_model = model_ref();
    m.language_model = model_ref();
    m.languages = texts();
    m.improve_enabled = coin();
    // app_content_depth is left empty in half the cases, so both the null and the present form of
    // the member are written.
    m.context = {.enabled = coin(), .read_app = coin(),
                 .app_content_depth = coin() ? std::nullopt : std::optional(variant<AppContentDepth>(4)),
                 .read_clipboard = coin(), .read_selection = coin(), .include_system_info = coin()};
    for (std::size_t n = pick(3); n > 0; --n) {
      m.auto_activate_rules.push_back(
          {.app_pattern = text(), .pattern_type = variant<PatternType>(4), .os = variant<AutoActivateOs>(4)});
    }
    m.is_builtin = coin();
    m.is_deletable = coin();
    m.created_at = text();
    m.updated_at = text();
    return m;
  }

  CommandActionSpec action() {
    // Cases 0 to 6 each give one action kind, and 7 falls to the default. Each of the eight kinds
    // therefore has a one-in-eight chance.
    switch (pick(8)) {
      case 0: return AiPromptAction{text()};
      case 1: return NoteAction{opt_text()};
      case 2: return SearchAction{opt_text(), opt_text()};
      case 3: return OpenUrlAction{opt_text()};
      case 4: return ClipboardAction{};
      case 5: return KeyPressAction{text()};
      case 6: return PunctuationAction{};
      default: return WebhookAction{text(), text(), map()};
    }
  }

  VoiceCommandItem command() {
    return {.id = text(), .name = text(), .description = text(), .icon = text(),
            .category = variant<CommandCategory>(5), .is_builtin = coin(), .enabled = coin(), .triggers = texts(),
            .trigger_match = variant<TriggerMatchKind>(5), .selection_requirement = variant<SelectionRequirement>(3),
            .context = {coin(), coin(), coin(), coin()}, .action = action(),
            .delivery = variant<CommandDeliveryMode>(5), .created_at = text(), .updated_at = text()};
  }

  // Fills every member from the shared generator in the order written. Reordering these lines
  // changes which record each seed produces, although each seed still yields varied records.
  AppConfig config() {
    AppConfig c;
    c.config_version = integer<std::uint32_t>();
    c.hotkey = opt_text();
    c.toggle_dictation_hotkey = opt_text();
    // Set although never written; as_read_back puts it back to the absent value before the
    // comparison.
    c.recording_mode = coin() ? std::nullopt : std::optional(variant<RecordingMode>(2));
    c.audio_device = opt_text();
    auto& stt = c.stt_config;
    stt.mode = variant<STTMode>(4);
    stt.provider = text();
    stt.api_keys = map();
    stt.api_key = opt_text();
    stt.vad_preset = variant<VADPreset>(3);
    stt.audio_filter = {coin(), variant<AudioFilterPreset>(4), f32(), f32(), f32(), f32(), f32()};
    stt.transcription_timeout = {integer<std::uint64_t>(), integer<std::uint64_t>(), integer<std::uint64_t>(), f64(),
                                 integer<std::uint64_t>()};
    auto& fmt = c.formatting;
    fmt.voice_commands = coin();
    fmt.filler_word_removal = coin();
    fmt.auto_punctuation = coin();
    for (std::size_t n = pick(3); n > 0; --n) fmt.custom_rules.push_back({text(), text(), coin(), coin()});
    fmt.injection_method = variant<InjectionMethod>(4);
    fmt.keystroke_delay_ms = integer<std::uint64_t>();
    fmt.clipboard_threshold = integer<std::uint64_t>();
    fmt.retry_attempts = integer<std::uint32_t>();
    fmt.retry_delay_ms = integer<std::uint64_t>();
    fmt.force_clipboard_apps = texts();
    for (std::size_t n = pick(3); n > 0; --n) {
      fmt.app_injection_rules.push_back(
          {text(), opt_text(), variant<InjectionMethod>(4),
           coin() ? std::nullopt : std::optional(integer<std::uint64_t>()),
           coin() ? std::nullopt : std::optional(integer<std::uint64_t>())});
    }
    c.privacy = {integer<std::uint32_t>(), coin(), coin(), {}, coin(), integer<std::uint32_t>(),
                 variant<RecordingFormat>(2)};
    for (std::size_t n = pick(3); n > 0; --n) c.privacy.sensitive_app_patterns.push_back({text(), variant<PatternType>(4)});
    c.notifications = {coin(), coin(), coin(), coin()};
    c.logging = {coin(), variant<LogLevel>(5), integer<std::uint32_t>(), coin()};
    for (std::size_t n = pick(3); n > 0; --n) c.snippets.push_back({text(), text()});
    c.auto_start = coin();
    c.voice_model = model_ref();
    c.language_model = model_ref();
    c.languages = texts();
    c.language = opt_text();
    c.start_in_focus = coin();
    // The window sizes are left unset half the time, so both the present and the absent state are
    // covered.
    if (coin()) c.window_width = f64();
    if (coin()) c.window_height = f64();
    c.min_hold_ms = integer<std::uint64_t>();
    c.waveform_style = variant<WaveformStyle>(3);
    c.overlay_position = variant<OverlayPosition>(9);
    c.overlay_offset_x = integer<std::int32_t>();
    c.overlay_offset_y = integer<std::int32_t>();
    c.pill_scale = f64();
    c.overlay_expand_direction = variant<ExpandDirection>(3);
    c.overlay_idle_behavior = variant<OverlayIdleBehavior>(4);
    c.user_email = opt_text();
    c.command_config = {coin(), opt_text(), opt_text(), map(), map(), opt_text(), opt_text()};
    c.provider_keys = map();
    c.default_llm_provider = opt_text();
    if (coin()) c.custom_openai_endpoint = CustomOpenAiEndpoint{text(), text(), text()};
    c.update_channel = variant<UpdateChannel>(2);
    c.last_update_check_ms = integer<std::uint64_t>();
    c.prompts_v4_migrated = coin();
    c.removed_builtin_ids = texts();
    c.theme_preference = variant<ThemePreference>(3);
    // Covers all three ui_locale states: absent, present as null, and present as text.
    switch (pick(3)) {
      case 0: c.ui_locale = std::nullopt; break;
      case 1: c.ui_locale = OptionalUiLocale(std::in_place, std::nullopt); break;
      default: c.ui_locale = OptionalUiLocale(std::in_place, text());
    }
    // Zero to three modes, and likewise zero to three commands below.
    for (std::size_t n = pick(4); n > 0; --n) c.modes.push_back(mode());
    c.active_mode_id = text();
    c.mode_cycle_hotkey = opt_text();
    c.voice_capture_search_engine = variant<VoiceCaptureSearchEngine>(4);
    for (std::size_t n = pick(4); n > 0; --n) c.commands.push_back(command());
    c.command_default_delivery = variant<CommandDeliveryMode>(5);
    c.decision_features = {coin(), coin(), coin(), coin(), coin()};
    c.recipe_library_url = text();
    c.beta_build = coin();
    c.telemetry_forced = coin();
    c.sync_last_at = opt_text();
    c.sync_restore_buckets = texts();
    c.workspace_tasks_visible = coin();
    c.device_token = opt_text();
    return c;
  }

 private:
  // The single engine shared by every generator method, so each call shifts the draws seen by
  // every later call.
  std::mt19937 rng_;
};

// What a record becomes once written and read back: the members that are
// never written take their absent-key values, and a model reference of a mode
// that inherits comes back empty.
inline AppConfig as_read_back(AppConfig c) {
  // A default-constructed AppConfig supplies each reset value.
  const AppConfig absent;
  c.recording_mode = absent.recording_mode;
  c.language = absent.language;
  c.secondary_language = absent.secondary_language;
  c.default_llm_provider = absent.default_llm_provider;
  c.default_llm_model = absent.default_llm_model;
  c.custom_openai_endpoint = absent.custom_openai_endpoint;
  // These two are set to false directly; the values test expects a read to leave them false even
  // when their keys are given.
  c.beta_build = false;
  c.telemetry_forced = false;
  const STTConfig stt_absent;
  c.stt_config.mode = stt_absent.mode;
  c.stt_config.provider = stt_absent.provider;
  c.stt_config.api_keys = stt_absent.api_keys;
  c.stt_config.api_key = stt_absent.api_key;
  c.stt_config.local_model = stt_absent.local_model;
  c.stt_config.cloud_transcription_model = stt_absent.cloud_transcription_model;
  c.formatting.filler_word_removal = false;
  c.formatting.auto_punctuation = false;
  // Only enabled and hotkey survive. Every other CommandConfig member takes the value it gets from
  // the designated initializer, that is, its default.
  c.command_config = {.enabled = c.command_config.enabled, .hotkey = c.command_config.hotkey};
  // Only a model reference that is_inherit_model_ref accepts is cleared; the others stay as
  // written.
  for (auto& mode : c.modes) {
    if (is_inherit_model_ref(mode.voice_model)) mode.voice_model = {};
    if (is_inherit_model_ref(mode.language_model)) mode.language_model = {};
  }
  return c;
}

}  // namespace dikto::config::testing
