/*
 * Tests the settings blob that sync exchanges between devices: its compact JSON writer, its
 * reader, building a blob from local settings, and applying a pulled blob onto local settings. The
 * writer's key order, its nulls and its omitted keys are checked against exact text. When Python
 * is available, they are also checked against key counts and key order parsed by Python's json
 * module. The reader is tested with rows of edited or positional JSON, and with 200 randomly
 * thinned blobs that must read back equal. The apply rules are parameterised rows, each pairing a
 * local edit and an edit of another device's blob with a check on the settings before and after.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "config/builtin_commands.hpp"
#include "config/effective.hpp"
#include "sync/blobs.hpp"
#include "sync/sync_support.hpp"

namespace dikto::sync {
namespace {

using config::AppConfig;
using config::ModeModelRef;
using Json = nlohmann::ordered_json;

// Fixed timestamps keep the output reproducible: kBuilt seeds the default settings and built-in
// commands, and kStamp is the blob's updated_at.
constexpr std::string_view kBuilt = "2025-01-01T00:00:00Z";
constexpr std::string_view kStamp = "2025-02-03T04:05:06+00:00";

AppConfig new_settings() { return config::default_app_config(kBuilt, kBuilt); }

// The mode must exist, because the found iterator is dereferenced without a check.
config::DictationMode& mode_named(AppConfig& settings, std::string_view id) {
  return *std::ranges::find(settings.modes, id, &config::DictationMode::id);
}

// Returns null when no command has that id, so callers can assert presence before reading the
// command.
const config::VoiceCommandItem* command_named(const AppConfig& settings, std::string_view id) {
  auto it = std::ranges::find(settings.commands, id, &config::VoiceCommandItem::id);
  return it == settings.commands.end() ? nullptr : &*it;
}

// A small blob with every optional field unset, and the same with each set.
SyncSettingsBlob bare_blob() {
  // Only the fields the writer always emits are set, so every optional field is left unset.
  SyncSettingsBlob b;
  b.updated_at = std::string(kStamp);
  b.active_mode_id = "email";
  b.formatting = config::FormattingConfig{};
  b.min_hold_ms = 250;
  b.languages = {"en", "fr"};
  b.command_enabled = true;
  b.privacy = config::PrivacyConfig{.sensitive_app_patterns = {}};
  b.dictation_enabled = true;
  return b;
}

SyncSettingsBlob full_blob() {
  // Sets every optional field of the bare blob, including the outer layer of ui_locale, so each
  // key the writer can emit appears in the output.
  SyncSettingsBlob b = bare_blob();
  b.default_mode_id = "email";
  b.voice_model = ModeModelRef{"groq", "whisper-large-v3"};
  b.language_model = ModeModelRef{"openai", "gpt-4o-mini"};
  b.recording_mode = config::RecordingMode::Toggle;
  b.hotkey = "Ctrl+Win";
  b.toggle_dictation_hotkey = "Ctrl+Alt+D";
  b.language_toggle_hotkey = "Ctrl+Alt+L";
  b.mode_cycle_hotkey = "Ctrl+Shift+M";
  b.voice_edit_hotkey = "Ctrl+Alt+E";
  b.command_hotkey = "Ctrl+Alt+C";
  b.default_llm_provider = "openai";
  b.default_llm_model = "gpt-4o-mini";
  b.return_to_origin = false;
  b.pause_media_during_dictation = true;
  b.duck_other_audio_during_dictation = true;
  b.snippets = std::vector<config::Snippet>{{"addr", "1 Main St"}};
  b.removed_builtin_ids = std::vector<std::string>{"email"};
  b.commands = std::vector<config::VoiceCommandItem>{};
  b.removed_builtin_command_ids = std::vector<std::string>{"builtin-summarize"};
  b.command_default_delivery = config::CommandDeliveryMode::review_window;
  b.voice_capture_search_engine = config::VoiceCaptureSearchEngine::bing;
  b.voice_capture_press_enter = true;
  b.decision_features = config::DecisionFeatures{.intent = true};
  b.ui_locale = std::optional<std::string>{"fr"};
  return b;
}

TEST(SettingsBlob, WritesItsKeysInOrderWithNullsAndOmissions) {
  // The formatting and speech sections list only the members the writer emits.
  // filler_word_removal, auto_punctuation, the speech provider and the keys never appear.
  const std::string formatting =
      R"({"voice_commands":true,"custom_rules":[],"injection_method":"Auto","keystroke_delay_ms":10,)"
      R"("clipboard_threshold":50,"retry_attempts":3,"retry_delay_ms":100,"app_injection_rules":[]})";
  const std::string stt =
      R"({"vad_preset":"Balanced","audio_filter":{"enabled":true,"preset":"Light","highpass_cutoff_hz":80.0,)"
      R"("noise_gate_threshold_db":-45.0,"compressor_ratio":3.0,"compressor_threshold_db":-18.0,)"
      R"("normalize_target_db":-6.0},"transcription_timeout":{"timeout_min_seconds_cloud":12,)"
      R"("timeout_min_seconds_local":30,"timeout_max_seconds":120,"timeout_multiplier":2.0,"timeout_buffer_seconds":10}})";
  const std::string privacy =
      R"({"history_retention_days":30,"telemetry_enabled":false,"sensitive_app_detection":true,)"
      R"("sensitive_app_patterns":[],"keep_recordings":true,"recording_retention_days":7,"recording_format":"opus"})";
  // In the bare blob, the recording mode, the hotkeys and the former model fields are written as
  // null. default_mode_id, voice_model, language_model and every key after
  // duck_other_audio_during_dictation are left out, which gives 21 keys in all.
  const std::string bare = serialize_settings_blob_compact(bare_blob());
  EXPECT_EQ(bare, R"({"updated_at":"2025-02-03T04:05:06+00:00","active_mode_id":"email","formatting":)" + formatting +
                      R"(,"recording_mode":null,"hotkey":null,"toggle_dictation_hotkey":null,)"
                      R"("language_toggle_hotkey":null,"mode_cycle_hotkey":null,"voice_edit_hotkey":null,)"
                      R"("min_hold_ms":250,"languages":["en","fr"],"stt_config":)" + stt +
                      R"(,"command_enabled":true,"command_hotkey":null,"default_llm_provider":null,)"
                      R"("default_llm_model":null,"privacy":)" + privacy +
                      R"(,"dictation_enabled":true,"return_to_origin":true,"pause_media_during_dictation":false,)"
                      R"("duck_other_audio_during_dictation":false})");
  // The full blob adds three keys near the start and nine at the end, 33 keys in all, still in the
  // struct's order.
  const std::string full = serialize_settings_blob_compact(full_blob());
  EXPECT_EQ(full, R"({"updated_at":"2025-02-03T04:05:06+00:00","active_mode_id":"email","default_mode_id":"email",)"
                  R"("voice_model":{"provider":"groq","model_id":"whisper-large-v3"},)"
                  R"("language_model":{"provider":"openai","model_id":"gpt-4o-mini"},"formatting":)" + formatting +
                      R"(,"recording_mode":"Toggle","hotkey":"Ctrl+Win","toggle_dictation_hotkey":"Ctrl+Alt+D",)"
                      R"("language_toggle_hotkey":"Ctrl+Alt+L","mode_cycle_hotkey":"Ctrl+Shift+M",)"
                      R"("voice_edit_hotkey":"Ctrl+Alt+E","min_hold_ms":250,"languages":["en","fr"],"stt_config":)" +
                      stt + R"(,"command_enabled":true,"command_hotkey":"Ctrl+Alt+C","default_llm_provider":"openai",)"
                            R"("default_llm_model":"gpt-4o-mini","privacy":)" + privacy +
                      R"(,"dictation_enabled":true,"return_to_origin":false,"pause_media_during_dictation":true,)"
                      R"("duck_other_audio_during_dictation":true,"snippets":[{"trigger":"addr","expansion":"1 Main St"}],)"
                      R"("removed_builtin_ids":["email"],"commands":[],"removed_builtin_command_ids":["builtin-summarize"],)"
                      R"("command_default_delivery":"review_window","voice_capture_search_engine":"bing",)"
                      R"("voice_capture_press_enter":true,"decision_features":{"sense_enabled":false,"intent":true,)"
                      R"("passthrough":false,"fidelity":false,"smart_auto_switch":false},"ui_locale":"fr"})");
  SyncSettingsBlob cleared = full_blob();
  // ui_locale has two layers: an unset outer layer omits the key, as in the bare blob, while a set
  // outer layer with an empty inner one writes null.
  cleared.ui_locale = std::optional<std::string>{};
  EXPECT_TRUE(serialize_settings_blob_compact(cleared).ends_with(R"("ui_locale":null})"));

  // The Python cross-check is skipped when python or its json module is unavailable; the
  // exact-text checks above still run.
  if (auto missing = testing::python_missing("json")) GTEST_SKIP() << *missing;
  // object_pairs_hook turns each object into its list of keys, so len counts the top-level keys of
  // each argument, and the last line prints the full blob's keys in written order.
  const auto run = testing::run_python(
      "import json,sys\n"
      "for t in sys.argv[1:]:\n"
      "  print(len(json.loads(t,object_pairs_hook=lambda p:[k for k,_ in p])))\n"
      "print(','.join(json.loads(sys.argv[2],object_pairs_hook=lambda p:[k for k,_ in p])))\n",
      {bare, full});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "21\n33\n"
            "updated_at,active_mode_id,default_mode_id,voice_model,language_model,formatting,recording_mode,hotkey,"
            "toggle_dictation_hotkey,language_toggle_hotkey,mode_cycle_hotkey,voice_edit_hotkey,min_hold_ms,languages,"
            "stt_config,command_enabled,command_hotkey,default_llm_provider,default_llm_model,privacy,"
            "dictation_enabled,return_to_origin,pause_media_during_dictation,duck_other_audio_during_dictation,"
            "snippets,removed_builtin_ids,commands,removed_builtin_command_ids,command_default_delivery,"
            "voice_capture_search_engine,voice_capture_press_enter,decision_features,ui_locale\n");
}

// The blob's text with its JSON edited, read back.
std::string edited(const SyncSettingsBlob& blob, const std::function<void(Json&)>& edit) {
  // ordered_json keeps the writer's key order, so only the edited key changes position in the
  // dumped text.
  Json j = Json::parse(serialize_settings_blob_compact(blob));
  edit(j);
  return j.dump();
}

// The first n values of the blob in key order, as the positional form.
std::string positional(const SyncSettingsBlob& blob, std::size_t n) {
  // Example: for the full blob and n = 21, the array holds the values from updated_at through
  // dictation_enabled. For n = 34, one null is appended after the 33 values.
  Json j = Json::parse(serialize_settings_blob_compact(blob));
  Json array = Json::array();
  // The values are taken in written order, which only matches the struct's field positions when
  // every key is present, as in the full blob.
  for (auto& [key, value] : j.items()) array.push_back(value);
  while (array.size() < n) array.push_back(nullptr);
  array.erase(array.begin() + static_cast<std::ptrdiff_t>(n), array.end());
  return array.dump();
}

TEST(SettingsBlob, ReaderRows) {
  SyncSettingsBlob full = full_blob();
  struct Row {
    const char* name;
    std::string text;
    std::string expected;  // "ok" or the reader's text
  };
  // Unknown keys are ignored, but duplicates, missing required keys and nulls are rejected, even
  // for a field with a default. A positional array must hold 21 to 33 elements. Extra elements, or
  // a second JSON value after the first, count as trailing characters.
  const std::vector<Row> rows{
      {"unknown key", edited(full, [](Json& j) { j["theme"] = {{"dark", true}}; }), "ok"},
      {"without dictation_enabled", edited(full, [](Json& j) { j.erase("dictation_enabled"); }),
       "missing field `dictation_enabled`"},
      {"hotkey twice", R"({"hotkey":"A","hotkey":"B"})", "duplicate field `hotkey` at line 1 column 22"},
      {"null for a required field", edited(full, [](Json& j) { j["min_hold_ms"] = nullptr; }),
       "invalid type: unit value, expected u64"},
      {"null for a defaulted field", edited(full, [](Json& j) { j["return_to_origin"] = nullptr; }),
       "invalid type: unit value, expected a boolean"},
      {"21 elements", positional(full, 21), "ok"},
      {"20 elements", positional(full, 20), "invalid length 20, expected struct SyncSettingsBlob with 33 elements"},
      {"33 elements", positional(full, 33), "ok"},
      {"34 elements", positional(full, 34), "trailing characters"},
      {"a string", R"("blob")", "invalid type: string \"blob\", expected struct SyncSettingsBlob at line 1 column 6"},
      {"a second value", serialize_settings_blob_compact(full) + " {}", "trailing characters"},
  };
  for (const Row& row : rows) {
    auto blob = deserialize_settings_blob_from_text(row.text);
    if (row.expected == "ok") {
      EXPECT_TRUE(blob.has_value()) << row.name << ": " << blob.error();
    } else {
      ASSERT_FALSE(blob.has_value()) << row.name;
      EXPECT_TRUE(blob.error().starts_with(row.expected)) << row.name << ": " << blob.error();
    }
  }
  // The positional form of 21 takes the defaults of the fields after it.
  auto short_form = deserialize_settings_blob_from_text(positional(full, 21));
  ASSERT_TRUE(short_form.has_value());
  EXPECT_TRUE(short_form->return_to_origin);
  EXPECT_FALSE(short_form->pause_media_during_dictation);
  EXPECT_FALSE(short_form->duck_other_audio_during_dictation);
  EXPECT_FALSE(short_form->commands.has_value());
  EXPECT_FALSE(short_form->ui_locale.has_value());
  EXPECT_EQ(short_form->default_llm_model, full.default_llm_model);
  // All 33 positions give back the full blob unchanged.
  EXPECT_EQ(deserialize_settings_blob_from_text(positional(full, 33)), full);
}

// Fills the blob's optional fields at random, in every state they have.
SyncSettingsBlob random_blob(std::mt19937& random) {
  // Starts from the full blob with the built-in commands and non-default speech values, so these
  // sections differ from the reader's defaults and a lost member would show.
  SyncSettingsBlob b = full_blob();
  b.commands = config::builtin_commands(kBuilt);
  b.stt_config.vad_preset = config::VADPreset::Accurate;
  b.stt_config.transcription_timeout.timeout_multiplier = 1.5;
  // Each call draws one value from the seeded generator, so the sequence of blobs is the same on
  // every run.
  auto coin = [&] { return random() % 2 == 0; };
  auto maybe = [&](auto& field) {
    if (coin()) field.reset();
  };
  // Each optional field is reset with probability one half, independently of the others.
  maybe(b.default_mode_id), maybe(b.voice_model), maybe(b.language_model), maybe(b.recording_mode);
  maybe(b.hotkey), maybe(b.toggle_dictation_hotkey), maybe(b.language_toggle_hotkey), maybe(b.mode_cycle_hotkey);
  maybe(b.voice_edit_hotkey), maybe(b.command_hotkey), maybe(b.default_llm_provider), maybe(b.default_llm_model);
  maybe(b.snippets), maybe(b.removed_builtin_ids), maybe(b.commands), maybe(b.removed_builtin_command_ids);
  maybe(b.command_default_delivery), maybe(b.voice_capture_search_engine), maybe(b.voice_capture_press_enter);
  maybe(b.decision_features);
  // ui_locale gets each of its three states: key absent, null, or the full blob's value.
  switch (random() % 3) {
    case 0: b.ui_locale.reset(); break;
    case 1: b.ui_locale = std::optional<std::string>{}; break;
    default: break;
  }
  b.return_to_origin = coin();
  b.pause_media_during_dictation = coin();
  return b;
}

TEST(SettingsBlob, WrittenBlobsReadBackEqual) {
  // A fixed seed keeps the 200 random blobs the same from run to run; with the bare, full and
  // built blobs, 203 blobs are checked.
  std::mt19937 random(17108);
  std::vector<SyncSettingsBlob> blobs{bare_blob(), full_blob()};
  for (int i = 0; i < 200; ++i) blobs.push_back(random_blob(random));
  AppConfig settings = new_settings();
  // These values are ones the writer drops, so the built blob checks that dropping them does not
  // break reading back.
  settings.stt_config.provider = "deepgram";
  settings.stt_config.api_keys = {{"deepgram", "dg-key"}};
  settings.formatting.filler_word_removal = true;
  blobs.push_back(blobs::settings_to_blob(settings, kStamp));
  for (const SyncSettingsBlob& written : blobs) {
    auto read = deserialize_settings_blob_from_text(serialize_settings_blob_compact(written));
    ASSERT_TRUE(read.has_value()) << read.error();
    // Unwritten members of the speech and text sections come back as the codec's defaults.
    SyncSettingsBlob expected = written;
    // Only vad_preset, audio_filter and transcription_timeout are written in the speech section,
    // so every other member reads back as the default STTConfig.
    expected.stt_config = config::STTConfig{};
    expected.stt_config.vad_preset = written.stt_config.vad_preset;
    expected.stt_config.audio_filter = written.stt_config.audio_filter;
    expected.stt_config.transcription_timeout = written.stt_config.transcription_timeout;
    expected.formatting.filler_word_removal = config::FormattingConfig{}.filler_word_removal;
    expected.formatting.auto_punctuation = config::FormattingConfig{}.auto_punctuation;
    ASSERT_EQ(*read, expected) << serialize_settings_blob_compact(written);
  }
}

// Building takes each portable field from the global settings. An empty or inheriting global value
// is resolved through the default mode, and then through a built-in fallback.
TEST(SettingsBlob, BuildingResolvesAgainstTheDefaultMode) {
  AppConfig s = new_settings();
  s.languages.clear();
  // With no global languages and no modes at all, the languages fall back to {"en"}.
  s.modes.clear();
  EXPECT_EQ(blobs::settings_to_blob(s, kStamp).languages, std::vector<std::string>{"en"});

  s = new_settings();
  s.languages.clear();
  // Empty global languages take the default mode's list.
  mode_named(s, "default").languages = {"fr"};
  EXPECT_EQ(blobs::settings_to_blob(s, kStamp).languages, std::vector<std::string>{"fr"});

  s = new_settings();
  // A global provider of "Inherit" and a default-mode provider of " " both count as inheriting.
  // The blob then gets the built-in fallback provider with an empty model id. Once the default
  // mode names a concrete model, that model is used.
  s.voice_model = ModeModelRef{"Inherit", "x"};
  mode_named(s, "default").voice_model = ModeModelRef{" ", "y"};
  EXPECT_EQ(blobs::settings_to_blob(s, kStamp).voice_model, (ModeModelRef{"groq", ""}));
  mode_named(s, "default").voice_model = ModeModelRef{"deepgram", "nova-3"};
  EXPECT_EQ(blobs::settings_to_blob(s, kStamp).voice_model, (ModeModelRef{"deepgram", "nova-3"}));

  s = new_settings();
  // A language model with a blank model id is kept as given. The former provider field follows its
  // provider, and the stale former model is dropped rather than sent.
  s.language_model = ModeModelRef{"openai", "  "};
  s.default_llm_model = "stale";
  SyncSettingsBlob b = blobs::settings_to_blob(s, kStamp);
  EXPECT_EQ(b.language_model, (ModeModelRef{"openai", "  "}));
  EXPECT_EQ(b.default_llm_provider, "openai");
  EXPECT_EQ(b.default_llm_model, std::nullopt);

  // An inheriting language model everywhere: the former fields are copied.
  s = new_settings();
  // An empty language model and the default mode's "inherit" both inherit, so the blob keeps the
  // inheriting reference and copies the former provider and model unchanged.
  s.language_model = ModeModelRef{};
  mode_named(s, "default").language_model = ModeModelRef{"inherit", ""};
  s.default_llm_provider = "anthropic";
  s.default_llm_model = "claude";
  b = blobs::settings_to_blob(s, kStamp);
  EXPECT_EQ(b.language_model, (ModeModelRef{"inherit", ""}));
  EXPECT_EQ(b.default_llm_provider, "anthropic");
  EXPECT_EQ(b.default_llm_model, "claude");

  s = new_settings();
  s.ui_locale = std::optional<std::string>{"de"};
  // The keys are set in both the single and the per-provider speech fields, and also as provider
  // keys, so the text search below covers each place a key could leak.
  s.stt_config.api_key = "sk-secret";
  s.stt_config.api_keys = {{"openai", "sk-secret"}};
  s.provider_keys = {{"groq", "gsk-secret"}};
  b = blobs::settings_to_blob(s, kStamp);
  // "de" is not taken as a locale, so ui_locale is omitted entirely rather than written as null.
  EXPECT_FALSE(b.ui_locale.has_value());
  EXPECT_EQ(b.stt_config.api_key, std::nullopt);
  EXPECT_TRUE(b.stt_config.api_keys.empty());
  const std::string text = serialize_settings_blob_compact(b);
  EXPECT_EQ(text.find("ui_locale"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos) << "no key travels in the blob";
  s.ui_locale = std::optional<std::string>{" FR "};
  // The locale is trimmed and lowercased: " FR " becomes "fr".
  EXPECT_EQ(blobs::settings_to_blob(s, kStamp).ui_locale, std::optional<std::optional<std::string>>{"fr"});
}

// One pulled blob applied onto local settings.
struct ApplyRow {
  const char* name;
  std::function<void(AppConfig&)> local;
  std::function<void(Json&)> pulled;
  std::function<void(const AppConfig& before, const AppConfig& after)> check;
};

// Makes googletest print a row by its name instead of by its bytes.
void PrintTo(const ApplyRow& row, std::ostream* os) { *os << row.name; }

class ApplyRows : public ::testing::TestWithParam<ApplyRow> {};

TEST_P(ApplyRows, AppliesByTheFixedRules) {
  const ApplyRow& row = GetParam();
  // The local settings are the defaults plus the row's edit.
  AppConfig local = new_settings();
  if (row.local) row.local(local);
  // The pulled blob: another device's settings, with the row's edits.
  AppConfig remote = new_settings();
  // The remote settings differ from the defaults in each field a row checks, so a taken field and
  // a kept field can be told apart.
  remote.active_mode_id = "notes";
  remote.voice_model = ModeModelRef{"deepgram", "nova-3"};
  remote.language_model = ModeModelRef{"openai", "gpt-4o"};
  remote.languages = {"de", "fr"};
  remote.min_hold_ms = 900;
  remote.hotkey = "Alt+Space";
  remote.command_config.hotkey = "Alt+C";
  remote.recording_mode = config::RecordingMode::Toggle;
  // A row without a pulled edit uses the blob as built. The blob goes through the writer and the
  // reader, so applying sees exactly what a pull would read.
  const std::string text = edited(blobs::settings_to_blob(remote, kStamp), row.pulled ? row.pulled : [](Json&) {});
  auto blob = deserialize_settings_blob_from_text(text);
  ASSERT_TRUE(blob.has_value()) << blob.error();
  // The apply runs on a copy, so the check can compare the untouched local settings with the
  // result.
  AppConfig after = local;
  blobs::blob_to_settings(*blob, after);
  row.check(local, after);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsBlob, ApplyRows,
    ::testing::Values(
        ApplyRow{"takes_the_portable_fields", nullptr, nullptr,
                 [](const AppConfig&, const AppConfig& a) {
                   // The portable fields come from the remote device unchanged.
                   EXPECT_EQ(a.active_mode_id, "notes");
                   EXPECT_EQ(a.min_hold_ms, 900U);
                   EXPECT_EQ(a.voice_model, (ModeModelRef{"deepgram", "nova-3"}));
                   EXPECT_EQ(a.languages, (std::vector<std::string>{"de", "fr"}));
                   EXPECT_EQ(a.recording_mode, config::RecordingMode::Toggle);
                 }},
        ApplyRow{"former_model_fields_become_the_language_model", nullptr,
                 [](Json& j) {
                   // Without language_model, the former fields are converted: the trimmed provider
                   // becomes the language model with an empty model id, and both former fields end
                   // up cleared.
                   j.erase("language_model");
                   j["default_llm_provider"] = " openai ";
                   j["default_llm_model"] = nullptr;
                 },
                 [](const AppConfig&, const AppConfig& a) {
                   EXPECT_EQ(a.language_model, (ModeModelRef{"openai", ""}));
                   EXPECT_EQ(a.default_llm_provider, std::nullopt);
                   EXPECT_EQ(a.default_llm_model, std::nullopt);
                 }},
        ApplyRow{"former_model_fields_are_cleared_anyway",
                 [](AppConfig& c) {
                   // The local former fields are cleared even when the blob carries its own
                   // language_model.
                   c.default_llm_provider = "x";
                   c.default_llm_model = "y";
                 },
                 nullptr,
                 [](const AppConfig&, const AppConfig& a) {
                   EXPECT_EQ(a.default_llm_provider, std::nullopt);
                   EXPECT_EQ(a.default_llm_model, std::nullopt);
                 }},
        ApplyRow{"inheriting_voice_model_is_not_taken_inheriting_language_model_is",
                 [](AppConfig& c) { c.voice_model = ModeModelRef{"groq", "whisper"}; },
                 [](Json& j) {
                   // An inheriting voice model in the blob leaves the local one in place, but an
                   // all-blank language model is still taken as it stands.
                   j["voice_model"] = {{"provider", "inherit"}, {"model_id", ""}};
                   j["language_model"] = {{"provider", ""}, {"model_id", ""}};
                 },
                 [](const AppConfig&, const AppConfig& a) {
                   EXPECT_EQ(a.voice_model, (ModeModelRef{"groq", "whisper"}));
                   EXPECT_EQ(a.language_model, (ModeModelRef{"", ""}));
                 }},
        ApplyRow{"empty_languages_keep_the_local_list_and_the_default_mode_gets_the_globals",
                 [](AppConfig& c) {
                   // An empty pulled language list keeps the local one. The default mode then
                   // receives the resulting global languages, the local voice model (because the
                   // pulled one inherits), and the remote language model.
                   c.languages = {"it"};
                   c.voice_model = ModeModelRef{"groq", "local-voice"};
                 },
                 [](Json& j) {
                   j["languages"] = Json::array();
                   j["voice_model"] = {{"provider", "inherit"}, {"model_id", ""}};
                 },
                 [](const AppConfig&, const AppConfig& a) {
                   EXPECT_EQ(a.languages, std::vector<std::string>{"it"});
                   const auto& base = *config::find_default_mode(a);
                   EXPECT_EQ(base.languages, std::vector<std::string>{"it"});
                   EXPECT_EQ(base.voice_model, (ModeModelRef{"groq", "local-voice"}));
                   EXPECT_EQ(base.language_model, (ModeModelRef{"openai", "gpt-4o"}));
                 }},
        ApplyRow{"hotkeys_never_change",
                 [](AppConfig& c) {
                   // Every hotkey, including the command hotkey kept in command_config, is local
                   // to the device; "F9" in the blob changes none of them.
                   c.hotkey = "Ctrl+Win";
                   c.voice_edit_hotkey = "Ctrl+E";
                   c.command_config.hotkey = "Ctrl+K";
                 },
                 [](Json& j) {
                   for (const char* key : {"hotkey", "toggle_dictation_hotkey", "language_toggle_hotkey",
                                           "mode_cycle_hotkey", "voice_edit_hotkey", "command_hotkey"})
                     j[key] = "F9";
                 },
                 [](const AppConfig& b, const AppConfig& a) {
                   EXPECT_EQ(a.hotkey, b.hotkey);
                   EXPECT_EQ(a.toggle_dictation_hotkey, b.toggle_dictation_hotkey);
                   EXPECT_EQ(a.language_toggle_hotkey, b.language_toggle_hotkey);
                   EXPECT_EQ(a.mode_cycle_hotkey, b.mode_cycle_hotkey);
                   EXPECT_EQ(a.voice_edit_hotkey, b.voice_edit_hotkey);
                   EXPECT_EQ(a.command_config.hotkey, b.command_config.hotkey);
                 }},
        ApplyRow{"absent_recording_mode_clears_it",
                 [](AppConfig& c) { c.recording_mode = config::RecordingMode::Hold; },
                 [](Json& j) { j.erase("recording_mode"); },
                 [](const AppConfig&, const AppConfig& a) { EXPECT_EQ(a.recording_mode, std::nullopt); }},
        ApplyRow{"null_recording_mode_clears_it",
                 [](AppConfig& c) { c.recording_mode = config::RecordingMode::Hold; },
                 [](Json& j) { j["recording_mode"] = nullptr; },
                 [](const AppConfig&, const AppConfig& a) { EXPECT_EQ(a.recording_mode, std::nullopt); }},
        ApplyRow{"absent_switches_take_their_defaults",
                 [](AppConfig& c) {
                   // Absent switches reset to their defaults (return_to_origin on, pausing media
                   // off) instead of keeping the local values.
                   c.return_to_origin = false;
                   c.pause_media_during_dictation = true;
                 },
                 [](Json& j) {
                   j.erase("return_to_origin");
                   j.erase("pause_media_during_dictation");
                 },
                 [](const AppConfig&, const AppConfig& a) {
                   EXPECT_TRUE(a.return_to_origin);
                   EXPECT_FALSE(a.pause_media_during_dictation);
                 }},
        ApplyRow{"locale_is_normalised", nullptr, [](Json& j) { j["ui_locale"] = " FR "; },
                 [](const AppConfig&, const AppConfig& a) {
                   // The pulled locale is normalised in the same way as when building.
                   EXPECT_EQ(a.ui_locale, std::optional<std::optional<std::string>>{"fr"});
                 }},
        ApplyRow{"unknown_locale_keeps_the_local_one",
                 [](AppConfig& c) { c.ui_locale = std::optional<std::string>{"es"}; },
                 [](Json& j) { j["ui_locale"] = "de"; },
                 [](const AppConfig&, const AppConfig& a) {
                   // A pulled locale that is not accepted keeps the local one.
                   EXPECT_EQ(a.ui_locale, std::optional<std::optional<std::string>>{"es"});
                 }},
        ApplyRow{"null_locale_clears_it", [](AppConfig& c) { c.ui_locale = std::optional<std::string>{"es"}; },
                 [](Json& j) { j["ui_locale"] = nullptr; },
                 [](const AppConfig&, const AppConfig& a) {
                   // A null locale clears the local one to set-but-empty, which is distinct from
                   // an unset outer layer.
                   EXPECT_EQ(a.ui_locale, std::make_optional(std::optional<std::string>{}));
                 }},
        ApplyRow{"absent_locale_keeps_the_local_one",
                 [](AppConfig& c) { c.ui_locale = std::optional<std::string>{"ar"}; },
                 [](Json& j) { j.erase("ui_locale"); },
                 [](const AppConfig&, const AppConfig& a) {
                   // An absent key leaves the local locale alone, unlike null.
                   EXPECT_EQ(a.ui_locale, std::optional<std::optional<std::string>>{"ar"});
                 }},
        ApplyRow{"commands_merge_one_by_one",
                 [](AppConfig& c) {
                   // The merge is traced per id. cmd-local exists only locally and stays. For
                   // cmd-tie the timestamps are equal and the pulled "New" wins. For cmd-newer the
                   // local timestamp is later, so "Mine" stays. cmd-added is new and is appended.
                   // Neither pulled built-in entry appears in the result.
                   c.commands = {
                       config::VoiceCommandItem{.id = "cmd-local", .name = "Local", .updated_at = "2025-01-01"},
                       config::VoiceCommandItem{.id = "cmd-tie", .name = "Old", .updated_at = "2025-01-05"},
                       config::VoiceCommandItem{.id = "cmd-newer", .name = "Mine", .updated_at = "2025-01-09"},
                   };
                 },
                 [](Json& j) {
                   // Builds a command with every member the reader expects, differing only in id,
                   // name and timestamps.
                   auto command = [](std::string id, std::string name, std::string at) {
                     return Json{{"id", id}, {"name", name}, {"description", ""}, {"icon", ""},
                                 {"category", "custom"}, {"is_builtin", false}, {"enabled", true},
                                 {"triggers", Json::array()}, {"trigger_match", "prefix"},
                                 {"selection_requirement", "none"},
                                 {"context", Json::object()}, {"action", {{"kind", "clipboard"}}},
                                 {"delivery", "instant_insert"}, {"created_at", at}, {"updated_at", at}};
                   };
                   j["commands"] = Json::array({command("builtin-spoken-punctuation", "P", "2025-02-01"),
                                                command("builtin-summarize", "S", "2025-02-01"),
                                                command("cmd-tie", "New", "2025-01-05"),
                                                command("cmd-newer", "Theirs", "2025-01-08"),
                                                command("cmd-added", "Added", "2025-02-01")});
                   // A pulled removal list replaces the local one.
                   j["removed_builtin_command_ids"] = Json::array({"builtin-summarize"});
                 },
                 [](const AppConfig&, const AppConfig& a) {
                   std::vector<std::string> names;
                   for (const auto& c : a.commands) names.push_back(c.id + "=" + c.name);
                   EXPECT_EQ(names, (std::vector<std::string>{"cmd-local=Local", "cmd-tie=New", "cmd-newer=Mine",
                                                              "cmd-added=Added"}));
                   EXPECT_EQ(a.removed_builtin_command_ids, std::vector<std::string>{"builtin-summarize"});
                 }},
        ApplyRow{"delivery_flags_follow_without_commands",
                 [](AppConfig& c) {
                   // Without a commands list, the two pulled flags still reach the matching
                   // built-in commands: press-enter is switched on and quick edits are switched
                   // off.
                   c.voice_capture_press_enter = false;
                   c.formatting.voice_commands = true;
                 },
                 [](Json& j) {
                   j.erase("commands");
                   j["voice_capture_press_enter"] = true;
                   j["formatting"]["voice_commands"] = false;
                 },
                 [](const AppConfig&, const AppConfig& a) {
                   ASSERT_NE(command_named(a, "builtin-press-enter"), nullptr);
                   EXPECT_TRUE(command_named(a, "builtin-press-enter")->enabled);
                   ASSERT_NE(command_named(a, "builtin-quick-edits"), nullptr);
                   EXPECT_FALSE(command_named(a, "builtin-quick-edits")->enabled);
                 }},
        ApplyRow{"lists_replace_only_when_present",
                 [](AppConfig& c) {
                   // Local snippets stay because the key is absent, while the present
                   // removed_builtin_ids list replaces the local one.
                   c.snippets = {{"sig", "Regards"}};
                   c.removed_builtin_ids = {"coding"};
                 },
                 [](Json& j) {
                   j.erase("snippets");
                   j["removed_builtin_ids"] = Json::array({"email"});
                 },
                 [](const AppConfig&, const AppConfig& a) {
                   EXPECT_EQ(a.snippets, (std::vector<config::Snippet>{{"sig", "Regards"}}));
                   EXPECT_EQ(a.removed_builtin_ids, std::vector<std::string>{"email"});
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dikto::sync
