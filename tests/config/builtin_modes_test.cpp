/*
 * Tests the built-in dictation modes and the functions that repair and update them inside an
 * AppConfig. The tests cover build_default_modes, the two prompt lookups,
 * missing_builtin_mode_ids, ensure_default_mode's repair of the default mode and the global model
 * and language choices, EarlierPrompt matching, and eight prompt migrations. Long prompt texts are
 * checked by byte length and SHA-256 digest instead of in full. LogCapture records the log lines
 * emitted during a call, so a test can require one exact message or none. Each migration is looked
 * up by name in kMigrations, which pairs the function with the AppConfig flag that guards it.
 */
#include "config/builtin_modes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/sha256.hpp"

namespace dikto::config {
namespace {

using Strings = std::vector<std::string>;
using dikto::testing::LogCapture;

// Timestamp given to the functions under test. Modes built by user_mode carry "t0", so a changed
// updated_at shows that the code rewrote them.
constexpr const char* kModesNow = "2026-05-06T07:08:09Z";

using test::sha256_hex;

// The six modes in their fixed order. Only "default" is non-deletable, names a speech provider and
// sets a language; its prompt_bytes of 0 means it stores no instructions.
TEST(BuiltinModes, EqualTheirDefinitions) {
  using D = AppContentDepth;
  const struct {
    const char* id;
    const char* name;
    const char* icon;
    const char* accent;
    std::size_t prompt_bytes;
    const char* prompt_sha256;
    const char* voice_provider;
    Strings languages;
    bool improve;
    ModeContextConfig context;
    bool deletable;
  } expected[] = {
      {"default", "Base", "ph:microphone", "oklch(62% 0.02 250)", 0,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "groq", {"en"}, false, {}, false},
      {"email", "Email", "ph:envelope", "oklch(68% 0.1 220)", 1628,
       "8389831220b2e11540ee44a9898b05198f54a51fc1367fd45a70cfbec5edd724", "", {}, true,
       {true, true, D::focused, true, false, true}, true},
      {"message", "Message", "ph:chat-circle-text", "oklch(70% 0.1 160)", 1344,
       "ed6975f7bc1ab75239a4374a0488b8906cf7a86ada8bb91e359cd32035bfb494", "", {}, true,
       {true, false, D::label, false, false, false}, true},
      {"notes", "Notes", "ph:note-pencil", "oklch(72% 0.06 85)", 1695,
       "f146eeba1048b24380fcc0a49610b0c411693bdfa074ea13206390ce4a3a5dbe", "", {}, true,
       {true, false, D::label, false, false, false}, true},
      {"coding", "Coding", "ph:code", "oklch(68% 0.12 280)", 2346,
       "8fdaf72d5ade41f2af3c90241830b1cd05ba3c138ad143fa1d3fd185c51380ba", "", {}, true,
       {true, true, D::focused, true, true, false}, true},
      {"document", "Document", "ph:file-text", "oklch(70% 0.1 45)", 1065,
       "8f34edef3a6c8a037d542617d56c82ed2714e5ab1b561a19034398f1902ea597", "", {}, true,
       {true, true, D::focused, false, true, true}, true},
  };
  const auto modes = build_default_modes(kModesNow);
  // Sized from the table, so a mode added or dropped fails here before any index is read.
  ASSERT_EQ(modes.size(), std::size(expected));
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const auto& m = modes[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(m.id, e.id);
    EXPECT_EQ(m.name, e.name);
    EXPECT_EQ(m.icon, std::optional<std::string>(e.icon));
    EXPECT_EQ(m.logo_slug, std::nullopt);
    EXPECT_EQ(m.logo_domain, std::nullopt);
    EXPECT_EQ(m.accent_color, e.accent);
    EXPECT_EQ(m.ai_instructions.size(), e.prompt_bytes);
    // Any change of even one byte in a prompt changes the digest, so each row pins its text
    // exactly.
    EXPECT_EQ(sha256_hex(m.ai_instructions), e.prompt_sha256);
    // Only the provider varies between rows; every built-in mode's model name is empty.
    EXPECT_EQ(m.voice_model, (ModeModelRef{e.voice_provider, ""}));
    EXPECT_EQ(m.language_model, ModeModelRef{});
    EXPECT_EQ(m.languages, e.languages);
    EXPECT_EQ(m.improve_enabled, e.improve);
    EXPECT_EQ(m.context, e.context);
    EXPECT_TRUE(m.auto_activate_rules.empty());
    EXPECT_TRUE(m.is_builtin);
    EXPECT_EQ(m.is_deletable, e.deletable);
    EXPECT_EQ(m.created_at, kModesNow);
    EXPECT_EQ(m.updated_at, kModesNow);
  }
}

TEST(BuiltinModes, PromptLayout) {
  // The default mode stores empty instructions, yet this lookup returns the full base prompt text
  // of 599 bytes.
  const auto base = builtin_mode_prompt("default");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->size(), 599U);
  EXPECT_EQ(sha256_hex(*base), "917d8be18b26beeb6396c130a22beb35bb15924cbc8f384cc03c048900644578");
  EXPECT_EQ(*base, BASE_PROFILE_PROMPT);

  const struct {
    const char* id;
    const char* heading;
  } profiles[] = {{"default", "## Extended profile: Base\n"},   {"email", "## Extended profile: Email\n"},
                  {"message", "## Extended profile: Message\n"}, {"notes", "## Extended profile: Notes\n"},
                  {"coding", "## Extended profile: Coding\n"},   {"document", "## Extended profile: Document\n"}};
  // Every profile prompt opens with its heading line. None has a trailing newline or a carriage
  // return, and no run of three newlines means there is never more than one blank line in a row.
  for (const auto& p : profiles) {
    SCOPED_TRACE(p.id);
    const std::string prompt = *builtin_mode_prompt(p.id);
    EXPECT_TRUE(prompt.starts_with(p.heading));
    EXPECT_FALSE(prompt.ends_with("\n"));
    EXPECT_EQ(prompt.find("\r"), std::string::npos);
    EXPECT_EQ(prompt.find("\n\n\n"), std::string::npos);
  }
  // Arrows and en dashes are the UTF-8 characters themselves.
  EXPECT_NE(builtin_mode_prompt("email")->find("2\u20133 sentence paragraphs"), std::string::npos);
  // The base prompt must contain the arrow character surrounded by quoted spaces.
  EXPECT_NE(base->find("\" \u2192 \""), std::string::npos);
}

// The two lookups differ only for "default": builtin_mode_prompt gives the base text while
// canonical_builtin_prompt gives an empty string, matching what the default mode stores. Ids are
// case-sensitive, and unknown or empty ids give nullopt.
TEST(BuiltinModes, PromptLookups) {
  // Index 1 of the built-in list is the email mode.
  const std::string email = build_default_modes("x")[1].ai_instructions;
  const struct {
    const char* id;
    std::optional<std::string> builtin;
    std::optional<std::string> canonical;
  } cases[] = {
      {"default", std::string(BASE_PROFILE_PROMPT), ""},
      {"email", email, email},
      {"Email", std::nullopt, std::nullopt},
      {"custom", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(builtin_mode_prompt(c.id), c.builtin);
    EXPECT_EQ(canonical_builtin_prompt(c.id), c.canonical);
  }
}

// Builds a config holding minimal modes whose names equal their ids. No field other than id, name
// and the timestamps is set.
AppConfig with_mode_ids(const Strings& ids) {
  AppConfig config;
  for (const auto& id : ids) config.modes.push_back({.id = id, .name = id, .created_at = kModesNow, .updated_at = kModesNow});
  return config;
}

// "default" is never reported, not even for an empty config. Ids match case-sensitively, unknown
// ids such as "mine" are ignored, and the result follows built-in order.
TEST(BuiltinModes, MissingIds) {
  const struct {
    Strings present;
    Strings missing;
  } cases[] = {
      {{"default", "email", "message", "notes", "coding", "document"}, {}},
      {{"default", "notes"}, {"email", "message", "coding", "document"}},
      {{}, {"email", "message", "notes", "coding", "document"}},
      {{"Email", "document", "mine"}, {"email", "message", "notes", "coding"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(missing_builtin_mode_ids(with_mode_ids(c.present)), c.missing);
  }
}

DictationMode user_mode(std::string id) {
  // Every field not named here keeps its default, and the "t0" stamps show whether a repair
  // touched updated_at.
  return {.id = std::move(id), .name = "Mine", .created_at = "t0", .updated_at = "t0"};
}

// A "default" mode the user changed in every way the repair undoes.
DictationMode edited_default() {
  DictationMode m = user_mode("default");
  m.name = "My base";
  m.ai_instructions = "Be brief.";
  m.improve_enabled = true;
  // Both flags are set opposite to what a built-in carries, so the repair has to flip them back.
  m.is_builtin = false;
  m.is_deletable = true;
  m.context = {true, true, AppContentDepth::extended, true, true, true};
  m.accent_color = "oklch(68% 0.1 240)";
  m.voice_model = {"openai", "whisper-1"};
  m.languages = {"fr"};
  m.icon = "ph:star";
  return m;
}

TEST(EnsureDefaultMode, RepairsGlobalsAndDefaultMode) {
  struct Case {
    const char* name;
    std::function<void(AppConfig&)> setup;
    std::function<void(const AppConfig&)> check;
  };
  const Case cases[] = {
      {"edited default is reset, global choices copied in",
       [](AppConfig& c) {
         // The edited default sits at index 1 to show that the repair rewrites it in place and
         // does not move it.
         c.modes = {user_mode("email"), edited_default()};
         c.voice_model = {"deepgram", "nova"};
         c.language_model = {"openai", "gpt"};
         c.languages = {"de"};
       },
       [](const AppConfig& c) {
         ASSERT_EQ(c.modes.size(), 2U);
         const auto& d = c.modes[1];
         EXPECT_EQ(d.name, "Base");
         EXPECT_TRUE(d.is_builtin);
         EXPECT_FALSE(d.is_deletable);
         EXPECT_FALSE(d.improve_enabled);
         EXPECT_EQ(d.context, ModeContextConfig{});
         EXPECT_EQ(d.ai_instructions, "");
         EXPECT_EQ(d.accent_color, "oklch(62% 0.02 250)");
         EXPECT_EQ(d.voice_model, (ModeModelRef{"deepgram", "nova"}));
         EXPECT_EQ(d.language_model, (ModeModelRef{"openai", "gpt"}));
         EXPECT_EQ(d.languages, Strings{"de"});
         // The icon is the one edited field that survives the reset; the accent reverts because
         // this exact value is among those replaced (see AccentColour).
         EXPECT_EQ(d.icon, std::optional<std::string>("ph:star"));
         // The rewrite leaves the mode's timestamp at "t0".
         EXPECT_EQ(d.updated_at, "t0");
       }},
      {"unset global speech model taken from the default mode",
       [](AppConfig& c) {
         c.modes = {edited_default()};
         // A provider of " Inherit " counts as unset, even with spaces and capitals. So the global
         // model is taken from the default mode, and the model name "x" is discarded along with
         // it.
         c.voice_model = {" Inherit ", "x"};
       },
       [](const AppConfig& c) {
         EXPECT_EQ(c.voice_model, (ModeModelRef{"openai", "whisper-1"}));
         EXPECT_EQ(c.modes[0].voice_model, c.voice_model);
       }},
      {"both speech models unset: groq",
       [](AppConfig& c) {
         c.modes = {user_mode("default")};
         // Neither the global config nor the mode names a provider, so both end with the fallback
         // provider and an empty model name.
         c.voice_model = {};
       },
       [](const AppConfig& c) {
         EXPECT_EQ(c.voice_model, (ModeModelRef{"groq", ""}));
         EXPECT_EQ(c.modes[0].voice_model, (ModeModelRef{"groq", ""}));
       }},
      {"language model copied only when the global one is unset",
       [](AppConfig& c) {
         auto d = user_mode("default");
         d.language_model = {"groq", "llama"};
         c.modes = {d};
         // "inherit" marks the global language model unset, so the default mode's choice is copied
         // up. When the global one is set, as in the first case, it is copied down into the mode
         // instead.
         c.language_model = {"inherit", ""};
       },
       [](const AppConfig& c) { EXPECT_EQ(c.language_model, (ModeModelRef{"groq", "llama"})); }},
      {"no language model anywhere stays unset",
       [](AppConfig& c) { c.modes = {user_mode("default")}; },
       [](const AppConfig& c) { EXPECT_EQ(c.language_model, ModeModelRef{}); }},
      {"empty global languages taken from the default mode",
       [](AppConfig& c) {
         auto d = user_mode("default");
         d.languages = {"de", "en"};
         c.modes = {d};
         // An empty global list is filled from the default mode, and the default mode keeps the
         // same list.
         c.languages = {};
       },
       [](const AppConfig& c) {
         EXPECT_EQ(c.languages, (Strings{"de", "en"}));
         EXPECT_EQ(c.modes[0].languages, (Strings{"de", "en"}));
       }},
      {"both language lists empty: en",
       [](AppConfig& c) {
         c.modes = {user_mode("default")};
         // When both lists are empty, both the global config and the default mode get {"en"}.
         c.languages = {};
       },
       [](const AppConfig& c) {
         EXPECT_EQ(c.languages, Strings{"en"});
         EXPECT_EQ(c.modes[0].languages, Strings{"en"});
       }},
      {"every mode with the id default is rewritten",
       [](AppConfig& c) { c.modes = {edited_default(), user_mode("x"), edited_default()}; },
       [](const AppConfig& c) {
         EXPECT_EQ(c.modes[0], c.modes[2]);
         EXPECT_EQ(c.modes[2].name, "Base");
       }},
      {"missing default mode re-created at the front with the global choices",
       [](AppConfig& c) {
         // There is no "default" mode, so one is inserted at index 0. It equals the built-in
         // definition except for the global voice model and languages.
         c.modes = {user_mode("email"), user_mode("cmd")};
         c.voice_model = {"openai", "whisper-1"};
         c.languages = {"ar"};
         c.active_mode_id = "email";
       },
       [](const AppConfig& c) {
         ASSERT_EQ(c.modes.size(), 3U);
         auto expected = build_default_modes(kModesNow)[0];
         expected.voice_model = {"openai", "whisper-1"};
         expected.languages = {"ar"};
         EXPECT_EQ(c.modes[0], expected);
         EXPECT_EQ(c.modes[1].id, "email");
         // Active id "email" names an existing mode, so it is kept. default_mode_id ends as
         // "default".
         EXPECT_EQ(c.active_mode_id, "email");
         EXPECT_EQ(c.default_mode_id, "default");
       }},
      {"ids naming missing modes or blank",
       [](AppConfig& c) {
         c.modes = {user_mode("default"), user_mode("notes")};
         c.active_mode_id = "deleted";
         // The active id names no mode, so it falls back to "default". A whitespace-only default
         // id counts as blank and then follows the repaired active id.
         c.default_mode_id = "  ";
       },
       [](const AppConfig& c) {
         EXPECT_EQ(c.active_mode_id, "default");
         EXPECT_EQ(c.default_mode_id, "default");
       }},
      {"blank default mode id follows the active mode",
       [](AppConfig& c) {
         c.modes = {user_mode("default"), user_mode("notes")};
         c.active_mode_id = "notes";
         // An empty default id takes the still-valid active id "notes".
         c.default_mode_id = "";
       },
       [](const AppConfig& c) {
         EXPECT_EQ(c.active_mode_id, "notes");
         EXPECT_EQ(c.default_mode_id, "notes");
       }},
      {"ids naming existing modes stay",
       [](AppConfig& c) {
         c.modes = {user_mode("default"), user_mode("notes"), user_mode("coding")};
         c.active_mode_id = "notes";
         c.default_mode_id = "coding";
       },
       [](const AppConfig& c) {
         EXPECT_EQ(c.active_mode_id, "notes");
         EXPECT_EQ(c.default_mode_id, "coding");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config;
    c.setup(config);
    LogCapture logs;
    ensure_default_mode(config, kModesNow);
    c.check(config);
    // Only a re-creation warns, once.
    const bool recreated = !logs.lines().empty();
    if (recreated) {
      ASSERT_EQ(logs.lines().size(), 1U);
      EXPECT_EQ(logs.lines()[0].level, log::Level::Warn);
      EXPECT_EQ(logs.lines()[0].target, "dikto_voice::config");
      EXPECT_EQ(logs.lines()[0].message, "Default mode missing from config \u2014 re-creating it.");
    }
    EXPECT_EQ(recreated, std::string_view(c.name).starts_with("missing default"));
  }
}

// Only an empty or whitespace-only accent, or exactly the first value, is replaced by the built-in
// accent. A change of one digit, a trailing space or a hex colour is kept, so the comparison is
// exact and untrimmed.
TEST(EnsureDefaultMode, AccentColour) {
  const struct {
    const char* accent;
    const char* after;
  } cases[] = {
      {"oklch(68% 0.1 240)", "oklch(62% 0.02 250)"}, {"", "oklch(62% 0.02 250)"},
      {" \t ", "oklch(62% 0.02 250)"},                {"oklch(68% 0.1 241)", "oklch(68% 0.1 241)"},
      {"oklch(68% 0.1 240) ", "oklch(68% 0.1 240) "}, {"#ff0000", "#ff0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accent);
    AppConfig config;
    config.modes = {user_mode("default")};
    config.modes[0].accent_color = c.accent;
    ensure_default_mode(config, kModesNow);
    EXPECT_EQ(config.modes[0].accent_color, c.after);
  }
}

// A text of `bytes` bytes whose first line is `first_line`.
std::string text_with_first_line(std::string_view first_line, std::size_t bytes) {
  // For example, "Role: Writer." is 13 bytes; the newline makes 14, and resize to 40 adds 26 'x'
  // bytes. A byte count shorter than the line plus one truncates the text instead.
  std::string text(first_line);
  text += '\n';
  text.resize(bytes, 'x');
  return text;
}

// A one-line text of `bytes` bytes beginning with `start`.
std::string text_beginning(std::string_view start, std::size_t bytes) {
  std::string text(start);
  // Padding with 'y' and no newline gives a single line, unlike text_with_first_line.
  text.resize(bytes, 'y');
  return text;
}

// whole_text compares the entire trimmed text. first_line compares the first line case-sensitively
// and the total byte count. beginning compares the leading text and the byte count. A length that
// is off by one byte fails both length-based kinds.
TEST(EarlierPrompts, RecognisedByFirstLineAndLength) {
  const EarlierPrompt whole{EarlierPrompt::Match::whole_text, "Alpha beta.", 11};
  const EarlierPrompt first{EarlierPrompt::Match::first_line, "Role: Writer.", 40};
  const EarlierPrompt start{EarlierPrompt::Match::beginning, "Format it.", 30};
  const struct {
    const char* name;
    const EarlierPrompt& prompt;
    std::string trimmed;
    bool matches;
  } cases[] = {
      {"whole text", whole, "Alpha beta.", true},
      {"whole text with a changed word", whole, "Alpha gamma.", false},
      {"first line and length", first, text_with_first_line("Role: Writer.", 40), true},
      {"one byte longer", first, text_with_first_line("Role: Writer.", 41), false},
      {"one byte shorter", first, text_with_first_line("Role: Writer.", 39), false},
      {"first line differs in case", first, text_with_first_line("Role: writer.", 40), false},
      {"first line longer", first, "Role: Writer. And more text here....\nxx", false},
      {"beginning and length", start, text_beginning("Format it.", 30), true},
      {"beginning, wrong length", start, text_beginning("Format it.", 31), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.prompt.matches(c.trimmed), c.matches);
  }
}

// Number of superseded prompt texts known for each id. Unknown and wrongly cased ids give an empty
// list.
TEST(EarlierPrompts, SupersededTableSizes) {
  const struct {
    const char* id;
    std::size_t count;
  } cases[] = {{"email", 3},  {"message", 3},  {"notes", 4}, {"coding", 4},
               {"document", 3}, {"default", 4}, {"custom", 0}, {"Email", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(superseded_builtin_prompts(c.id).size(), c.count);
  }
  const auto base = superseded_builtin_prompts("default");
  // The fourth base entry is matched by its heading line and 228 bytes, the same shape as the
  // default inputs the v5 and v8 cases clear.
  EXPECT_EQ(base[3].text, "## Extended profile: Base");
  EXPECT_EQ(base[3].bytes, 228U);
}

using MigrationFn = void (*)(AppConfig&, const std::string&);

// flag is a pointer to a bool member of AppConfig, read and written through config.*flag, so one
// loop can check every migration's guard.
struct NamedMigration {
  const char* name;
  MigrationFn run;
  bool AppConfig::*flag;
};

// The order of this table is the order in which EditedFirstVersionSurvivesEveryMigration applies
// the migrations.
const NamedMigration kMigrations[] = {
    {"v2", migrate_mode_prompts_v2, &AppConfig::prompts_v2_migrated},
    {"transcribe", migrate_prompts_transcribe, &AppConfig::coding_doc_prompts_transcribe_migrated},
    {"v3", migrate_prompts_v3, &AppConfig::prompts_v3_migrated},
    {"v4", migrate_message_prompt_v4, &AppConfig::prompts_v4_migrated},
    {"v5", migrate_prompts_v5, &AppConfig::prompts_v5_migrated},
    {"v6", migrate_prompts_v6, &AppConfig::prompts_v6_migrated},
    {"v7", migrate_prompts_v7, &AppConfig::prompts_v7_migrated},
    {"v8", migrate_prompts_v8, &AppConfig::prompts_v8_migrated},
};

// Throws for an unknown name, which fails the test instead of silently skipping a case.
const NamedMigration& migration(std::string_view name) {
  for (const auto& m : kMigrations) {
    if (m.name == name) return m;
  }
  throw std::out_of_range("no migration");
}

// Dereferences the optional without checking it, so it is called only with ids that have a
// canonical prompt.
std::string canonical(std::string_view id) { return *canonical_builtin_prompt(id); }

// Stored inputs for the oldest recognised texts. The next test fixes their byte lengths so that
// length-based matching stays meaningful.
const std::string kEmailV1 =
    "Format the user's dictation as a professional email body. Add an appropriate greeting and sign-off when "
    "suitable. Keep their natural tone; make it clear and professional. Do not add facts they did not say.";
const std::string kMessageV1 =
    "Rewrite the user's dictation as a short, casual message suitable for chat or SMS. Be concise and friendly.";
const std::string kNotesV1 =
    "Structure the user's dictation as organized notes: use bullet points or short headings where helpful, "
    "capture key takeaways, keep their meaning.";

TEST(PromptMigrations, FirstVersionTextsHaveTheirLengths) {
  EXPECT_EQ(kEmailV1.size(), 205U);
  EXPECT_EQ(kMessageV1.size(), 106U);
  EXPECT_EQ(kNotesV1.size(), 144U);
}

// Each case runs one migration on a single mode holding the stored text. Surrounding whitespace is
// ignored, so "\n\n" plus the email text plus "\n  " still matches, and "   " counts as empty. An
// empty prompt is filled only by the migrations that cover that mode: v2 fills an empty notes
// prompt but leaves an empty coding prompt. "default" is emptied rather than rewritten, because
// its canonical text is empty.
TEST(PromptMigrations, ReplaceOnlyUneditedPrompts) {
  enum class After { canonical, unchanged, emptied };
  const struct {
    const char* migration;
    const char* mode_id;
    std::string stored;
    After after;
    const char* log;  // nullptr: nothing logged
  } cases[] = {
      {"v2", "email", "\n\n" + kEmailV1 + "\n  ", After::canonical, "Migrated email mode prompt to v2"},
      {"v2", "message", kMessageV1, After::canonical, "Migrated message mode prompt to v2"},
      {"v2", "notes", "", After::canonical, "Migrated notes mode prompt to v2"},
      {"v2", "coding", "", After::unchanged, nullptr},
      {"transcribe", "coding", "", After::canonical,
       "Migrated built-in 'coding' prompt to transcribe-not-generate revision"},
      {"transcribe", "coding", text_with_first_line("Role: Expert Software Developer and Code Transcriber.", 1222),
       After::canonical, "Migrated built-in 'coding' prompt to transcribe-not-generate revision"},
      {"transcribe", "document",
       text_beginning("Format the user's dictation as clean, well-structured prose suitable for documents or reports.",
                      272),
       After::canonical, "Migrated built-in 'document' prompt to transcribe-not-generate revision"},
      {"transcribe", "document", text_with_first_line("Role: Professional Writer and Editor.", 1057),
       After::unchanged, nullptr},
      {"v3", "document", text_with_first_line("Role: Document Transcriber and Light Editor.", 1752),
       After::canonical, "Migrated built-in 'document' prompt to v3 rewrite"},
      {"v3", "email", kEmailV1, After::canonical, "Migrated built-in 'email' prompt to v3 rewrite"},
      {"v4", "message", text_with_first_line("Role: Casual chat message writer.", 798), After::canonical,
       "Migrated Message profile prompt to v4 tone/emotion revision"},
      {"v4", "email", "", After::unchanged, nullptr},
      {"v5", "default", text_with_first_line("## Extended profile: Base", 228), After::emptied,
       "Cleared Base prompt to resolve current canonical at runtime"},
      {"v5", "default", "", After::unchanged, nullptr},
      {"v5", "default", "Keep it short.", After::unchanged, nullptr},
      {"v5", "email", text_with_first_line("Role: Professional email writer.", 1356), After::canonical,
       "Migrated built-in 'email' prompt to v5 fidelity rewrite"},
      {"v6", "notes", text_with_first_line("## Extended profile: Notes", 1556), After::canonical,
       "Migrated built-in 'notes' extended prompt to v6 fidelity-spine design"},
      {"v6", "default", text_with_first_line("Role: Dictation transcriber.", 1477), After::emptied,
       "Cleared Base prompt to resolve v6 extended default at runtime"},
      {"v7", "email", "   ", After::canonical,
       "Migrated built-in 'email' extended prompt to v7 profile-layout design"},
      {"v7", "default", text_with_first_line("Role: Dictation Cleanup Assistant.", 718), After::emptied,
       "Cleared Base prompt to resolve v7 extended default at runtime"},
      {"v8", "coding", text_with_first_line("## Extended profile: Coding", 884), After::canonical,
       "Migrated built-in 'coding' extended prompt to v8 never-answer wording"},
      {"v8", "document", text_with_first_line("## Extended profile: Document", 511), After::canonical,
       "Migrated built-in 'document' extended prompt to v8 never-answer wording"},
      {"v8", "default", text_with_first_line("## Extended profile: Base", 228), After::emptied,
       "Cleared Base prompt to resolve v8 extended default at runtime"},
      // The current canonical text is already up to date.
      {"v8", "coding", canonical("coding"), After::unchanged, nullptr},
      {"v5", "email", "  " + canonical("email") + "\n", After::unchanged, nullptr},
  };
  for (const auto& c : cases) {
    // The first 40 bytes of the stored text tell apart cases that share a migration and a mode.
    SCOPED_TRACE(std::string(c.migration) + " " + c.mode_id + " " + c.stored.substr(0, 40));
    const auto& m = migration(c.migration);
    AppConfig config;
    // is_builtin is not consulted: the mode is found by its id alone.
    DictationMode mode = user_mode(c.mode_id);
    mode.ai_instructions = c.stored;
    config.modes = {mode};
    LogCapture logs;
    m.run(config, kModesNow);

    const auto& after = config.modes[0];
    // canonical means replaced with the lookup's text, unchanged means byte-identical, and emptied
    // applies only to "default".
    switch (c.after) {
      case After::canonical:
        EXPECT_EQ(after.ai_instructions, canonical(c.mode_id));
        break;
      case After::unchanged:
        EXPECT_EQ(after.ai_instructions, c.stored);
        break;
      case After::emptied:
        EXPECT_EQ(after.ai_instructions, "");
        break;
    }
    // The timestamp moves to kModesNow exactly when the text changes.
    EXPECT_EQ(after.updated_at, c.after == After::unchanged ? "t0" : kModesNow);
    EXPECT_EQ(after.name, "Mine");
    // The flag ends up set whether or not anything changed.
    EXPECT_TRUE(config.*m.flag);
    // A change logs exactly one info line with the case's message, and no change logs nothing.
    if (c.log != nullptr) {
      ASSERT_EQ(logs.lines().size(), 1U);
      EXPECT_EQ(logs.lines()[0].level, log::Level::Info);
      EXPECT_EQ(logs.lines()[0].target, "dikto_voice::config");
      EXPECT_EQ(logs.lines()[0].message, c.log);
    } else {
      EXPECT_TRUE(logs.lines().empty());
    }
  }
}

// With the flag already set, each run must leave the whole config equal to the earlier copy.
// Without the flag and with no built-in ids present, the run changes no mode and still sets the
// flag.
TEST(PromptMigrations, FlagsGuardAndAreAlwaysSet) {
  for (const auto& m : kMigrations) {
    SCOPED_TRACE(m.name);
    AppConfig config;
    config.modes = build_default_modes("t0");
    // Empty prompts are inputs that several migrations would fill, so equality afterwards shows
    // the flag stops the run.
    for (auto& mode : config.modes) mode.ai_instructions.clear();
    config.*m.flag = true;
    const AppConfig before = config;
    m.run(config, kModesNow);
    EXPECT_EQ(config, before);

    // Nothing to do: the flag is still set.
    AppConfig custom;
    custom.modes = {user_mode("mine")};
    m.run(custom, kModesNow);
    EXPECT_TRUE(custom.*m.flag);
    EXPECT_EQ(custom.modes[0], user_mode("mine"));
  }
}

TEST(PromptMigrations, EditedFirstVersionSurvivesEveryMigration) {
  AppConfig config;
  DictationMode email = user_mode("email");
  email.ai_instructions = kEmailV1;
  // Replaces the 12 bytes of "professional" with "friendly", giving "friendly email" and a
  // 201-byte text. That matches no known text by whole text, first line or length.
  email.ai_instructions.replace(email.ai_instructions.find("professional email"), 12, "friendly");
  config.modes = {email};
  // Runs all eight migrations in table order on the same config.
  for (const auto& m : kMigrations) m.run(config, kModesNow);
  // The whole mode, updated_at included, must come through byte-identical.
  EXPECT_EQ(config.modes[0], email);
}

// Two identical message modes holding the first-version text. v2 and v3 rewrite both copies, while
// v4 rewrites only the first and leaves the second as stored.
TEST(PromptMigrations, RepeatedMessageModes) {
  for (const char* name : {"v2", "v3", "v4"}) {
    SCOPED_TRACE(name);
    AppConfig config;
    DictationMode message = user_mode("message");
    message.ai_instructions = kMessageV1;
    config.modes = {message, message};
    LogCapture logs;
    migration(name).run(config, kModesNow);
    EXPECT_EQ(config.modes[0].ai_instructions, canonical("message"));
    // v4 examines only the first "message" mode.
    EXPECT_EQ(config.modes[1].ai_instructions, std::string_view(name) == "v4" ? kMessageV1 : canonical("message"));
  }
}

}  // namespace
}  // namespace dikto::config
