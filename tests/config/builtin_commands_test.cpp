/*
 * Tests the built-in voice command catalog and the two functions that keep a saved config in step
 * with it. Small helpers turn enums, context switches and action variants into short strings, so
 * each catalog entry can be compared with one row of plain text. The reconciliation test gives
 * each case a fresh AppConfig, lets the case's setup fill it, runs ensure_builtin_commands with
 * kNow, then lets the case inspect the result. Items placed by setup carry the stamp "t0", so a
 * check can tell a kept item from one the function re-created with kNow.
 */
#include "config/builtin_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace dikto::config {
namespace {

using Strings = std::vector<std::string>;

// Timestamp handed to the code under test. It differs from the "t0" stamp on pre-existing items,
// so created_at shows whether an item was kept or freshly added.
constexpr const char* kNow = "2026-05-06T07:08:09Z";

// The separator goes only between items, so an empty list gives an empty string and {"a", "b"}
// with "|" gives "a|b". The trigger column and the context column both rely on this.
std::string join(const Strings& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// The variant names, in declaration order.
const char* name_of(CommandCategory v) {
  // The cast value is used directly as the array index, so each array must list the names in the
  // enum's declaration order for the table rows to line up.
  static const char* const names[] = {"ai_selection", "capture", "search_web", "dictation_keys", "custom"};
  return names[static_cast<int>(v)];
}
const char* name_of(TriggerMatchKind v) {
  static const char* const names[] = {"prefix", "suffix", "exact", "inline", "selection_intent"};
  return names[static_cast<int>(v)];
}
const char* name_of(SelectionRequirement v) {
  static const char* const names[] = {"none", "optional", "required"};
  return names[static_cast<int>(v)];
}
const char* name_of(CommandDeliveryMode v) {
  static const char* const names[] = {"inherit_global", "instant_insert", "review_window", "clipboard_only",
                                      "silent"};
  return names[static_cast<int>(v)];
}

// Lists the enabled switches in the fixed order selection, clipboard, app, url. For example,
// selection and clipboard on gives "selection,clipboard". All switches off gives an empty string,
// which is what the capture and search rows expect.
std::string context_text(const CommandContextConfig& c) {
  Strings on;
  if (c.include_selection) on.emplace_back("selection");
  if (c.include_clipboard) on.emplace_back("clipboard");
  if (c.include_app) on.emplace_back("app");
  if (c.include_url) on.emplace_back("url");
  return join(on, ",");
}

// An absent value prints as "-", so a row reading "search engine=- url=..." means the engine is
// unset.
std::string opt(const std::optional<std::string>& v) { return v ? *v : "-"; }

// std::visit calls the overload that matches the variant's active alternative. Each overload
// prints only the fields the catalog rows check. A variant alternative without an overload here
// makes the std::visit call fail to compile.
std::string action_text(const CommandActionSpec& action) {
  struct {
    std::string operator()(const AiPromptAction&) const { return "ai_prompt"; }
    std::string operator()(const NoteAction& a) const { return "note tag=" + opt(a.tag); }
    std::string operator()(const SearchAction& a) const {
      return "search engine=" + opt(a.engine) + " url=" + opt(a.url_template);
    }
    std::string operator()(const OpenUrlAction& a) const { return "open_url url=" + opt(a.url_template); }
    std::string operator()(const ClipboardAction&) const { return "clipboard"; }
    std::string operator()(const KeyPressAction& a) const { return "key_press key=" + a.key; }
    std::string operator()(const PunctuationAction&) const { return "punctuation"; }
    std::string operator()(const WebhookAction&) const { return "webhook"; }
  } visitor;
  return std::visit(visitor, action);
}

// Non-AI actions give an empty string. An AI action can also carry an empty prompt, as the
// edit-selection row expects, so an empty result alone does not tell the two apart.
std::string system_prompt(const CommandActionSpec& action) {
  const auto* ai = std::get_if<AiPromptAction>(&action);
  return ai != nullptr ? ai->system_prompt : "";
}

// Pairs catalog[i] with expected[i], so the check covers the catalog's order as well as each
// field.
TEST(BuiltinCommands, EqualTheirDefinitions) {
  const struct {
    const char* id;
    const char* name;
    const char* description;
    const char* icon;
    const char* category;
    bool enabled;
    const char* triggers;  // joined by "|"
    const char* trigger_match;
    const char* selection;
    const char* context;  // the switches that are on
    const char* action;
    const char* system_prompt;
    const char* delivery;
  } expected[] = {
    {"builtin-ask-dikto", "Hey Dikto (Ask Anything)", "Your all-in-one voice assistant — ask questions, use your clipboard, summarize pages, check world times, or search the web.", "ph:sparkle", "ai_selection", true, "hey dikto|ask dikto|dikto|explain this|what is this|use my clipboard|use whats in my clipboard|from my clipboard|format my clipboard|rewrite my clipboard|clean up my clipboard", "prefix", "optional", "selection,clipboard,app,url", "ai_prompt", "Answer the speaker's question concisely and directly using any provided selection or context.", "review_window"},
    {"builtin-edit-selection", "Edit Selected Text", "Highlight text and speak any instruction to rewrite, rephrase, or transform it.", "ph:magic-wand", "ai_selection", true, "edit this|rewrite this|make this|change this|improve this|rephrase this|simplify this|clean this up", "selection_intent", "required", "selection", "ai_prompt", "", "inherit_global"},
    {"builtin-fix-grammar", "Fix Spelling & Grammar", "Proofread highlighted text and fix spelling, grammar, and punctuation in place.", "ph:check-circle", "ai_selection", true, "fix grammar|fix the grammar|fix spelling|proofread this|correct grammar", "selection_intent", "required", "selection", "ai_prompt", "Correct spelling, grammar, and punctuation in the provided text. Preserve the original meaning, tone, vocabulary, and formatting. Return only the corrected text.", "instant_insert"},
    {"builtin-make-shorter", "Make Shorter", "Condense highlighted text to be tighter and more concise without losing key facts.", "ph:arrows-in-line-horizontal", "ai_selection", true, "make this shorter|shorten this|make it concise|condense this|tighten this up", "selection_intent", "required", "selection", "ai_prompt", "Condense the provided text to be shorter, tighter, and more direct while preserving every key fact and the original tone. Return only the shortened text.", "instant_insert"},
    {"builtin-change-tone", "Professional or Friendly Tone", "Adjust highlighted text to sound more formal, professional, friendly, or casual.", "ph:sliders-horizontal", "ai_selection", true, "make this formal|make this more formal|make this professional|make this friendly|make this casual|change tone", "selection_intent", "required", "selection", "ai_prompt", "Rewrite the provided text in the tone requested by the speaker (e.g. professional, formal, friendly, or casual) while keeping all facts intact. Return only the rewritten text.", "inherit_global"},
    {"builtin-bullet-list", "Bullet List & Action Items", "Turn highlighted text or spoken notes into a clean bulleted list or action items.", "ph:list-checks", "ai_selection", true, "turn into bullet points|convert to bullet points|bullet points|extract action items|action items|make a list", "prefix", "optional", "selection,clipboard", "ai_prompt", "Restructure the provided text or speech into a clean bulleted list. If the speaker asks for action items, extract concrete tasks with clear verbs. Return only the list.", "inherit_global"},
    {"builtin-draft-reply", "Draft Reply", "Draft a reply to a selected or copied email or message using your spoken points.", "ph:paper-plane-tilt", "ai_selection", true, "draft a reply|write a reply|reply to this", "prefix", "optional", "selection,clipboard,app,url", "ai_prompt", "Draft a clear, natural reply to the provided message or email following the speaker's instructions. Return only the reply body.", "review_window"},
    {"builtin-translate-selection", "Translate Selection", "Translate selected text, clipboard, or speech into the language you name.", "ph:translate", "ai_selection", true, "translate this|translate to|translate into|translate my clipboard", "prefix", "optional", "selection,clipboard", "ai_prompt", "Translate the provided text or speech into the target language requested by the speaker (defaulting to English if no target language is named). Return only the translation.", "inherit_global"},
    {"builtin-summarize", "Summarize", "Summarize selected text, your clipboard, or the active page in the review window.", "ph:list-bullets", "ai_selection", true, "summarize this|summarize|summarize the page|summarize this page|summarize the browser page|summarize this browser page|summarize my clipboard|tl dr|key takeaways", "prefix", "optional", "selection,clipboard,app,url", "ai_prompt", "Summarize the provided text, clipboard, or active page concisely. Return only the summary.", "review_window"},
    {"builtin-explain-code", "Explain or Review Code", "Explain what selected or copied code does or check it for bugs in the review window.", "ph:code", "ai_selection", true, "explain this code|explain code|find bugs|review this code", "prefix", "optional", "selection,clipboard,app", "ai_prompt", "Explain what the provided code does in plain, concise language, or identify potential bugs and edge cases if asked to review. Do not output a full rewrite unless requested.", "review_window"},
    {"builtin-save-note", "Save Note", "Save a quick note, task, or reminder into Dikto Notes.", "ph:note-pencil", "capture", true, "new note|save note|remember this|new task|new reminder", "prefix", "none", "", "note tag=-", "", "silent"},
    {"builtin-copy-clipboard", "Copy to Clipboard", "Copy your spoken text directly to the clipboard without typing it.", "ph:clipboard-text", "capture", true, "copy this|copy that", "prefix", "none", "", "clipboard", "", "clipboard_only"},
    {"builtin-web-search", "Web Search", "Search the web in your default browser using your chosen search engine.", "ph:magnifying-glass", "search_web", true, "online search|search online|search the web|search for|look up", "prefix", "none", "", "search engine=default url=-", "", "silent"},
    {"builtin-ask-google", "Google Search", "Run a Google search for your spoken query.", "ph:globe", "search_web", true, "ask google", "prefix", "none", "", "search engine=google url=-", "", "silent"},
    {"builtin-site-search", "Site Search (YouTube, Maps, Perplexity)", "Search YouTube, Google Maps, or Perplexity directly by voice.", "ph:compass", "search_web", true, "youtube|maps|ask perplexity", "prefix", "none", "", "search engine=site url=-", "", "silent"},
    {"builtin-search-github", "Search GitHub", "Search GitHub repositories, code, or issues by voice.", "ph:code", "search_web", true, "search github|github search", "prefix", "none", "", "search engine=- url=https://github.com/search?q={speech}", "", "silent"},
    {"builtin-open-url", "Open Website", "Open a spoken website or domain in your default browser.", "ph:arrow-square-out", "search_web", true, "go to|open website", "prefix", "none", "", "open_url url=-", "", "silent"},
    {"builtin-press-enter", "Press Enter After Typing", "Send Enter/Return after inserting text when you finish with 'press enter'.", "ph:key-return", "dictation_keys", false, "press enter|press return", "suffix", "none", "", "key_press key=enter", "", "instant_insert"},
    {"builtin-quick-edits", "Undo & Scratch That", "Say 'undo', 'delete that', or 'scratch that' by itself to undo or remove the last dictation.", "ph:arrow-counter-clockwise", "dictation_keys", true, "undo|delete that|scratch that", "exact", "none", "", "key_press key=inline_edit", "", "instant_insert"},
  };
  // Built with kNow, so every created_at and updated_at checked below must equal it.
  const auto catalog = builtin_commands(kNow);
  // Stops before the loop so that indexing expected, which has 19 rows, can never run past its
  // end.
  ASSERT_EQ(catalog.size(), 19U);
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const auto& c = catalog[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(c.id, e.id);
    EXPECT_EQ(c.name, e.name);
    EXPECT_EQ(c.description, e.description);
    EXPECT_EQ(c.icon, e.icon);
    EXPECT_STREQ(name_of(c.category), e.category);
    // No column for this: every catalog entry must be marked built-in.
    EXPECT_TRUE(c.is_builtin);
    EXPECT_EQ(c.enabled, e.enabled);
    // Joining before comparing means both the trigger texts and their order must match the row.
    EXPECT_EQ(join(c.triggers, "|"), e.triggers);
    EXPECT_STREQ(name_of(c.trigger_match), e.trigger_match);
    EXPECT_STREQ(name_of(c.selection_requirement), e.selection);
    EXPECT_EQ(context_text(c.context), e.context);
    EXPECT_EQ(action_text(c.action), e.action);
    EXPECT_EQ(system_prompt(c.action), e.system_prompt);
    EXPECT_STREQ(name_of(c.delivery), e.delivery);
    EXPECT_EQ(c.created_at, kNow);
    EXPECT_EQ(c.updated_at, kNow);
  }
}

// Builds a fresh catalog stamped "t0" on every call and returns a copy of the entry with the given
// id. An unknown id throws std::out_of_range, which fails the calling test.
VoiceCommandItem catalog_entry(std::string_view id) {
  for (auto& c : builtin_commands("t0")) {
    if (c.id == id) return c;
  }
  throw std::out_of_range("not in the catalog");
}

// Ids in config order, with duplicates kept, so checks can verify ordering and duplicate counts.
Strings ids_of(const AppConfig& config) {
  Strings ids;
  for (const auto& c : config.commands) ids.push_back(c.id);
  return ids;
}

Strings catalog_ids() {
  Strings ids;
  for (const auto& c : builtin_commands("t0")) ids.push_back(c.id);
  return ids;
}

// Returns a pointer to the first item with the id, or nullptr. The pointer points into
// config.commands, so it stays valid only until that vector changes.
VoiceCommandItem* find(AppConfig& config, std::string_view id) {
  for (auto& c : config.commands) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Tries all four combinations of the two global switches on an empty command list. The catalog is
// installed whole, except that index 17 (press-enter) takes its enabled flag from
// voice_capture_press_enter and index 18 (quick-edits) takes it from formatting.voice_commands.
TEST(EnsureBuiltinCommands, EmptyListGetsTheCatalog) {
  for (const bool press_enter : {false, true}) {
    for (const bool voice_commands : {false, true}) {
      SCOPED_TRACE(fmt::format("press_enter={} voice_commands={}", press_enter, voice_commands));
      AppConfig config;
      config.voice_capture_press_enter = press_enter;
      config.formatting.voice_commands = voice_commands;
      ensure_builtin_commands(config, kNow);
      auto expected = builtin_commands(kNow);
      expected[17].enabled = press_enter;
      expected[18].enabled = voice_commands;
      // Compares whole vectors, so order, kNow stamps and every other field must match the fresh
      // catalog apart from those two flags.
      EXPECT_EQ(config.commands, expected);
    }
  }
}

// Each case states its rule in its name, builds the input in setup and asserts in check. Both
// steps are lambdas so that one loop can run them all.
TEST(EnsureBuiltinCommands, Reconciliation) {
  struct Case {
    const char* name;
    std::function<void(AppConfig&)> setup;
    std::function<void(AppConfig&)> check;
  };
  const Case cases[] = {
      {"removed built-ins stay away, deleted ones come back at the end",
       [](AppConfig& c) {
         c.commands = builtin_commands("t0");
         // Deletes two built-ins but records only summarize as removed by the user, so the two
         // deletions should be treated differently.
         std::erase_if(c.commands, [](const auto& x) {
           return x.id == "builtin-summarize" || x.id == "builtin-open-url";
         });
         c.removed_builtin_command_ids = {"builtin-summarize"};
       },
       [](AppConfig& c) {
         EXPECT_EQ(find(c, "builtin-summarize"), nullptr);
         // The plainly deleted open-url is appended at the end with a kNow stamp, while summarize
         // stays away. 19 minus 2 plus the one restored gives 18.
         ASSERT_EQ(c.commands.back().id, "builtin-open-url");
         EXPECT_EQ(c.commands.back().created_at, kNow);
         EXPECT_EQ(c.commands.size(), 18U);
       }},
      {"a user command holding a built-in id is left alone",
       [](AppConfig& c) {
         // Only id, name and triggers are set. The check proves that no catalog copy is added
         // beside this item and that its name and triggers are not refreshed.
         VoiceCommandItem mine{.id = "builtin-summarize", .name = "My summary", .triggers = {"sum"}};
         c.commands = {mine};
       },
       [](AppConfig& c) {
         // A count of 1 rules out a duplicate catalog entry being appended.
         const auto count = std::ranges::count(ids_of(c), std::string("builtin-summarize"));
         EXPECT_EQ(count, 1);
         const auto* mine = find(c, "builtin-summarize");
         EXPECT_EQ(mine->name, "My summary");
         EXPECT_EQ(mine->triggers, Strings{"sum"});
       }},
      {"the user's switches, name, delivery, action and times are kept; lost triggers come back",
       [](AppConfig& c) {
         auto s = catalog_entry("builtin-summarize");
         s.enabled = false;
         s.name = "Digest";
         s.delivery = CommandDeliveryMode::silent;
         s.icon = "ph:star";
         s.category = CommandCategory::custom;
         s.action = AiPromptAction{"Mine"};
         // The upper-case "SUMMARIZE THIS" stands in for the catalog's "summarize this" and
         // "digest" is the user's own trigger, which tests how restored triggers are matched.
         s.triggers = {"SUMMARIZE THIS", "digest"};
         c.commands = {s};
       },
       [](AppConfig& c) {
         const auto* s = find(c, "builtin-summarize");
         EXPECT_FALSE(s->enabled);
         EXPECT_EQ(s->name, "Digest");
         EXPECT_EQ(s->delivery, CommandDeliveryMode::silent);
         EXPECT_EQ(s->icon, "ph:star");
         EXPECT_EQ(s->category, CommandCategory::custom);
         EXPECT_EQ(s->action, CommandActionSpec(AiPromptAction{"Mine"}));
         // Stays "t0": refreshing an item keeps its original timestamps.
         EXPECT_EQ(s->created_at, "t0");
         EXPECT_EQ(s->updated_at, "t0");
         // The user's triggers stay first and in their order, and the catalog's missing triggers
         // follow in catalog order. "summarize this" is not re-added, so existing triggers are
         // matched without regard to case.
         EXPECT_EQ(s->triggers,
                   (Strings{"SUMMARIZE THIS", "digest", "summarize", "summarize the page", "summarize this page",
                            "summarize the browser page", "summarize this browser page", "summarize my clipboard",
                            "tl dr", "key takeaways"}));
       }},
      {"first edit-selection triggers are replaced with the description",
       [](AppConfig& c) {
         auto e = catalog_entry("builtin-edit-selection");
         // This exact five-trigger sequence is what the function recognises for wholesale
         // replacement. Both the triggers and the description are reset to the catalog's.
         e.triggers = {"edit this", "rewrite this", "make this", "change this", "fix grammar"};
         e.description = "Old description";
         c.commands = {e};
       },
       [](AppConfig& c) {
         const auto* e = find(c, "builtin-edit-selection");
         EXPECT_EQ(e->triggers, catalog_entry("builtin-edit-selection").triggers);
         EXPECT_EQ(e->description, catalog_entry("builtin-edit-selection").description);
       }},
      {"the same edit-selection triggers in another order are kept and extended",
       [](AppConfig& c) {
         auto e = catalog_entry("builtin-edit-selection");
         // The same five triggers in a different order no longer match. So they are kept and only
         // extended, and the description stays the user's.
         e.triggers = {"fix grammar", "edit this", "rewrite this", "make this", "change this"};
         e.description = "Old description";
         c.commands = {e};
       },
       [](AppConfig& c) {
         const auto* e = find(c, "builtin-edit-selection");
         EXPECT_EQ(e->triggers, (Strings{"fix grammar", "edit this", "rewrite this", "make this", "change this",
                                         "improve this", "rephrase this", "simplify this", "clean this up"}));
         EXPECT_EQ(e->description, "Old description");
       }},
      {"ask-dikto named Ask Dikto is renamed",
       [](AppConfig& c) {
         auto a = catalog_entry("builtin-ask-dikto");
         // Only this exact stored name causes the name and the description to be reset. The next
         // case shows that any other name leaves both alone.
         a.name = "Ask Dikto";
         a.description = "Old";
         c.commands = {a};
       },
       [](AppConfig& c) {
         const auto* a = find(c, "builtin-ask-dikto");
         EXPECT_EQ(a->name, "Hey Dikto (Ask Anything)");
         EXPECT_EQ(a->description, catalog_entry("builtin-ask-dikto").description);
       }},
      {"ask-dikto with another name keeps it",
       [](AppConfig& c) {
         auto a = catalog_entry("builtin-ask-dikto");
         a.name = "Ask Dikto Now";
         a.description = "Old";
         c.commands = {a};
       },
       [](AppConfig& c) {
         const auto* a = find(c, "builtin-ask-dikto");
         EXPECT_EQ(a->name, "Ask Dikto Now");
         EXPECT_EQ(a->description, "Old");
       }},
      {"context switches come back, none goes and selection is the user's",
       [](AppConfig& c) {
         auto s = catalog_entry("builtin-summarize");
         // Summarize starts with url off and selection off. Afterwards url is on again because the
         // catalog has it on, but selection keeps the user's off.
         s.context = {.include_selection = false, .include_clipboard = true, .include_app = true,
                      .include_url = false};
         auto n = catalog_entry("builtin-save-note");
         // The catalog has every switch off for save-note. The switches the user turned on all
         // stay on, so reconciliation only adds switches and never clears one.
         n.context = {.include_selection = true, .include_clipboard = true, .include_app = true,
                      .include_url = true};
         c.commands = {s, n};
       },
       [](AppConfig& c) {
         EXPECT_EQ(find(c, "builtin-summarize")->context,
                   (CommandContextConfig{.include_selection = false, .include_clipboard = true,
                                         .include_app = true, .include_url = true}));
         EXPECT_EQ(find(c, "builtin-save-note")->context,
                   (CommandContextConfig{true, true, true, true}));
       }},
      {"explain-code selection and quick-edits matching are set back",
       [](AppConfig& c) {
         auto e = catalog_entry("builtin-explain-code");
         // The selection requirement and the matching kind are reset to the catalog's, and the
         // quick-edits description is refreshed. The user's enabled=false on quick-edits still
         // survives.
         e.selection_requirement = SelectionRequirement::required;
         auto q = catalog_entry("builtin-quick-edits");
         q.trigger_match = TriggerMatchKind::prefix;
         q.description = "Old";
         q.enabled = false;
         c.commands = {e, q};
       },
       [](AppConfig& c) {
         EXPECT_EQ(find(c, "builtin-explain-code")->selection_requirement, SelectionRequirement::optional);
         const auto* q = find(c, "builtin-quick-edits");
         EXPECT_EQ(q->trigger_match, TriggerMatchKind::exact);
         EXPECT_EQ(q->description, catalog_entry("builtin-quick-edits").description);
         EXPECT_FALSE(q->enabled);
       }},
      {"the retired spoken-punctuation command disappears",
       [](AppConfig& c) {
         c.commands = builtin_commands("t0");
         VoiceCommandItem p{.id = "builtin-spoken-punctuation", .name = "Punctuation", .is_builtin = true};
         // Puts the retired id in the middle and at the end. Equality with catalog_ids afterwards
         // proves that every copy is dropped and the rest keep catalog order.
         c.commands.insert(c.commands.begin() + 3, p);
         c.commands.push_back(p);
       },
       [](AppConfig& c) { EXPECT_EQ(ids_of(c), catalog_ids()); }},
      {"ask-dikto moves to the front",
       [](AppConfig& c) {
         c.commands = builtin_commands("t0");
         // Rotating the first six entries moves ask-dikto from index 0 to index 5. Inserting cmd-1
         // at the front then puts ask-dikto at index 6.
         std::rotate(c.commands.begin(), c.commands.begin() + 1, c.commands.begin() + 6);
         c.commands.insert(c.commands.begin(), VoiceCommandItem{.id = "cmd-1", .name = "Mine"});
         ASSERT_EQ(c.commands[6].id, "builtin-ask-dikto");
       },
       [](AppConfig& c) {
         // Ask-dikto alone moves to index 0. Everything else, including the user's cmd-1, keeps
         // its relative order.
         EXPECT_EQ(ids_of(c), (Strings{"builtin-ask-dikto", "cmd-1", "builtin-edit-selection", "builtin-fix-grammar",
                                       "builtin-make-shorter", "builtin-change-tone", "builtin-bullet-list",
                                       "builtin-draft-reply", "builtin-translate-selection", "builtin-summarize",
                                       "builtin-explain-code", "builtin-save-note", "builtin-copy-clipboard",
                                       "builtin-web-search", "builtin-ask-google", "builtin-site-search",
                                       "builtin-search-github", "builtin-open-url", "builtin-press-enter",
                                       "builtin-quick-edits"}));
       }},
      {"only the first of two commands with one id is refreshed",
       [](AppConfig& c) {
         auto first = catalog_entry("builtin-copy-clipboard");
         first.triggers = {};
         // Two identical copies, both with empty triggers. Ask-dikto is missing, so it is also
         // added at the front, which shifts these copies to indices 1 and 2.
         c.commands = {first, first};
       },
       [](AppConfig& c) {
         // Behind "builtin-ask-dikto", which moved to the front.
         EXPECT_EQ(c.commands[1].triggers, (Strings{"copy this", "copy that"}));
         EXPECT_EQ(c.commands[2].id, "builtin-copy-clipboard");
         // The second copy with the same id is left exactly as it was, empty triggers included.
         EXPECT_TRUE(c.commands[2].triggers.empty());
       }},
  };
  // A fresh AppConfig per case keeps one case's items from leaking into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config;
    c.setup(config);
    ensure_builtin_commands(config, kNow);
    c.check(config);
  }
}

TEST(BuiltinCommands, MissingRestorableIds) {
  AppConfig config;
  config.commands = builtin_commands("t0");
  // A full catalog reports nothing missing.
  EXPECT_TRUE(missing_builtin_command_ids(config).empty());
  std::erase_if(config.commands, [](const auto& c) {
    return c.id == "builtin-fix-grammar" || c.id == "builtin-web-search";
  });
  // Only some catalog ids count as restorable. Fix-grammar was removed but is not reported, while
  // web-search is.
  EXPECT_EQ(missing_builtin_command_ids(config), Strings{"builtin-web-search"});

  config.commands.clear();
  // With no commands at all, 12 of the 19 ids are reported. Their order is the function's own, not
  // catalog order: ask-dikto comes after summarize.
  EXPECT_EQ(missing_builtin_command_ids(config),
            (Strings{"builtin-edit-selection", "builtin-translate-selection", "builtin-summarize",
                     "builtin-ask-dikto", "builtin-save-note", "builtin-copy-clipboard", "builtin-web-search",
                     "builtin-ask-google", "builtin-site-search", "builtin-open-url", "builtin-press-enter",
                     "builtin-quick-edits"}));
  // A user command holding the id counts as present.
  config.commands = {VoiceCommandItem{.id = "builtin-open-url", .name = "Mine"}};
  // The single item holds the open-url id, so it counts as present and 12 minus 1 gives 11.
  EXPECT_EQ(missing_builtin_command_ids(config).size(), 11U);
}

}  // namespace
}  // namespace dikto::config
