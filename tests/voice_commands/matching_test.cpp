/*
 * Tests the voice-command matcher: how words are normalized, how a transcript is matched against
 * the built-in catalog and user commands, how the ask trigger is prefixed, how a spoken
 * press-enter tail is detected, how a command is looked up by id or keyword, and how a
 * classifier's choice becomes a command id. The helpers user_command, with_builtins and with_only
 * build configs. expect_matches runs tables of MatchCase rows through match_voice_command. One
 * test checks normalize_for_matching against Node's regex and lowercasing on every code point our
 * ICU assigns, and it is skipped when Node is not installed.
 */
#include "voice_commands/matching.hpp"

#include <unicode/uchar.h>

#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/builtin_commands.hpp"
#include "core/text.hpp"
#include "support/node_answers.hpp"
#include "support/x_tools.hpp"
#include "voice_commands/words.hpp"

namespace dikto::voice_commands {
namespace {

using config::VoiceCommandItem;

// Builds a user command whose name is its id. When no kind is given, the trigger is matched as a
// prefix.
VoiceCommandItem user_command(std::string id, std::vector<std::string> triggers,
                              config::TriggerMatchKind kind = config::TriggerMatchKind::prefix) {
  VoiceCommandItem c;
  c.id = std::move(id);
  c.name = c.id;
  c.triggers = std::move(triggers);
  c.trigger_match = kind;
  return c;
}

// The built-in catalog comes first and the extra commands follow in their given order, so tests
// can reach a built-in by its index, as commands[0] is reached below.
config::AppConfig with_builtins(std::vector<VoiceCommandItem> extra = {}) {
  config::AppConfig settings;
  settings.commands = config::builtin_commands("2026-01-01T00:00:00+00:00");
  for (auto& c : extra) settings.commands.push_back(std::move(c));
  return settings;
}

// A config holding only the given commands and no built-ins, so only those commands can match.
config::AppConfig with_only(std::vector<VoiceCommandItem> commands) {
  config::AppConfig settings;
  settings.commands = std::move(commands);
  return settings;
}

// Letters and digits are lowercased. The ASCII apostrophe is kept, while a typographic apostrophe,
// a hyphen and punctuation are dropped. A byte that is not valid UTF-8 gives an empty result.
TEST(NormalizeForMatching, KeepsLettersDigitsAndTheAsciiApostrophe) {
  struct Case {
    std::string_view word, want;
  } cases[] = {
      {"What's", "what's"},      {"what\u2019s", "whats"}, {"new-note", "newnote"}, {"!", ""},
      {"\u03a3", "\u03c3"},      {"\u039f\u03a3", "\u03bf\u03c3"},                   // a final capital sigma alone
      {"\u0130", "i\u0307"},     {"\u00bd", "\u00bd"},     {"\u2167", "\u2177"},     {"\u0663x", "\u0663x"},
      {"Stra\u00dfe.", "stra\u00dfe"}, {"\xff", ""},
  };
  // The word is streamed into the message so a failing row names its input.
  for (const auto& c : cases) EXPECT_EQ(normalize_for_matching(c.word), c.want) << c.word;
}

// Whether Unicode changed the character's properties between our ICU's
// version and Node's: Unicode 16.0 made the combining Latin small letters
// Alphabetic.
bool changed_since_ours(char32_t c, int node_unicode_major) {
  UVersionInfo ours;
  u_getUnicodeVersion(ours);
  // Only these two ranges count, so the exemption cannot hide any other disagreement.
  const bool combining_letter = (c >= 0x0363 && c <= 0x036F) || (c >= 0x1DD3 && c <= 0x1DE6);
  // The exemption holds only when our ICU is below 16 and Node's is 16 or later. For example, ours
  // 15 and Node 16 gives true, and ours 16 gives false.
  return combining_letter && ours[0] < 16 && node_unicode_major >= 16;
}

// Node's /[\p{Alphabetic}\p{N}']/u and per-character toLowerCase() agree with
// ours on every scalar value our ICU assigns (but those whose properties a
// later Unicode version changed, when Node's is later).
TEST(NormalizeForMatching, AgreesWithNodeOnEveryAssignedCharacter) {
  if (!dikto::testing::have_program("node")) GTEST_SKIP() << "Node is not installed";
  std::vector<std::string> lines;
  std::vector<std::string> ours;
  std::string line, mine;
  // Surrogates are skipped because they cannot be encoded as UTF-8, and unassigned characters are
  // skipped so Node is asked only about characters ours knows.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED) continue;
    std::string ch;
    text::append_utf8(ch, c);
    line += ch;
    // Each character is normalized on its own and followed by '|', which matches Node's join('|')
    // plus its trailing '|'.
    mine += normalize_for_matching(ch) + "|";
    // Batches are flushed once they pass 16000 bytes, which keeps each line sent to Node bounded.
    // They are also flushed at U+10FFFD.
    if (line.size() > 16000 || c == 0x10FFFD) {
      lines.push_back(std::move(line));
      ours.push_back(std::move(mine));
      line.clear();
      mine.clear();
    }
  }
  // Keeps a partial batch if the loop ends without a flush.
  if (!line.empty()) {
    lines.push_back(std::move(line));
    ours.push_back(std::move(mine));
  }
  // Answers are compared to lines by index below, one answer per batch.
  auto node = dikto::testing::node_answers(
      "[...input].map(ch => /[\\p{Alphabetic}\\p{N}']/u.test(ch) ? ch.toLowerCase() : '').join('|') + '|'", lines);
  ASSERT_TRUE(node) << node.error();
  auto node_unicode = dikto::testing::node_answers("process.versions.unicode", {""});
  ASSERT_TRUE(node_unicode) << node_unicode.error();
  // atoi reads only the leading major number, so "15.1" gives 15.
  const int node_major = std::atoi(node_unicode->front().c_str());
  // Every character that differs is named.
  std::string differences;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // When a whole batch agrees it is skipped. Only a batch that disagrees is decoded character by
    // character to name the culprits.
    if ((*node)[i] == ours[i]) continue;
    std::string_view theirs = (*node)[i];
    for (std::size_t pos = 0; pos < lines[i].size();) {
      const text::Decoded d = text::decode_utf8_at(lines[i], pos);
      const std::string got = normalize_for_matching(lines[i].substr(pos, d.length));
      // '|' is not a letter, digit or apostrophe, so both sides map it to empty. That means an
      // answer never contains the separator, and slicing up to the next '|' takes exactly one
      // answer.
      const std::string_view want = theirs.substr(0, theirs.find('|'));
      // Drops the answer and its separator so the next character's answer comes first.
      theirs.remove_prefix(want.size() + 1);
      pos += d.length;
      // Each difference is recorded as a hex code point with both answers.
      if (want != got && !changed_since_ours(d.code_point, node_major)) differences += fmt::format("U+{:04X} Node \"{}\" ours \"{}\"\n", static_cast<std::uint32_t>(d.code_point), want, got);
    }
  }
  // Comparing with an empty string makes a failure print the whole list of differing characters.
  EXPECT_EQ(differences, "");
}

// One row for expect_matches. Trigger and payload default to empty and are checked only when a
// command is expected.
struct MatchCase {
  std::string_view transcript;
  bool has_selection;
  std::optional<std::string_view> command;  // none: no match
  std::string_view trigger = {};
  std::string_view payload = {};
};

void expect_matches(const config::AppConfig& settings, std::span<const MatchCase> cases) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.transcript);
    auto match = match_voice_command(c.transcript, c.has_selection, settings);
    if (!c.command) {
      // gtest evaluates the streamed id only when the expectation fails, and that happens only
      // when a match exists, so the dereference is reached only with a value.
      EXPECT_FALSE(match) << match->command.id;
      continue;
    }
    // ASSERT stops the row here, so the dereferences below never see an empty result.
    ASSERT_TRUE(match);
    EXPECT_EQ(match->command.id, *c.command);
    EXPECT_EQ(match->trigger, c.trigger);
    EXPECT_EQ(match->payload, c.payload);
  }
}

TEST(MatchVoiceCommand, BuiltInCatalog) {
  const MatchCase cases[] = {
      {"Hey Dikto, what's the weather?", false, "builtin-ask-dikto", "hey dikto", "what's the weather?"},
      {"Hey Dikto, summarize this page", false, "builtin-summarize", "summarize this page", ""},
      {"please summarize this", false, "builtin-summarize", "summarize this", ""},
      {"make this shorter", true, "builtin-make-shorter", "make this shorter", "make this shorter"},
      {"make this shorter", false, std::nullopt},
      {"  edit this to sound warmer ", true, "builtin-edit-selection", "edit this", "edit this to sound warmer"},
      {"new note that says buy milk", false, "builtin-save-note", "new note", "buy milk"},
      {"new note that", false, "builtin-save-note", "new note", "that"},
      {"look up about cats", false, "builtin-web-search", "look up", "cats"},
      {"search for cats", false, "builtin-web-search", "search for", "cats"},
      {"Search for: Cats, dogs!", false, "builtin-web-search", "search for", "Cats, dogs!"},
      {"— new note milk", false, "builtin-save-note", "new note", "milk"},
      {"please", false, std::nullopt},
      {"", false, std::nullopt},
      {" ! ? ", false, std::nullopt},
      {"undo", false, std::nullopt},
      {"hello press enter", false, std::nullopt},
      {"ok so I guess key takeaways", false, "builtin-summarize", "key takeaways", ""},
  };
  expect_matches(with_builtins(), cases);
}

TEST(MatchVoiceCommand, UserCommandsExactAndTies) {
  // An exact trigger accepts leading words and trailing punctuation but rejects any words after
  // it. A lone "!" counts as words after it, as the rows below show.
  auto stop = user_command("cmd-stop", {"stop listening"}, config::TriggerMatchKind::exact);
  auto first = user_command("cmd-first", {"open sesame"});
  // Both commands share a trigger, and the row below expects the earlier one in the list to win.
  auto second = user_command("cmd-second", {"open sesame"});
  // A disabled command never matches.
  auto disabled = user_command("cmd-off", {"lights off"});
  disabled.enabled = false;
  // A transcript made only of a suffix trigger does not match.
  auto suffix = user_command("cmd-suffix", {"thanks"}, config::TriggerMatchKind::suffix);
  // These triggers are blank once normalized, so they never match, even with "--" spoken.
  auto blank = user_command("cmd-blank", {" ", "--"});
  const MatchCase cases[] = {
      {"Stop listening.", false, "cmd-stop", "stop listening", ""},
      {"please stop listening", false, "cmd-stop", "stop listening", ""},
      {"stop listening now", false, std::nullopt},
      {"stop listening !", false, std::nullopt},
      {"open sesame now", false, "cmd-first", "open sesame", "now"},
      {"lights off", false, std::nullopt},
      {"thanks", false, std::nullopt},
      {"-- x", false, std::nullopt},
  };
  expect_matches(with_only({stop, first, second, disabled, suffix, blank}), cases);

  // A typographic apostrophe is dropped, the ASCII one kept.
  const MatchCase apostrophes[] = {
      {"what's up", false, "cmd-up", "what's up", ""},
      {"what\u2019s up", false, std::nullopt},
  };
  expect_matches(with_only({user_command("cmd-up", {"what's up"})}), apostrophes);
}

TEST(MatchAskCommand, PrefixesTheAskTriggerOnlyWhenNothingMatches) {
  const auto settings = with_builtins();
  // The third argument decides the outcome. When it is true and nothing else matches, the trimmed
  // text is prefixed with the ask trigger and ", ".
  EXPECT_EQ(match_ask_command("  what time is it ", true, false, settings), "hey dikto, what time is it");
  EXPECT_EQ(match_ask_command("what time is it", false, false, settings), "what time is it");
  // Text that already matches a command is returned unchanged.
  EXPECT_EQ(match_ask_command("search for cats", true, false, settings), "search for cats");

  auto ask = with_builtins();
  // Blank triggers are skipped, and the first real trigger is used trimmed.
  ask.commands[0].triggers = {"  ", " yo dikto "};
  EXPECT_EQ(match_ask_command("hi", true, false, ask), "yo dikto, hi");
  ask.commands[0].enabled = false;
  // A disabled ask command, or an empty list, leaves the text unchanged.
  EXPECT_EQ(match_ask_command("hi", true, false, ask), "hi");
  EXPECT_EQ(match_ask_command("hi", true, false, with_only({})), "hi");
  // The question reaches the Ask command as its payload.
  auto asked = match_voice_command(match_ask_command("what time is it", true, false, settings), false, settings);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->command.id, "builtin-ask-dikto");
  EXPECT_EQ(asked->payload, "what time is it");
}

// match_press_enter returns the trimmed text before a final "press enter" or "press return", with
// case and trailing punctuation ignored. Text with no such tail comes back trimmed with found set
// to false. ends_with_press_enter agrees with the flag.
TEST(PressEnter, TailAndSwitch) {
  struct Case {
    std::string_view text, rest;
    bool found;
  } cases[] = {
      {"hello press enter", "hello", true},   {"Press enter.", "", true},
      {"send it  Press Return!", "send it", true}, {"enter", "enter", false},
      {"press the enter key", "press the enter key", false}, {"  ", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_press_enter(c.text), std::pair(std::string(c.rest), c.found)) << c.text;
    EXPECT_EQ(ends_with_press_enter(c.text), c.found) << c.text;
  }

  // Press-enter is enabled when either the capture setting or the built-in command is on. In an
  // empty default config it is off.
  auto settings = with_builtins();  // the built-in is disabled by default
  settings.voice_capture_press_enter = true;
  EXPECT_TRUE(press_enter_enabled(settings));
  settings.voice_capture_press_enter = false;
  EXPECT_FALSE(press_enter_enabled(settings));
  for (auto& c : settings.commands)
    if (c.id == "builtin-press-enter") c.enabled = true;
  EXPECT_TRUE(press_enter_enabled(settings));
  EXPECT_FALSE(press_enter_enabled(with_only({})));
}

// Lookup is by trimmed id first, and disabled commands are included. Otherwise a keyword, with or
// without "command:", is mapped to a built-in.
TEST(FindVoiceCommand, ByIdThenByKeyword) {
  auto custom = user_command("cmd-x", {"x"});
  custom.enabled = false;
  const auto settings = with_builtins({custom});
  EXPECT_EQ(find_voice_command(" cmd-x ", settings)->id, "cmd-x");  // disabled commands are found
  EXPECT_EQ(find_voice_command("search", settings)->id, "builtin-web-search");
  EXPECT_EQ(find_voice_command("command:note", settings)->id, "builtin-save-note");
  EXPECT_FALSE(find_voice_command("  ", settings));
  EXPECT_FALSE(find_voice_command("cmd-missing", settings));
}

TEST(BuiltinCommandId, Keywords) {
  struct Case {
    std::string_view keyword;
    std::optional<std::string_view> id;
  } cases[] = {
      {"command:search", "builtin-web-search"}, {" note ", "builtin-save-note"},
      {"open_url", "builtin-open-url"},         {"clipboard", "builtin-copy-clipboard"},
      {"summarize", "builtin-summarize"},       {"ask_dikto", "builtin-ask-dikto"},
      {"edit_selection", "builtin-edit-selection"}, {"translate_selection", "builtin-translate-selection"},
      {"command:none", std::nullopt},           {"command:", std::nullopt},
      {"dictate", std::nullopt},                {"keep_current", std::nullopt},
      {"", std::nullopt},                       {"Search", "Search"},
      {"cmd-42", "cmd-42"},
  };
  for (const auto& c : cases) EXPECT_EQ(builtin_command_id(c.keyword), c.id) << c.keyword;
}

TEST(ResolveChoiceCommandId, ScoresAndTheCommandList) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  auto builtins = with_builtins().commands;
  auto disabled = builtins;
  for (auto& c : disabled)
    if (c.id == "builtin-web-search") c.enabled = false;
  auto absent = builtins;
  std::erase_if(absent, [](const VoiceCommandItem& c) { return c.id == "builtin-web-search"; });
  const std::vector<VoiceCommandItem> users = {user_command("cmd-a", {"a"})};
  const std::vector<VoiceCommandItem> none;

  struct Case {
    std::string_view name;
    std::string_view transcript = "cats";
    double action;
    std::string_view choice;
    double confidence;
    const std::vector<VoiceCommandItem>* commands;
    std::optional<std::string_view> want;
  } cases[] = {
      {"enabled", "cats", 0.7, "search", 0.5, &builtins, "builtin-web-search"},
      {"disabled", "cats", 0.7, "search", 0.5, &disabled, std::nullopt},
      {"absent among built-ins", "cats", 0.7, "search", 0.5, &absent, std::nullopt},
      {"user commands only", "cats", 0.7, "command:search", 0.5, &users, "builtin-web-search"},
      {"user commands only, not a capture keyword", "cats", 0.7, "summarize", 0.5, &users, std::nullopt},
      {"empty list", "cats", 0.7, "summarize", 0.5, &none, "builtin-summarize"},
      {"action 0.59", "cats", 0.59, "search", 0.5, &builtins, std::nullopt},
      {"action 0.6", "cats", 0.6, "search", 0.42, &builtins, "builtin-web-search"},
      {"confidence 0.41", "cats", 0.7, "search", 0.41, &builtins, std::nullopt},
      {"NaN action", "cats", kNaN, "search", 0.5, &builtins, std::nullopt},
      {"NaN confidence", "cats", 0.7, "search", kNaN, &builtins, std::nullopt},
      {"infinite action", "cats", std::numeric_limits<double>::infinity(), "search", 0.5, &builtins, std::nullopt},
      {"blank transcript", "  ", 0.7, "search", 0.5, &builtins, std::nullopt},
      {"choice none", "cats", 0.7, "none", 0.5, &builtins, std::nullopt},
      {"a user command by id", "cats", 0.7, "cmd-a", 0.5, &users, "cmd-a"},
  };
  for (const auto& c : cases) {
    // The case name is streamed so a failing row is identified.
    EXPECT_EQ(resolve_choice_command_id(c.transcript, c.action, c.choice, c.confidence, *c.commands), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace dikto::voice_commands
