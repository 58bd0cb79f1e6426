/*
 * Table tests for the formatting pass, which turns a transcript into delivered text plus editing
 * actions: snippets, quick-edit commands and pattern rules all in one call. Further tests cover
 * phrase normalisation and the setting that enables quick edits. Each row names its case, so a
 * failing row is reported by name and, through PrintTo, with its full result.
 */
#include "modes/formatting/formatting.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace dikto::modes::formatting {

// GoogleTest finds this overload by argument lookup in the result's namespace and uses it to print
// mismatched results. Any action that is not DeleteChars prints as Undo.
void PrintTo(const FormattingResult& r, std::ostream* os) {
  *os << '"' << r.text << '"';
  for (const auto& action : r.actions) {
    if (const auto* del = std::get_if<DeleteChars>(&action)) {
      *os << " DeleteChars " << del->count;
    } else {
      *os << " Undo";
    }
  }
}

namespace {

// Rules default to enabled expressions; pass false for a literal or a disabled one.
config::FormattingRule rule(std::string pattern, std::string replacement, bool is_regex = true, bool enabled = true) {
  return {.pattern = std::move(pattern), .replacement = std::move(replacement), .enabled = enabled, .is_regex = is_regex};
}

TEST(Formatting, AppliesSnippetsQuickEditsAndRules) {
  const std::vector<config::Snippet> brb{{"brb", "be right back"}, {"brb soon", "back soon"}};
  struct Row {
    const char* name;
    std::string text;
    std::vector<config::FormattingRule> rules;
    std::vector<config::Snippet> snippets;
    std::optional<std::string> previous;
    // The count used for a quick edit when there is no previous delivery, and for delete that when
    // that delivery is empty.
    std::uint64_t fallback = 0;
    bool polished = false;
    bool quick_edits = true;
    FormattingResult result;
  };
  // Counts are in characters, not bytes. Scratch that removes the last sentence with its leading
  // space and ignores trailing blanks: " Second one." gives 12 and " Ünïcödé!" gives 9. With no
  // sentence end, all of "no end here" gives 11, and blank text gives no action. Delete that
  // counts the whole previous delivery, its trailing space included, giving 27. Literal and
  // expression rules both ignore case, and $ references work in literal replacements too.
  const std::vector<Row> rows = {
      {"a polish is only trimmed of blanks and tabs, keeping its line feed", " \tHello brb  \n", {rule("Hello", "Bye")},
       brb, "Earlier.", 3, true, true, {"Hello brb  \n", {}}},
      {"the longer trigger first, case ignored", "BRB soon, brb", {}, brb, std::nullopt, 0, false, true,
       {"back soon, be right back", {}}},
      {"a trigger inside a word", "concatenate", {}, {{"cat", "dog"}}, std::nullopt, 0, false, true,
       {"condogenate", {}}},
      {"a literal rule matches its text only", "a.b axb A.B", {rule("a.b", "X", false)}, {}, std::nullopt, 0, false,
       true, {"X axb X", {}}},
      {"the same pattern as an expression", "a.b axb A.B", {rule("a.b", "X")}, {}, std::nullopt, 0, false, true,
       {"X X X", {}}},
      {"groups swapped; a broken rule is skipped", "mail bob@example now",
       {rule("(", "broken"), rule(R"((\w+)@(\w+))", "$2 at $1"), rule("now", "today")}, {}, std::nullopt, 0, false,
       true, {"mail example at bob today", {}}},
      {"$5 in a literal rule's replacement inserts nothing", "the price is", {rule("price", "$5", false)}, {},
       std::nullopt, 0, false, true, {"the  is", {}}},
      {"$$ is a dollar sign", "the price is", {rule("price", "$$5", false)}, {}, std::nullopt, 0, false, true,
       {"the $5 is", {}}},
      {"a disabled rule and an empty pattern change nothing", "keep this",
       {rule("keep", "drop", true, false), rule("", "x", false)}, {}, std::nullopt, 0, false, true,
       {"keep this", {}}},
      {"Unicode digits and word characters", "room \u0663 and 42, caf\u00e9", {rule(R"(\d+)", "#"), rule(R"(caf\w\b)", "W")},
       {}, std::nullopt, 0, false, true, {"room # and #, W", {}}},
      {"scratch that: the last sentence", "Scratch that.", {}, {}, "First one. Second one.", 5, false, true,
       {"", {DeleteChars{12}}}},
      {"scratch that counts characters", "scratch that", {}, {}, "Caf\u00e9 \u2615. \u00dcn\u00efc\u00f6d\u00e9!  ",
       0, false, true, {"", {DeleteChars{9}}}},
      {"scratch that without a sentence end", "scratch that", {}, {}, "no end here  ", 0, false, true,
       {"", {DeleteChars{11}}}},
      {"scratch that without a previous delivery", "Scratch that.", {}, {}, std::nullopt, 7, false, true,
       {"", {DeleteChars{7}}}},
      {"scratch that with nothing to count", "Scratch that.", {}, {}, " \n", 0, false, true, {"", {}}},
      {"delete that: the whole previous delivery", "Delete that!", {}, {}, "Twenty-seven characters ok ", 4, false,
       true, {"", {DeleteChars{27}}}},
      {"delete that after an empty delivery", "delete   that", {}, {}, "", 4, false, true, {"", {DeleteChars{4}}}},
      {"undo", "undo", {}, {}, "Earlier.", 4, false, true, {"", {Undo{}}}},
      {"rules run on the emptied text", "\u201cUndo.\u201d", {rule("^", "Note: ")}, {}, std::nullopt, 0, false, true,
       {"Note:", {Undo{}}}},
      {"quick edits off", "scratch that", {}, {}, "First one.", 4, false, false, {"scratch that", {}}},
      {"a snippet can make a quick edit", "oops", {}, {{"oops", "undo"}}, std::nullopt, 0, false, true,
       {"", {Undo{}}}},
  };
  for (const Row& r : rows) {
    // A polished text keeps its words: neither the snippet nor the rule applies, and only leading
    // blanks and tabs go.
    const FormattingInput input{
        .rules = r.rules,
        .snippets = r.snippets,
        .fallback_count = r.fallback,
        .previous_delivery = r.previous ? std::optional<std::string_view>(*r.previous) : std::nullopt,
        .polished = r.polished,
        .quick_edits = r.quick_edits,
    };
    // Snippets run before quick-edit detection, so a snippet expanding to "undo" acts as one.
    // Rules still run on the emptied text and the result is trimmed, giving "Note:".
    EXPECT_EQ(apply_formatting(r.text, input), r.result) << r.name;
  }
}

TEST(Formatting, NormalisesQuickEditPhrases) {
  struct Row {
    const char* text;
    const char* normalised;
    bool quick_edit;
  };
  const Row rows[] = {
      {"Scratch that!", "scratch that", true},
      {"  \"Undo.\"  ", "undo", true},
      {"Delete   that", "delete that", true},
      {"\u2014\u2018scratch\u3000that\u2026\u2019", "scratch that", true},
      {"scratch that please", "scratch that please", false},
      {"\u00c9T\u00c9 Undo", "\u00c9t\u00c9 undo", false},
      {"?!", "", false},
  };
  for (const Row& r : rows) {
    // Only ASCII letters are lowercased (É stays). Surrounding punctuation, quotes, dashes and
    // ellipses are dropped, and inner white space, the ideographic space included, collapses to
    // one space. A phrase is a quick edit only when the whole normalised text is a command.
    EXPECT_EQ(normalize_phrase(r.text), r.normalised) << r.text;
    EXPECT_EQ(is_undo_phrase(r.text), r.quick_edit) << r.text;
  }
}

TEST(Formatting, QuickEditsFollowTheirCommandElseTheVoiceCommandsSwitch) {
  config::AppConfig c;
  // With no commands listed, the voice-commands switch decides.
  c.commands.clear();
  c.formatting.voice_commands = true;
  EXPECT_TRUE(quick_edits_enabled(c));
  config::VoiceCommandItem quick;
  quick.id = "builtin-quick-edits";
  quick.enabled = false;
  c.commands.push_back(quick);
  // The builtin-quick-edits item, when present, overrides the switch in both directions.
  EXPECT_FALSE(quick_edits_enabled(c));
  c.formatting.voice_commands = false;
  c.commands.front().enabled = true;
  EXPECT_TRUE(quick_edits_enabled(c));
}

}  // namespace
}  // namespace dikto::modes::formatting
