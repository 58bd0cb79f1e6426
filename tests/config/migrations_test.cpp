// Upgrades of older settings records: the driver and each step that changes
// something, as a record before and the record expected after.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/builtin_commands.hpp"
#include "config/builtin_modes.hpp"
#include "config/codec/app_config_codec.hpp"
#include "config/effective.hpp"
#include "config/migrations.hpp"
#include "support/log_capture.hpp"

namespace dikto::config {
namespace {

using dikto::testing::LogCapture;

// Any mode or command time equal to kThen is treated as untouched by a step; normalise_times
// rewrites every other value to kStepNow.
constexpr const char* kThen = "T0";   // times already in the record
constexpr const char* kStepNow = "NOW";   // times a step stamps

// Both times are set to kThen, so a mode no step touched survives normalisation unchanged. An
// empty name falls back to the id, so legacy_mode("command") is named command.
DictationMode legacy_mode(std::string id, std::string name = "", ModeModelRef voice = {}, ModeModelRef language = {},
                   std::vector<std::string> languages = {}) {
  DictationMode m;
  m.id = std::move(id);
  m.name = name.empty() ? m.id : std::move(name);
  m.voice_model = std::move(voice);
  m.language_model = std::move(language);
  m.languages = std::move(languages);
  m.created_at = m.updated_at = kThen;
  return m;
}

// Returns a pointer into c.modes, valid only until the vector is resized; nullptr when no mode has
// the id.
DictationMode* find_mode(AppConfig& c, std::string_view id) {
  auto it = std::ranges::find(c.modes, id, &DictationMode::id);
  return it == c.modes.end() ? nullptr : &*it;
}

// Every time a step stamped becomes kStepNow, so records compare whole.
void normalise_times(AppConfig& c) {
  const auto fix = [](std::string& t) {
    if (t != kThen) t = kStepNow;
  };
  for (auto& m : c.modes) {
    fix(m.created_at);
    fix(m.updated_at);
  }
  for (auto& cmd : c.commands) {
    fix(cmd.created_at);
    fix(cmd.updated_at);
  }
  if (c.sync_settings_rev) fix(*c.sync_settings_rev);
}

// Every step case starts from this record, so modes[0] is the default mode named Base and modes[1]
// is email.
AppConfig base_record() {
  AppConfig c;
  c.modes = {legacy_mode("default", "Base"), legacy_mode("email", "Email")};
  return c;
}

// Built-ins are stamped with kStepNow so they equal what a step creates after normalisation.
std::vector<DictationMode> builtin_modes_now() { return build_default_modes(kStepNow); }

// before turns the base record into the step's input; after turns a copy of that input into the
// expected output. A case whose after is nothing asserts the step leaves the record unchanged.
struct StepCase {
  std::uint32_t version;
  std::string name;
  std::function<void(AppConfig&)> before;
  std::function<void(AppConfig&)> after;  // applied to a copy of the record after `before`
};

// Lets gtest print a failing parameter as its version and description.
void PrintTo(const StepCase& c, std::ostream* os) { *os << "step " << c.version << ": " << c.name; }

std::vector<StepCase> step_cases() {
  const auto nothing = [](AppConfig&) {};
  return {
      {1, "no modes: built-ins, active mode and cycle hotkey",
       [](AppConfig& c) { c.modes.clear(); c.active_mode_id = " "; c.mode_cycle_hotkey.reset(); },
       [](AppConfig& c) { c.modes = builtin_modes_now(); c.active_mode_id = "default"; c.mode_cycle_hotkey = "Ctrl+Shift+M"; }},
      {1, "no modes: an empty cycle hotkey stays empty",
       [](AppConfig& c) { c.modes.clear(); c.active_mode_id = "x"; c.mode_cycle_hotkey = ""; },
       [](AppConfig& c) { c.modes = builtin_modes_now(); }},
      {1, "modes present: nothing at all",
       [](AppConfig& c) { c.active_mode_id = " "; c.mode_cycle_hotkey.reset(); }, nothing},
      {2, "legacy keys fill gaps only, then both maps are emptied",
       [](AppConfig& c) {
         // openai already has a key (mine), so it is kept. groq comes from the stt map (stt, not
         // cmd), so the stt map fills first. The blank xai key is skipped, and anthropic comes
         // from the command map.
         c.provider_keys = {{"openai", "mine"}};
         c.stt_config.api_keys = {{"groq", "stt"}, {"openai", "stt-o"}, {"xai", "  "}};
         c.command_config.api_keys = {{"groq", "cmd"}, {"openai", "cmd-o"}, {"anthropic", "a"}};
       },
       [](AppConfig& c) {
         c.provider_keys = {{"openai", "mine"}, {"groq", "stt"}, {"anthropic", "a"}};
         c.stt_config.api_keys.clear();
         c.command_config.api_keys.clear();
       }},
      {5, "command assistant choices move into the modes; the command mode goes",
       [](AppConfig& c) {
         // The provider is trimmed to openai before looking up models. The openai key gives gpt-x;
         // the untrimmed " openai " key's value, wrong, is not used.
         c.command_config.provider = " openai ";
         c.command_config.models = {{"openai", "gpt-x"}, {" openai ", "wrong"}};
         c.command_config.api_key = "k";
         c.command_config.model = "m";
         c.command_config.api_keys = {{"openai", "k"}};
         c.stt_config.provider = "deepgram";
         c.stt_config.cloud_transcription_model = "nova-3";
         // The command mode sits between default and email; it is removed, and the active id
         // pointing at it falls back to default.
         c.modes.insert(c.modes.begin() + 1, legacy_mode("command"));
         // notes has its own voice model, which survives; its inherit language model is still
         // overwritten like every mode's.
         c.modes.push_back(legacy_mode("notes", "Notes", {"elevenlabs", "scribe_v2"}, {"inherit", "x"}));
         c.active_mode_id = "command";
       },
       [](AppConfig& c) {
         c.default_llm_provider = "openai";
         c.default_llm_model = "gpt-x";
         std::erase_if(c.modes, [](const DictationMode& m) { return m.id == "command"; });
         for (auto& m : c.modes) {
           if (m.id != "notes") m.voice_model = {"deepgram", "nova-3"};
           m.language_model = {"openai", "gpt-x"};
         }
         c.active_mode_id = "default";
         // Only the enabled flag of the command settings survives; every other field returns to
         // its default.
         c.command_config = {.enabled = c.command_config.enabled};
       }},
      {6, "blank accent colours take the colour of the id",
       [](AppConfig& c) { c.modes[0].accent_color = " "; c.modes[1].accent_color = "oklch(1% 1 1)"; c.modes.push_back(legacy_mode("x1")); },
       [](AppConfig& c) { c.modes[0].accent_color = default_accent_color("default"); c.modes[2].accent_color = default_accent_color("x1"); }},
      {7, "the first voice mode becomes the default mode",
       [](AppConfig& c) { c.modes = {legacy_mode("voice", "Voice"), legacy_mode("voice", "Voice")}; c.active_mode_id = "voice"; },
       [](AppConfig& c) { c.modes[0].id = "default"; c.modes[0].name = "Default"; c.modes[0].is_deletable = false; c.active_mode_id = "default"; }},
      {7, "a renamed voice mode keeps its name",
       [](AppConfig& c) { c.modes = {legacy_mode("voice", "Mine")}; },
       [](AppConfig& c) { c.modes[0].id = "default"; c.modes[0].is_deletable = false; }},
      {8, "force-clipboard programs become delivery rules, once per program",
       [](AppConfig& c) {
         // The blank entry is skipped. " Slack.exe " and slack.EXE are one program after trimming
         // and case folding. WORD.exe already has a word.exe rule, so exactly one Clipboard rule,
         // spelled from the first trimmed entry, is added.
         c.formatting.force_clipboard_apps = {"", " Slack.exe ", "slack.EXE", "WORD.exe "};
         c.formatting.app_injection_rules = {{.process_name = "word.exe", .method = InjectionMethod::Keystrokes}};
       },
       [](AppConfig& c) {
         c.formatting.force_clipboard_apps.clear();
         c.formatting.app_injection_rules.push_back({.process_name = "Slack.exe", .method = InjectionMethod::Clipboard});
       }},
      {11, "a faded overlay becomes visible",
       [](AppConfig& c) { c.overlay_idle_behavior = OverlayIdleBehavior::Faded; c.overlay_always_visible = true; },
       [](AppConfig& c) { c.overlay_idle_behavior = OverlayIdleBehavior::Visible; c.overlay_always_visible = false; }},
      {11, "a hidden overlay stays hidden",
       [](AppConfig& c) { c.overlay_idle_behavior = OverlayIdleBehavior::HiddenWithPeek; c.overlay_always_visible = true; },
       nothing},
      {12, "command assistant and workspace switched off",
       [](AppConfig& c) { c.command_config.enabled = true; },
       [](AppConfig& c) { c.command_config.enabled = false; c.workspace_tasks_visible = false; c.workspace_reminders_nav_visible = false; }},
      {13, "only the missing one of coding and document is appended",
       [](AppConfig& c) { c.modes.push_back(legacy_mode("coding")); },
       [](AppConfig& c) {
         // coding is already present, so only the built-in document mode is appended, copied from
         // the built-ins stamped now.
         const auto builtins = builtin_modes_now();
         c.modes.push_back(*std::ranges::find(builtins, "document", &DictationMode::id));
       }},
      {15, "blank default-mode instructions take the built-in ones",
       [](AppConfig& c) { c.modes[0].ai_instructions = " \n"; c.modes.push_back(legacy_mode("default", "Second")); c.modes.back().ai_instructions = " "; },
       [](AppConfig& c) { c.modes[0].ai_instructions = ""; c.modes[0].updated_at = kStepNow; }},
      {16, "the Base profile text is cleared, improvement derived, every mode stamped",
       [](AppConfig& c) {
         // Surrounding blank lines do not stop the text from matching the Base profile, so it is
         // cleared. email has its own instructions and gets improvement on; notes has none and
         // stays off; code is already on.
         c.modes[0].ai_instructions = "\n\n" + std::string(BASE_PROFILE_PROMPT) + "\n";
         c.modes[1].ai_instructions = "Write an email.";
         c.modes.push_back(legacy_mode("notes"));
         c.modes.push_back(legacy_mode("code"));
         c.modes.back().improve_enabled = true;
         c.formatting.filler_word_removal = true;
       },
       [](AppConfig& c) {
         c.modes[0].ai_instructions.clear();
         c.modes[1].improve_enabled = true;
         // Every mode is stamped, including ones the step otherwise leaves alone.
         for (auto& m : c.modes) m.updated_at = kStepNow;
         c.formatting.filler_word_removal = false;
       }},
      {16, "instructions one character off the Base profile stay",
       [](AppConfig& c) { c.modes[0].ai_instructions = std::string(BASE_PROFILE_PROMPT) + "!"; },
       [](AppConfig& c) { for (auto& m : c.modes) m.updated_at = kStepNow; }},
      {17, "a default mode named Default becomes Base",
       [](AppConfig& c) { c.modes[0].name = "Default"; c.modes.push_back(legacy_mode("default", "default")); },
       [](AppConfig& c) { c.modes[0].name = "Base"; }},
      {18, "a sync time of spaces counts as absent",
       [](AppConfig& c) { c.sync_last_at = "  "; c.sync_preference_set = true; },
       [](AppConfig& c) { c.sync_preference_set = false; }},
      {18, "sync users have made their choice",
       [](AppConfig& c) { c.sync_last_at = "2025-01-01T00:00:00Z"; },
       [](AppConfig& c) { c.sync_preference_set = true; }},
      {20, "no default mode: one is created at the front from the legacy choices",
       [](AppConfig& c) {
         // There is no default mode. The local transcription mode yields the local/sensevoice
         // voice, and the custom provider, case-folded and trimmed, takes the endpoint's trimmed
         // model instead of the fallback model.
         c.modes = {legacy_mode("email")};
         c.stt_config.mode = STTMode::Local;
         c.default_llm_provider = " Custom_OpenAI ";
         c.default_llm_model = " fallback ";
         c.custom_openai_endpoint = CustomOpenAiEndpoint{"http://x", "k", " endpoint-model "};
         c.languages = {"fr"};
       },
       [](AppConfig& c) {
         // The new mode carries the global languages, which are then cleared along with the
         // fallback provider and model and the endpoint's model id.
         DictationMode d = legacy_mode("default", "Base", {"local", "sensevoice"}, {"custom_openai", "endpoint-model"}, {"fr"});
         d.icon = "ph:microphone";
         d.accent_color = default_accent_color("default");
         d.is_builtin = true;
         d.is_deletable = false;
         d.created_at = d.updated_at = kStepNow;
         c.modes.insert(c.modes.begin(), d);
         c.languages.clear();
         c.default_llm_provider.reset();
         c.default_llm_model.reset();
         c.custom_openai_endpoint->model_id.clear();
       }},
      {20, "an existing default mode keeps its own choice and is stamped",
       [](AppConfig& c) {
         // The default mode's own deepgram voice wins over the stt settings. The language model
         // comes from the fallback provider with a trimmed model, and empty global languages give
         // the mode en.
         c.modes[0].voice_model = {"deepgram", "nova-3"};
         c.stt_config.provider = " ";
         c.stt_config.cloud_transcription_model = "turbo";
         c.default_llm_provider = "custom_openai";
         c.default_llm_model = " fallback ";
         c.languages.clear();
       },
       [](AppConfig& c) {
         c.modes[0].language_model = {"custom_openai", "fallback"};
         c.modes[0].languages = {"en"};
         c.modes[0].updated_at = kStepNow;
         c.default_llm_provider.reset();
         c.default_llm_model.reset();
       }},
      {21, "default mode id from a blank active id",
       [](AppConfig& c) { c.active_mode_id = " "; c.default_mode_id = "x"; },
       [](AppConfig& c) { c.default_mode_id = "default"; }},
      {21, "default mode id from the active id",
       [](AppConfig& c) { c.active_mode_id = "email"; },
       [](AppConfig& c) { c.default_mode_id = "email"; }},
      {22, "old sync users get the legacy restore decision",
       [](AppConfig& c) { c.sync_enabled = true; },
       [](AppConfig& c) { c.sync_restore_decision = "legacy"; }},
      {22, "an existing decision stays", [](AppConfig& c) { c.sync_enabled = true; c.sync_restore_decision = "merge"; }, nothing},
      {23, "retired language models are replaced and sync marked dirty",
       [](AppConfig& c) {
         // Only model ids change: the Groq provider text keeps its spaces, and the email model is
         // matched after trimming. The voice model is not looked at by this step.
         c.language_model = {" Groq ", "llama-3.3-70b-versatile"};
         c.modes[1].language_model = {"openai", " gpt-4.1-mini "};
         c.modes[0].voice_model = {"groq", "distil-whisper-large-v3-en"};
       },
       [](AppConfig& c) {
         c.language_model.model_id = "openai/gpt-oss-20b";
         c.modes[1].language_model.model_id = "gpt-5.6-luna";
         c.modes[1].updated_at = kStepNow;
         c.sync_config_dirty = true;
         c.sync_settings_rev = kStepNow;
       }},
      {24, "nothing retired: sync fields alone",
       [](AppConfig& c) { c.language_model = {"groq", "openai/gpt-oss-20b"}; }, nothing},
      {25, "the custom endpoint and every use of it are removed",
       [](AppConfig& c) {
         // Provider matching is case-insensitive: both spellings count as the custom endpoint and
         // are cleared.
         c.custom_openai_endpoint = CustomOpenAiEndpoint{"http://x", "k", "m"};
         c.default_llm_provider = "CUSTOM_openai";
         c.modes[1].language_model = {"Custom_OpenAI", "m"};
       },
       [](AppConfig& c) {
         c.custom_openai_endpoint.reset();
         c.default_llm_provider.reset();
         c.modes[1].language_model = {};
         c.modes[1].updated_at = kStepNow;
         c.sync_config_dirty = true;
         c.sync_settings_rev = kStepNow;
       }},
      {25, "nothing custom: nothing changes", nothing, nothing},
      {28, "decision features on, sync dirty", nothing,
       [](AppConfig& c) {
         // The values are fixed by the step whatever the input held, and sync is marked dirty.
         c.decision_features = {.sense_enabled = true, .intent = false, .passthrough = true, .fidelity = true, .smart_auto_switch = true};
         c.sync_config_dirty = true;
         c.sync_settings_rev = kStepNow;
       }},
  };
}

class MigrationStep : public ::testing::TestWithParam<StepCase> {};

// The expected record already uses kStepNow, so only the actual one is normalised. A single step
// must not change config_version; only the driver advances it.
TEST_P(MigrationStep, TurnsTheRecordBeforeIntoTheRecordAfter) {
  const StepCase& c = GetParam();
  AppConfig input = base_record();
  c.before(input);
  AppConfig expected = input;
  c.after(expected);
  AppConfig actual = migrate_config_step(input, c.version);
  normalise_times(actual);
  EXPECT_EQ(actual.config_version, input.config_version);
  // gtest streams this text only when the check fails, so the two pretty-printed records are built
  // just for failures.
  EXPECT_TRUE(actual == expected) << [&] {
    std::string a, e;
    serialize_app_config_pretty(actual, a);
    serialize_app_config_pretty(expected, e);
    return "actual:\n" + a + "\nexpected:\n" + e;
  }();
}

// Names look like case3_v2. Versions repeat across cases, so the index keeps each name unique.
INSTANTIATE_TEST_SUITE_P(Steps, MigrationStep, ::testing::ValuesIn(step_cases()),
                         [](const auto& info) { return "case" + std::to_string(info.index) + "_v" + std::to_string(info.param.version); });

// Only the default mode has blank instructions, and the step must log exactly one line for it.
TEST(MigrationSteps, StepFifteenLogsOnce) {
  AppConfig c = base_record();
  c.modes[0].ai_instructions = " ";
  LogCapture logs;
  (void)migrate_config_step(c, 15);
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Migrated default mode prompt to built-in cleanup assistant"});
}

TEST(MigrationSteps, StepTwentySevenMakesTheChoiceGlobal) {
  AppConfig c = base_record();
  c.modes[0].voice_model = {"deepgram", "nova-3"};
  c.modes[0].accent_color = "oklch(68% 0.1 240)";
  c.modes[0].ai_instructions = "old";
  c.modes[1].language_model = {"anthropic", "claude-sonnet-4-20250514"};
  c.modes.push_back(legacy_mode("notes"));
  c.modes.back().accent_color = "oklch(1% 1 1)";
  c.modes.push_back(legacy_mode("mine", "Mine"));
  c.modes.back().accent_color = "oklch(1% 1 1)";
  c.languages.clear();
  c.commands = builtin_commands(kThen);
  c.voice_capture_press_enter = true;
  c.formatting.voice_commands = false;

  AppConfig out = migrate_config_step(c, 27);
  // The global voice comes from the default mode's own choice.
  EXPECT_EQ(out.voice_model, (ModeModelRef{"deepgram", "nova-3"}));
  // Taken from the first mode with a language model, then the retired id replaced.
  EXPECT_EQ(out.language_model, (ModeModelRef{"anthropic", "claude-haiku-4-5"}));
  // Empty global languages become en.
  EXPECT_EQ(out.languages, std::vector<std::string>{"en"});
  const DictationMode& base = *find_mode(out, "default");
  EXPECT_EQ(base.accent_color, default_accent_color("default"));
  // The default mode's instructions and accent are reset, and its models mirror the new global
  // ones.
  EXPECT_EQ(base.ai_instructions, "");
  EXPECT_EQ(base.voice_model, out.voice_model);
  EXPECT_EQ(base.language_model, out.language_model);
  // email's language model moved to the global setting and is cleared in the mode, so email is
  // stamped.
  EXPECT_EQ(find_mode(out, "email")->language_model, ModeModelRef{});
  EXPECT_NE(find_mode(out, "email")->updated_at, kThen);
  EXPECT_EQ(find_mode(out, "notes")->updated_at, kThen);  // inherited everything: untouched
  // Only the default mode's accent is reset; other modes keep theirs.
  EXPECT_EQ(find_mode(out, "notes")->accent_color, "oklch(1% 1 1)");
  EXPECT_TRUE(out.sync_config_dirty);
  // The press-enter flag turns builtin-press-enter on; voice_commands being false turns
  // builtin-quick-edits off.
  for (const auto& cmd : out.commands) {
    if (cmd.id == "builtin-press-enter") {
      EXPECT_TRUE(cmd.enabled);
    }
    if (cmd.id == "builtin-quick-edits") {
      EXPECT_FALSE(cmd.enabled);
    }
  }

  // The inherit voice provider becomes groq with an empty model, and no mode has a language model,
  // so none is set. The sync flag stays clear and no revision is stamped.
  AppConfig plain;
  plain.modes = {legacy_mode("email")};
  plain.voice_model = {"inherit", ""};
  plain.languages.clear();
  AppConfig out2 = migrate_config_step(plain, 27);
  EXPECT_EQ(out2.voice_model, (ModeModelRef{"groq", ""}));
  EXPECT_EQ(out2.language_model, ModeModelRef{});
  EXPECT_EQ(out2.languages, std::vector<std::string>{"en"});
  EXPECT_FALSE(out2.sync_config_dirty);
  EXPECT_FALSE(out2.sync_settings_rev.has_value());
}

TEST(MigrateConfig, RunsEveryStepFromTheStoredVersionAndLogsEach) {
  struct Case {
    std::uint32_t from;
    std::size_t lines;
  };
  // The count of "Migrated config from" lines is 29 minus the stored version: 0 gives 29, 25 gives
  // 4 (v25→v26 through v28→v29), 28 gives 1.
  for (const Case c : {Case{0, 29}, Case{25, 4}, Case{28, 1}}) {
    SCOPED_TRACE(c.from);
    AppConfig record;
    record.config_version = c.from;
    record.voice_capture_press_enter = true;
    record.formatting.voice_commands = false;
    LogCapture logs;
    const AppConfig out = migrate_config(record);
    EXPECT_EQ(out.config_version, 29u);
    std::vector<std::string> migrated;
    for (const auto& m : logs.messages()) {
      if (m.starts_with("Migrated config from")) migrated.push_back(m);
    }
    ASSERT_EQ(migrated.size(), c.lines);
    // The first logged step starts at the stored version, e.g. "v25 to v26".
    EXPECT_EQ(migrated.front(), "Migrated config from v" + std::to_string(c.from) + " to v" + std::to_string(c.from + 1));
    EXPECT_EQ(migrated.back(), "Migrated config from v28 to v29");
    // Counts the two command ids together: they must appear exactly twice, each carrying the
    // switch set from the record's flags.
    std::size_t switches = 0;
    for (const auto& cmd : out.commands) {
      if (cmd.id == "builtin-press-enter") {
        EXPECT_TRUE(cmd.enabled);
        ++switches;
      }
      if (cmd.id == "builtin-quick-edits") {
        EXPECT_FALSE(cmd.enabled);
        ++switches;
      }
    }
    EXPECT_EQ(switches, 2u);
  }
}

}  // namespace
}  // namespace dikto::config
