// The speech model, language model and languages in force for a mode, and the
// other derived settings of a mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/effective.hpp"

namespace dikto::config {
namespace {

// The name is the id plus "-name", so a test can tell a mode taken from the list from a freshly
// built built-in mode.
DictationMode mode(std::string id, ModeModelRef voice = {}, ModeModelRef language = {},
                   std::vector<std::string> languages = {}) {
  DictationMode m;
  m.id = std::move(id);
  m.name = m.id + "-name";
  m.voice_model = std::move(voice);
  m.language_model = std::move(language);
  m.languages = std::move(languages);
  return m;
}

// Used as the factory global voice choice: an empty global reference resolves to it.
const ModeModelRef kGroq{"groq", ""};
const ModeModelRef kDeepgram{"deepgram", "nova-3"};
const ModeModelRef kOpenAi{"openai", "gpt-transcribe"};
const ModeModelRef kEleven{"elevenlabs", "scribe_v2"};
// Upper case and surrounding blanks still mean inherit, and the model id of an inherit reference
// is not used.
const ModeModelRef kInherit{"  INHERIT ", "ignored"};

// The rows check that resolution takes the mode whose id equals active_mode_id byte for byte, else
// the mode with id "default", else a newly built built-in mode. They also check that the settings
// are left unmodified.
TEST(EffectiveSettings, ActiveModeIsTheActiveIdThenDefaultThenTheBuiltInBase) {
  struct Row {
    std::vector<std::string> ids;
    std::string active;
    std::string expected_id;
    bool from_the_list;  // else a freshly built built-in mode
  };
  const Row rows[] = {
      {{"default", "email"}, "email", "email", true},
      {{"email", "default"}, "gone", "default", true},   // a stale id falls back to "default"
      {{"email", "default"}, "EMAIL", "default", true},  // ids match byte for byte
      {{"email"}, "gone", "default", false},
      {{}, "default", "default", false},
  };
  for (const Row& r : rows) {
    AppConfig c;
    // clear() drops the modes a default-built AppConfig may hold, so only the row's ids are
    // present.
    c.modes.clear();
    for (const auto& id : r.ids) c.modes.push_back(mode(id));
    c.active_mode_id = r.active;
    const DictationMode active = resolve_active_mode(c);
    EXPECT_EQ(active.id, r.expected_id) << r.active;
    EXPECT_EQ(active.name == r.expected_id + "-name", r.from_the_list) << r.active;
    EXPECT_EQ(active.is_builtin, !r.from_the_list) << r.active;
    EXPECT_EQ(c.active_mode_id, r.active);  // the settings are not changed
    EXPECT_EQ(c.modes.size(), r.ids.size());
  }

  // Two modes share the active id: the first in list order.
  AppConfig twice;
  // The second "work" is renamed, so the expected name proves the first match in list order is
  // returned.
  twice.modes = {mode("default"), mode("work"), mode("work")};
  twice.modes[2].name = "second";
  twice.active_mode_id = "work";
  EXPECT_EQ(resolve_active_mode(twice).name, "work-name");
}

// A non-default mode's own reference wins. Otherwise a user's global choice (not empty, inherit or
// the factory one) wins, even over the default mode's own setting. Otherwise the default mode's
// choice is used, and with no default mode the factory reference.
TEST(EffectiveSettings, VoiceModel) {
  struct Case {
    const char* name;
    ModeModelRef global;
    std::optional<ModeModelRef> base;  // the "default" mode's choice; none: no default mode
    DictationMode asked;
    ModeModelRef expected;
  };
  const std::vector<Case> cases{
      {"factory global, default mode's choice wins", kGroq, kDeepgram, mode("default", kDeepgram), kDeepgram},
      {"factory global, inheriting mode follows the default", kGroq, kDeepgram, mode("email"), kDeepgram},
      {"capital INHERIT with blanks inherits", kGroq, kDeepgram, mode("email", kInherit), kDeepgram},
      {"user's global choice beats the default mode", kOpenAi, kDeepgram, mode("default", kDeepgram), kOpenAi},
      {"a mode's own choice stays", kOpenAi, kDeepgram, mode("email", kEleven), kEleven},
      {"no default mode, inheriting global", {"", ""}, std::nullopt, mode("email"), kGroq},
      {"inheriting global takes the default mode's", {"inherit", ""}, kDeepgram, mode("email"), kDeepgram},
      {"default mode with the factory model", kOpenAi, kGroq, mode("email"), kOpenAi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config;
    config.voice_model = c.global;
    if (c.base) config.modes.push_back(mode("default", *c.base));
    // In the rows asking for "default", the list ends up with two entries of that id carrying the
    // same reference.
    config.modes.push_back(c.asked);
    EXPECT_EQ(resolve_voice_model(config, c.asked), c.expected);
  }
}

// Language model order: the mode's own reference, then a non-empty global reference, then the
// default mode's reference, and otherwise an empty reference.
TEST(EffectiveSettings, LanguageModelAndLanguages) {
  AppConfig config;
  config.modes = {mode("default", {}, {"anthropic", "claude-haiku-4-5"}, {"fr", "de"}), mode("email")};
  const ModeModelRef own{"openai", "gpt-5.6-luna"};
  EXPECT_EQ(resolve_language_model(config, mode("email", {}, own)), own);
  EXPECT_EQ(resolve_language_model(config, mode("email")), (ModeModelRef{"anthropic", "claude-haiku-4-5"}));
  config.language_model = {"groq", "openai/gpt-oss-20b"};
  EXPECT_EQ(resolve_language_model(config, mode("email")), config.language_model);
  AppConfig none;
  EXPECT_EQ(resolve_language_model(none, mode("email")), ModeModelRef{});

  using Langs = std::vector<std::string>;
  struct Case {
    const char* name;
    Langs global;
    std::optional<Langs> base;
    DictationMode asked;
    Langs expected;
  };
  // Languages follow the voice rules: a non-default mode's own list wins. Then comes a global list
  // other than the factory {"en"}, then a non-empty default-mode list, and {"en"} when all are
  // empty.
  const std::vector<Case> cases{
      {"factory global takes the default mode's", {"en"}, Langs{"fr", "de"}, mode("email"), {"fr", "de"}},
      {"a mode's own list", {"en"}, Langs{"fr"}, mode("email", {}, {}, {"ja"}), {"ja"}},
      {"the default mode's own list is not 'own'", {"es"}, Langs{"fr"}, mode("default", {}, {}, {"fr"}), {"es"}},
      {"user's global list", {"es"}, Langs{"fr"}, mode("email"), {"es"}},
      {"empty global, default mode's list", {}, Langs{"fr"}, mode("email"), {"fr"}},
      {"empty everywhere", {}, std::nullopt, mode("email"), {"en"}},
      {"empty global, default mode without languages", {}, Langs{}, mode("email"), {"en"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig cfg;
    cfg.languages = c.global;
    if (c.base) cfg.modes.push_back(mode("default", {}, {}, *c.base));
    EXPECT_EQ(resolve_languages(cfg, c.asked), c.expected);
  }
}

// The returned config keeps the stored keys and VAD preset and changes only the provider, mode and
// model fields. A blank or inherit reference gives provider "groq" with both models cleared. Other
// ids are trimmed but keep their case, except "local", which is lower-cased, switches to Local and
// uses "sensevoice" for a blank model. A blank model id clears the cloud model for openai and
// deepgram, but an unlisted provider such as acme keeps the stored one.
TEST(EffectiveSettings, SpeechSettingsForAModel) {
  STTConfig stored;
  stored.api_keys = {{"groq", "k"}};
  stored.cloud_transcription_model = "stored-model";
  stored.local_model = "old-local";
  stored.vad_preset = VADPreset::Accurate;
  struct Case {
    ModeModelRef ref;
    std::string provider;
    STTMode mode;
    std::optional<std::string> cloud, local;
  };
  const std::vector<Case> cases{
      {{" ", "x"}, "groq", STTMode::Cloud, std::nullopt, std::nullopt},
      {{"Inherit", ""}, "groq", STTMode::Cloud, std::nullopt, std::nullopt},
      {{" OpenAI ", " whisper-1 "}, "OpenAI", STTMode::Cloud, "whisper-1", std::nullopt},
      {{"deepgram", ""}, "deepgram", STTMode::Cloud, std::nullopt, std::nullopt},
      {{"local", ""}, "local", STTMode::Local, std::nullopt, "sensevoice"},
      {{"LOCAL", "whisper_base"}, "local", STTMode::Local, std::nullopt, "whisper_base"},
      {{"acme", ""}, "acme", STTMode::Cloud, "stored-model", std::nullopt},
      {{"acme", "m1"}, "acme", STTMode::Cloud, "m1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref.provider + "/" + c.ref.model_id);
    const STTConfig out = stt_config_for_model(stored, c.ref);
    EXPECT_EQ(out.provider, c.provider);
    EXPECT_EQ(out.mode, c.mode);
    EXPECT_EQ(out.cloud_transcription_model, c.cloud);
    EXPECT_EQ(out.local_model, c.local);
    EXPECT_EQ(out.api_keys, stored.api_keys);
    EXPECT_EQ(out.vad_preset, VADPreset::Accurate);
  }
}

// Rules match the process name case-insensitively as a substring ("CODE" fits both app names), and
// the first matching rule wins over the later "code" rule. A rule with an empty process name
// matches nothing. A rule's delay replaces the global delay while the clipboard threshold stays.
// With no app, a blank name or no match, the settings come back unchanged.
TEST(EffectiveSettings, DeliveryForAnApplication) {
  FormattingConfig f;
  f.injection_method = InjectionMethod::Keystrokes;
  f.keystroke_delay_ms = 10;
  f.clipboard_threshold = 50;
  f.app_injection_rules = {
      {.process_name = "", .display_name = std::nullopt, .method = InjectionMethod::AccessibilityAPI},
      {.process_name = "CODE", .display_name = std::nullopt, .method = InjectionMethod::Clipboard,
       .keystroke_delay_ms = 30},
      {.process_name = "code", .display_name = std::nullopt, .method = InjectionMethod::Auto},
  };
  for (const char* app : {"Code.exe", "vscode.exe"}) {
    SCOPED_TRACE(app);
    const auto out = formatting_for_app(f, std::string(app));
    EXPECT_EQ(out.injection_method, InjectionMethod::Clipboard);
    EXPECT_EQ(out.keystroke_delay_ms, 30u);
    EXPECT_EQ(out.clipboard_threshold, 50u);
  }
  for (const std::optional<std::string>& app : {std::optional<std::string>{}, std::optional<std::string>{"  "},
                                                 std::optional<std::string>{"notepad.exe"}}) {
    EXPECT_EQ(formatting_for_app(f, app), f);
  }
}

TEST(EffectiveSettings, AccentColourAndDisplayName) {
  // The named ids get fixed colours, while other ids get lightness 68%, chroma 0.1 and a hue
  // hashed from their bytes, so case changes the colour.
  EXPECT_EQ(default_accent_color("voice"), "oklch(62% 0.02 250)");
  EXPECT_EQ(default_accent_color("document"), "oklch(70% 0.1 45)");
  // "ab": (97 * 31 + 98) % 360 = 3105 % 360 = 225
  EXPECT_EQ(default_accent_color("ab"), "oklch(68% 0.1 225)");
  EXPECT_EQ(default_accent_color("personal-journal"), "oklch(68% 0.1 234)");  // wraps past 2^32
  EXPECT_EQ(default_accent_color("\u00DCn\u00EFcode"), "oklch(68% 0.1 286)");   // bytes of the UTF-8 text
  EXPECT_NE(default_accent_color("Work"), default_accent_color("work"));

  // A null mode has no name. The mode with id "default" shows as "Plain" instead of its stored
  // name, and other modes use their stored name.
  EXPECT_EQ(mode_display_name(nullptr), std::nullopt);
  const auto base = mode("default");
  const auto email = mode("email");
  EXPECT_EQ(mode_display_name(&base), "Plain");
  EXPECT_EQ(mode_display_name(&email), "email-name");
}

TEST(EffectiveSettings, NextReadyMode) {
  AppConfig config;
  config.modes = {mode("A"), mode("B"), mode("C")};
  // Builds a readiness predicate that accepts exactly the listed ids and ignores the config
  // argument.
  const auto ready_set = [](std::vector<std::string> ready) {
    return [ready](const AppConfig&, const DictationMode& m) { return std::ranges::find(ready, m.id) != ready.end(); };
  };
  // The search starts after the current id and wraps to the front, returning the first ready mode
  // other than the current one. An unknown id is treated as the first mode, and the current mode
  // alone, a single mode or an empty list gives nothing.
  EXPECT_EQ(next_ready_mode(config, "B", ready_set({"C"})), "C");
  EXPECT_EQ(next_ready_mode(config, "C", ready_set({"A", "B"})), "A");
  EXPECT_EQ(next_ready_mode(config, "nope", ready_set({"B"})), "B");  // unknown counts as the first
  EXPECT_EQ(next_ready_mode(config, "B", ready_set({"B"})), std::nullopt);
  config.modes.resize(1);
  EXPECT_EQ(next_ready_mode(config, "A", ready_set({"A"})), std::nullopt);
  config.modes.clear();
  EXPECT_EQ(next_ready_mode(config, "A", ready_set({"A"})), std::nullopt);
}

// A switch moves active_mode_id to the next ready mode, writes the same id to default_mode_id and
// reports the new mode's display name. If only the current mode is ready (for an unknown id, the
// first mode), the outcome is OnlyCurrentReady. Otherwise it is NoneReady with the unchanged
// active id. In both cases the ids are left alone.
TEST(EffectiveSettings, CycleToNextMode) {
  const auto ready_set = [](std::vector<std::string> ready) {
    return [ready](const AppConfig&, const DictationMode& m) { return std::ranges::find(ready, m.id) != ready.end(); };
  };
  struct Row {
    std::vector<std::string> modes;
    std::string active;
    std::vector<std::string> ready;
    CycleOutcome outcome;
    std::string active_after;
  };
  const Row rows[] = {
      // Only the first and third are ready: the first moves to the third, and back.
      {{"A", "B", "C"}, "A", {"A", "C"}, cycle::Switched{"C-name"}, "C"},
      {{"A", "B", "C"}, "C", {"A", "C"}, cycle::Switched{"A-name"}, "A"},
      {{"A", "default"}, "A", {"default"}, cycle::Switched{"Plain"}, "default"},
      // An unknown active id: the first mode is never a candidate.
      {{"A", "B"}, "gone", {"A"}, cycle::OnlyCurrentReady{}, "gone"},
      {{"A", "B"}, "gone", {"B"}, cycle::Switched{"B-name"}, "B"},
      {{"A"}, "A", {"A"}, cycle::OnlyCurrentReady{}, "A"},
      {{"A"}, "A", {}, cycle::NoneReady{"A"}, "A"},
      {{"A", "B"}, "B", {}, cycle::NoneReady{"B"}, "B"},
      {{}, "x", {"x"}, cycle::NoneReady{"x"}, "x"},
  };
  for (const Row& row : rows) {
    AppConfig config;
    config.modes.clear();
    for (const auto& id : row.modes) config.modes.push_back(mode(id));
    config.active_mode_id = row.active;
    // The marker shows whether default_mode_id was written: it changes only on a switch.
    config.default_mode_id = "unchanged";
    EXPECT_EQ(cycle_to_next_mode(config, ready_set(row.ready)), row.outcome) << row.active;
    EXPECT_EQ(config.active_mode_id, row.active_after);
    const bool switched = std::holds_alternative<cycle::Switched>(row.outcome);
    EXPECT_EQ(config.default_mode_id, switched ? row.active_after : "unchanged");
  }
}

TEST(EffectiveSettings, SyncHelpers) {
  // Only the value counts: blank values are ignored, and a non-blank value under an empty key name
  // still counts.
  EXPECT_FALSE(any_provider_key_present({{"groq", " \t"}, {"", ""}}));
  EXPECT_TRUE(any_provider_key_present({{"", "k"}}));

  AppConfig c;
  c.provider_keys = {{"groq", "k"}};
  c.sync_enabled = c.sync_preference_set = c.sync_config_dirty = true;
  c.sync_restore_buckets = {"modes"};
  c.sync_restore_decision = "legacy";
  c.sync_last_at = c.sync_last_merged_keys_at = "2026-01-01T00:00:00Z";
  // The copy is taken before any reset, so both calls start from the same sync state.
  AppConfig onboarded = c;
  onboarded.onboarding_complete = true;
  // Once onboarding is complete the reset does nothing. Otherwise it clears the provider keys,
  // every sync flag, the restore buckets, the decision and both timestamps.
  reset_sync_state_before_onboarding(onboarded);
  EXPECT_TRUE(onboarded.sync_enabled);
  reset_sync_state_before_onboarding(c);
  EXPECT_TRUE(c.provider_keys.empty());
  EXPECT_FALSE(c.sync_enabled || c.sync_preference_set || c.sync_config_dirty);
  EXPECT_TRUE(c.sync_restore_buckets.empty());
  EXPECT_FALSE(c.sync_restore_decision || c.sync_last_at || c.sync_last_merged_keys_at);
}

}  // namespace
}  // namespace dikto::config
