// The settings file: config.json written from a new record, the settings
// record read from text by key and by position, and the members the writers
// leave out or add.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config/codec/app_config_codec.hpp"
#include "config/settings_samples.hpp"

namespace dikto::config {
namespace {

using testing::array_of;
using testing::kRequired;
using testing::positional_elements;
using testing::varied_record;

// Indented writer into a fresh string; the golden test compares its output byte for byte.
std::string pretty(const AppConfig& config) {
  std::string out;
  serialize_app_config_pretty(config, out);
  return out;
}

// Writer with no whitespace between tokens, so tests can search for exact runs of adjacent
// members.
std::string compact(const AppConfig& config) {
  std::string out;
  serialize_app_config_compact(config, out);
  return out;
}

// Records a test failure carrying the parse error but still returns a default AppConfig, so the
// caller keeps running.
AppConfig read_ok(const std::string& text) {
  auto config = parse_app_config_json(text);
  EXPECT_TRUE(config.has_value()) << config.error();
  return config.value_or(AppConfig{});
}

TEST(SettingsFile, NewRecordIsWrittenAsTheCommittedFile) {
  // Binary mode keeps the fixture's line endings as stored, so the byte comparison sees them
  // unchanged.
  std::ifstream file(DIKTO_FIXTURES_DIR "/config/new_settings.json", std::ios::binary);
  ASSERT_TRUE(file.good());
  std::stringstream golden;
  golden << file.rdbuf();
  const AppConfig config = default_app_config("2026-01-01T00:00:00.000000Z", "2026-01-02T00:00:00.000000Z");
  EXPECT_EQ(pretty(config), golden.str());
  // The writer adds nothing after the closing brace, not even a newline.
  EXPECT_EQ(golden.str().back(), '}');
  // Compact: the same members with no whitespace between tokens.
  const std::string text = compact(config);
  // A fixed-length prefix pins the first members and their order without repeating the whole
  // record.
  EXPECT_EQ(text.substr(0, 48), R"({"config_version":29,"hotkey":"Ctrl+Win","toggle)");
  // Parsing both texts to equal configs ties the compact form to the golden file without needing a
  // second fixture.
  EXPECT_EQ(parse_app_config_json(text), parse_app_config_json(golden.str()));
}

TEST(SettingsFile, ObjectWithOnlyTheRequiredKeys) {
  // Every key outside kRequired falls back to the defaults listed below, which serve as the
  // reference for what an absent key means.
  const AppConfig c = read_ok("{" + kRequired + "}");
  EXPECT_EQ(c.config_version, 29u);
  EXPECT_EQ(c.hotkey, "Ctrl+Win");
  EXPECT_EQ(c.mode_cycle_hotkey, "Ctrl+Shift+M");
  EXPECT_EQ(c.languages, std::vector<std::string>{"en"});
  EXPECT_EQ(c.min_hold_ms, 300u);
  EXPECT_EQ(c.pill_scale, 1.0);
  EXPECT_TRUE(c.dictation_enabled && c.return_to_origin && c.workspace_tasks_visible &&
              c.workspace_reminders_nav_visible);
  EXPECT_FALSE(c.onboarding_complete || c.prompts_v2_migrated || c.prompts_v8_migrated || c.sync_enabled ||
               c.sync_paused || c.beta_build || c.telemetry_forced || c.notifications.show_completion);
  EXPECT_TRUE(c.notifications.show_errors && c.notifications.show_updates);
  EXPECT_EQ(c.logging, (LoggingConfig{.enabled = false, .level = LogLevel::Info, .max_records = 2000}));
  EXPECT_EQ(c.waveform_style, WaveformStyle::Ramp);
  EXPECT_EQ(c.overlay_position, OverlayPosition::BottomCenter);
  EXPECT_EQ(c.theme_preference, ThemePreference::Auto);
  EXPECT_EQ(c.command_default_delivery, CommandDeliveryMode::instant_insert);
  EXPECT_EQ(c.active_mode_id, "default");
  EXPECT_EQ(c.default_mode_id, "default");
  EXPECT_EQ(c.voice_model, (ModeModelRef{.provider = "groq", .model_id = ""}));
  EXPECT_EQ(c.language_model, ModeModelRef{});
  EXPECT_EQ(c.recipe_library_url, "https://cloud.dikto.io");
  EXPECT_EQ(c.command_config, CommandConfig{});
  EXPECT_FALSE(c.ui_locale.has_value());
  // Optional members missing from the text stay unset instead of taking a value.
  EXPECT_FALSE(c.audio_device || c.toggle_dictation_hotkey || c.window_width || c.recording_mode);
  EXPECT_TRUE(c.modes.empty() && c.commands.empty() && c.provider_keys.empty());
  EXPECT_EQ(c.stt_config.audio_filter, default_audio_filter_config());
}

TEST(SettingsFile, MissingRequiredKeysAndPositions) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{}", "missing field `stt_config` at line 1 column 2"},
      {"{ \n\t }", "missing field `stt_config` at line 2 column 3"},
      {R"({"formatting":{},"snippets":[]})", "missing field `voice_commands` at line 1 column 16"},
      {"{" + kRequired.substr(0, kRequired.find(",\"start_in_focus\"")) + "}",
       "missing field `start_in_focus` at line 1 column 328"},
      {"{\n  \"hotkey\": null,\n  \"toggle\" 5}", "expected `:` at line 3 column 12"},
      {"{\"hotkey\":\"a\",\n\"hotkey\" : }", "duplicate field `hotkey` at line 2 column 9"},
      {R"({"hotkey":"a","hotkey"})", "duplicate field `hotkey` at line 1 column 22"},
      {"{\n", "EOF while parsing an object at line 1 column 2"},
      {"{" + kRequired + "\n", "EOF while parsing an object at line 1 column 351"},
      {"{" + kRequired + "} x", "trailing characters at line 1 column 353"},
      {"{" + kRequired + "}{}", "trailing characters at line 1 column 352"},
      {"null", "invalid type: unit value, expected struct AppConfig at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"({"hotkey":null,})", "trailing comma at line 1 column 16"},
      {R"({"x":[1,2}})", "expected `,` or `]` at line 1 column 10"},
  };
  // ASSERT_FALSE returns from the whole test body, so a row that parses stops all later rows,
  // while the EXPECT_EQ on the message does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = parse_app_config_json(c.text);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), c.error);
  }
}

// A read that fails with the message (its position aside) or passes check.
void expect_outcome(const Result<AppConfig>& config, const std::string& error,
                    const std::function<bool(const AppConfig&)>& check) {
  // An empty expected message means the read must succeed, so check must be non-null there.
  if (error.empty()) {
    // This ASSERT returns only from expect_outcome, so the caller's loop goes on to the next row.
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_TRUE(check(*config));
  } else {
    ASSERT_FALSE(config.has_value());
    // Comparing the message plus " at line " cuts off the position but still requires the message
    // to end exactly there, so a row holding only the start of the real message fails.
    EXPECT_EQ(config.error().substr(0, error.size() + 9), error + " at line ");
  }
}

// Each row adds members in front of the six required keys: the read either
// fails with a message (its position is not part of the row) or passes check.
struct KeyCase {
  std::string members;
  std::string error;
  // Null in rows that expect an error; it is called only when error is empty.
  std::function<bool(const AppConfig&)> check;
};

// Null is accepted unevenly: hotkey, mode_cycle_hotkey and recording_mode take null as unset, but
// auto_start, pill_scale, notifications, active_mode_id and provider key values reject it.
// ui_locale turns null into an engaged outer optional with an empty inner value, unlike an absent
// key.
TEST(SettingsFile, KeysReadFromText) {
  // Three hundred nested arrays; an unknown key and a stray action member with this value are both
  // skipped without error.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::vector<KeyCase> cases{
      {R"("config_version":0)", "", [](const AppConfig& c) { return c.config_version == 0; }},
      {R"("config_version":4294967295)", "", [](const AppConfig& c) { return c.config_version == 4294967295u; }},
      {R"("config_version":-1)", "invalid value: integer `-1`, expected u32", nullptr},
      {R"("config_version":4294967296)", "invalid value: integer `4294967296`, expected u32", nullptr},
      {R"("config_version":29.0)", "invalid type: floating point `29.0`, expected u32", nullptr},
      {R"("hotkey":null)", "", [](const AppConfig& c) { return !c.hotkey; }},
      {R"("hotkey":"")", "", [](const AppConfig& c) { return c.hotkey == ""; }},
      {R"("Hotkey":"X","hotkey ":1,"":2)", "", [](const AppConfig& c) { return c.hotkey == "Ctrl+Win"; }},
      {R"("hot\u006bey":"F9")", "", [](const AppConfig& c) { return c.hotkey == "F9"; }},
      {R"("hotkey":null,"hotkey":"a")", "duplicate field `hotkey`", nullptr},
      {R"("prompts_v5_migrated":true,"prompts_v5_migrated":})", "duplicate field `prompts_v5_migrated`", nullptr},
      {R"("mode_cycle_hotkey":null)", "", [](const AppConfig& c) { return !c.mode_cycle_hotkey; }},
      {R"("recording_mode":{"Toggle":null})", "",
       [](const AppConfig& c) { return c.recording_mode == RecordingMode::Toggle; }},
      {R"("recording_mode":null)", "", [](const AppConfig& c) { return !c.recording_mode; }},
      {R"("recording_mode":"toggle")", "unknown variant `toggle`, expected `Hold` or `Toggle`", nullptr},
      {R"("recording_mode":1)", "expected value", nullptr},
      {R"("auto_start":null)", "invalid type: unit value, expected a boolean", nullptr},
      {R"("window_width":800)", "", [](const AppConfig& c) { return c.window_width == 800.0 && !c.window_height; }},
      {R"("window_width":"800")", "invalid type: string \"800\", expected f64", nullptr},
      {R"("window_width":1e400)", "number out of range", nullptr},
      {R"("min_hold_ms":150.5)", "invalid type: floating point `150.5`, expected u64", nullptr},
      {R"("last_update_check_ms":1e3)", "invalid type: floating point `1000.0`, expected u64", nullptr},
      {R"("last_update_check_ms":18446744073709551615)", "",
       [](const AppConfig& c) { return c.last_update_check_ms == std::numeric_limits<std::uint64_t>::max(); }},
      {R"("overlay_offset_x":-2147483648)", "", [](const AppConfig& c) { return c.overlay_offset_x == INT32_MIN; }},
      {R"("overlay_offset_y":2147483648)", "invalid value: integer `2147483648`, expected i32", nullptr},
      {R"("pill_scale":2)", "", [](const AppConfig& c) { return c.pill_scale == 2.0; }},
      {R"("pill_scale":null)", "invalid type: unit value, expected f64", nullptr},
      {R"("notifications":null)", "invalid type: unit value, expected struct NotificationConfig", nullptr},
      {R"("logging":{})", "missing field `enabled`", nullptr},
      {R"("voice_model":[])", "", [](const AppConfig& c) { return c.voice_model == ModeModelRef{}; }},
      {R"("provider_keys":{"a":"1","a":"2"})", "",
       [](const AppConfig& c) { return c.provider_keys == StringMap{{"a", "2"}}; }},
      {R"("provider_keys":{"a":null})", "invalid type: unit value, expected a string", nullptr},
      {R"("custom_openai_endpoint":null,"custom_openai_endpoint":{})", "duplicate field `custom_openai_endpoint`",
       nullptr},
      {R"("custom_openai_endpoint":{"base_url":"u","api_key":"k"},"default_llm_model":"")", "",
       [](const AppConfig& c) { return c.custom_openai_endpoint->base_url == "u" && c.default_llm_model == ""; }},
      {R"("languages":[])", "", [](const AppConfig& c) { return c.languages.empty(); }},
      {R"("languages":["en",5])", "invalid type: integer `5`, expected a string", nullptr},
      {R"("waveform_style":"SiriWave")", "", [](const AppConfig& c) { return c.waveform_style == WaveformStyle::Line; }},
      {R"("waveform_style":{"Bloom":null})", "",
       [](const AppConfig& c) { return c.waveform_style == WaveformStyle::Ramp; }},
      {R"("waveform_style":null)", "expected value", nullptr},
      {R"("overlay_active_preference":"full")", "unknown variant `full`, expected `Full` or `Mini`", nullptr},
      {R"("theme_preference":{"Dark":null})", "",
       [](const AppConfig& c) { return c.theme_preference == ThemePreference::Dark; }},
      {R"("theme_preference":{"Dark":1})", "invalid type: integer `1`, expected unit", nullptr},
      {R"("theme_preference":{"Dark":null,"Light":null})", "expected value", nullptr},
      {R"("update_channel":"Beta")", "unknown variant `Beta`, expected `stable` or `beta`", nullptr},
      {R"("ui_locale":null)", "", [](const AppConfig& c) { return c.ui_locale && !*c.ui_locale; }},
      {R"("ui_locale":"fr")", "", [](const AppConfig& c) { return c.ui_locale && *c.ui_locale == "fr"; }},
      {R"("ui_locale":5)", "invalid type: integer `5`, expected a string", nullptr},
      {R"("ui_locale":null,"ui_locale":"fr")", "duplicate field `ui_locale`", nullptr},
      {R"("active_mode_id":null)", "invalid type: unit value, expected a string", nullptr},
      {R"("modes":[3])", "invalid type: integer `3`, expected struct DictationMode", nullptr},
      {R"("commands":{})", "invalid type: map, expected a sequence", nullptr},
      {R"("commands":[{"id":"a","name":"b","action":{"kind":"note"}}])", "",
       [](const AppConfig& c) { return std::holds_alternative<NoteAction>(c.commands.at(0).action); }},
      {R"("beta_build":true,"telemetry_forced":true)", "",
       [](const AppConfig& c) { return !c.beta_build && !c.telemetry_forced; }},
      {R"("unknown":)" + deep, "", [](const AppConfig& c) { return c.hotkey == "Ctrl+Win"; }},
      {R"("unknown":[tru])", "expected ident", nullptr},
      {R"("device_token":null,"device_token":"t")", "duplicate field `device_token`", nullptr},
      // A member of an action that its kind has no field for is skipped unread.
      {R"("commands":[{"id":"a","name":"b","action":{"kind":"note","x":)" + deep + ",\"y\":1e400}}]", "",
       [](const AppConfig& c) { return std::holds_alternative<NoteAction>(c.commands.at(0).action); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    // The row goes first and a comma joins it to kRequired, so the row's member is read before the
    // required keys.
    expect_outcome(parse_app_config_json("{" + c.members + "," + kRequired + "}"), c.error, c.check);
  }
}

TEST(SettingsFile, WritersLeaveOutAndAddMembers) {
  AppConfig c = read_ok(
      R"({"language":"de","secondary_language":"fr","default_llm_provider":"openai","default_llm_model":"m",)"
      R"("recording_mode":"Hold","custom_openai_endpoint":["u","k"],"overlay_active_preference":"Full",)"
      R"("window_height":720,)" + kRequired + "}");
  // These keys are read into the record even though the writer below never emits them;
  // custom_openai_endpoint is even accepted as a two-element array.
  EXPECT_EQ(c.language, "de");
  EXPECT_EQ(c.default_llm_provider, "openai");
  c.beta_build = true;
  c.pill_scale = std::numeric_limits<double>::quiet_NaN();
  const std::string text = pretty(c);
  // Dropped keys and unset optionals such as window_width and ui_locale produce no member at all.
  for (const char* key : {"\"language\"", "secondary_language", "default_llm", "recording_mode",
                          "custom_openai_endpoint", "window_width", "ui_locale", "telemetry_forced"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  // An integer window_height is written back as a floating-point number.
  EXPECT_NE(text.find("\n  \"window_height\": 720.0,\n"), std::string::npos);
  // A record read with "Full" is written as "Mini".
  EXPECT_NE(text.find("\n  \"overlay_active_preference\": \"Mini\",\n"), std::string::npos);
  // The NaN scale is written as 1.0.
  EXPECT_NE(text.find("\n  \"pill_scale\": 1.0,\n"), std::string::npos);
  // Empty collections are still written, as [] and {}.
  EXPECT_NE(text.find("\n  \"snippets\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"provider_keys\": {},\n"), std::string::npos);
  // beta_build is written when true, between recipe_library_url and sync_enabled, although reading
  // discards it.
  EXPECT_NE(text.find("\"recipe_library_url\": \"https://cloud.dikto.io\",\n  \"beta_build\": true,\n"
                      "  \"sync_enabled\": false,"),
            std::string::npos);

  // ui_locale: unset, cleared and set are three records, written three ways.
  c.beta_build = false;
  // Engaged outer optional with an empty inner value: written as null, while the unset case writes
  // no member.
  c.ui_locale = OptionalUiLocale(std::in_place, std::nullopt);
  EXPECT_NE(compact(c).find(R"("theme_preference":"Auto","ui_locale":null,"modes")"), std::string::npos);
  c.ui_locale = OptionalUiLocale(std::in_place, "fr");
  EXPECT_NE(compact(c).find(R"("ui_locale":"fr","modes")"), std::string::npos);
  // The set value survives a write and read.
  EXPECT_EQ(read_ok(compact(c)).ui_locale, c.ui_locale);
}

// --- positional form ------------------------------------------------------------

TEST(SettingsFile, PositionalFormReadsAllMembers) {
  const AppConfig c = varied_record();
  const auto elements = positional_elements(c);
  // The record has 94 positions; a full read that compares equal shows each position lands in its
  // own member.
  ASSERT_EQ(elements.size(), 94u);
  EXPECT_EQ(read_ok(array_of(elements, 94)), c);
  // Past the last required element the array may end anywhere.
  const AppConfig cut = read_ok(array_of(elements, 19));
  EXPECT_EQ(cut.audio_device, "Mic");
  EXPECT_EQ(cut.min_hold_ms, 300u);
  EXPECT_EQ(cut.mode_cycle_hotkey, "Ctrl+Shift+M");
  EXPECT_TRUE(cut.commands.empty());
  EXPECT_EQ(cut.recipe_library_url, "https://cloud.dikto.io");
  // ui_locale sits at position 58: 58 elements stop just before it and leave it unset, and 59
  // include it.
  EXPECT_FALSE(read_ok(array_of(elements, 58)).ui_locale.has_value());
  EXPECT_EQ(read_ok(array_of(elements, 59)).ui_locale, c.ui_locale);
}

TEST(SettingsFile, PositionalFormLengthsAndElements) {
  auto elements = positional_elements(varied_record());
  // The first required position at or after the end of a short array.
  for (std::size_t n = 0; n <= 18; ++n) {
    SCOPED_TRACE(n);
    // The error reports the first required position the array doesn't reach, not its length.
    // Positions 4 to 7, 10, 11 and 18 are required, so n = 8 reports 10 and n = 12 reports 18. The
    // column is that of the closing bracket.
    const std::size_t named = n <= 4 ? 4 : n <= 7 ? n : n <= 10 ? 10 : n == 11 ? 11 : 18;
    const std::string text = array_of(elements, n);
    EXPECT_EQ(parse_app_config_json(text).error(),
              "invalid length " + std::to_string(named) + ", expected struct AppConfig with 94 elements at line 1 column " +
                  std::to_string(text.size()));
  }
  auto longer = elements;
  longer.push_back("0");
  // One extra element is reported at the column one before the closing bracket, where the extra 0
  // sits.
  const std::string text = array_of(longer, 95);
  EXPECT_EQ(parse_app_config_json(text).error(),
            "trailing characters at line 1 column " + std::to_string(text.size() - 1));
  std::string with_comma = array_of(elements, 94);
  // A comma after the last element fails at the closing bracket.
  with_comma.insert(with_comma.size() - 1, ",");
  EXPECT_EQ(parse_app_config_json(with_comma).error(),
            "trailing comma at line 1 column " + std::to_string(with_comma.size()));

  // Each row swaps one element of a full array. Null is allowed at 1, 3, 4 and 42 but rejected at
  // 8, 23 and 60. At 58, null gives an engaged but empty ui_locale. At 74, decision_features is
  // read positionally from a shorter array, but six elements are too many.
  const struct {
    std::size_t position;
    std::string value;
    std::string error;
    std::function<bool(const AppConfig&)> check;
  } cases[] = {
      {1, "null", "", [](const AppConfig& c) { return !c.hotkey; }},
      {4, "null", "", [](const AppConfig& c) { return !c.audio_device; }},
      {8, "null", "invalid type: unit value, expected struct NotificationConfig", nullptr},
      {58, "null", "", [](const AppConfig& c) { return c.ui_locale && !*c.ui_locale; }},
      {60, "null", "invalid type: unit value, expected a string", nullptr},
      {21, "1.5", "invalid type: floating point `1.5`, expected u64", nullptr},
      {0, "-1", "invalid value: integer `-1`, expected u32", nullptr},
      {27, "2", "", [](const AppConfig& c) { return c.pill_scale == 2.0; }},
      {74, "[true,true]", "", [](const AppConfig& c) { return c.decision_features.intent && !c.decision_features.fidelity; }},
      {74, "[true,true,true,true,true,true]", "trailing characters", nullptr},
      {42, "null", "", [](const AppConfig& c) { return !c.custom_openai_endpoint; }},
      {3, "null", "", [](const AppConfig& c) { return !c.recording_mode; }},
      {23, "null", "expected value", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    // A fresh copy for each row, so only one position differs from the full record.
    auto changed = elements;
    changed[c.position] = c.value;
    expect_outcome(parse_app_config_json(array_of(changed, 94)), c.error, c.check);
  }
}

}  // namespace
}  // namespace dikto::config
