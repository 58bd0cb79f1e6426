/*
 * Tests build_vocabulary_prompt. The prompt always starts with "Dikto" and goes on with trimmed
 * dictionary terms, then qualifying literal replacements from formatting rules, dropping later
 * spellings of a word already present (compared case-insensitively). Line breaks, length limits on
 * replacements and the 800-character cap on the joined text are also checked.
 */
#include "stt/vocabulary_prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dikto::stt {
namespace {

// The pattern is always "p"; only the replacement, the enabled flag and the regex flag matter to
// the prompt.
config::FormattingRule literal(std::string replacement, bool enabled = true, bool is_regex = false) {
  return {"p", std::move(replacement), enabled, is_regex};
}

std::optional<std::string> prompt(std::vector<std::string> terms, std::vector<config::FormattingRule> rules = {}) {
  return build_vocabulary_prompt(terms, rules);
}

TEST(VocabularyPrompt, LeadsWithTheProductNameAndKeepsTheFirstSpellingOfEachWord) {
  EXPECT_EQ(prompt({}), "Dikto");
  // " dIKTO " trims to a case-insensitive match of the leading product name and is dropped, as are
  // terms that are blank after trimming.
  EXPECT_EQ(prompt({" dIKTO ", "Foo", "foo", "  ", "\tBar\n"}), "Dikto, Foo, Bar");
  EXPECT_EQ(prompt({"a", "b"}, {literal("c")}), "Dikto, a, b, c");
  // Full Unicode lower-casing decides duplicates.
  EXPECT_EQ(prompt({"ÉCOLE", "école"}), "Dikto, ÉCOLE");
  // Replacements are trimmed and deduplicated against terms as well.
  EXPECT_EQ(prompt({"term"}, {literal(" Term ")}), "Dikto, term");
}

TEST(VocabularyPrompt, OnlyEnabledLiteralReplacementsOfOneTo80BytesWithoutLineBreaksAreHints) {
  const std::string eighty(80, 'x');
  const std::string eighty_one(81, 'y');
  struct Row {
    config::FormattingRule rule;
    bool used;
  };
  const std::vector<Row> rows = {
      {literal("ok"), true},
      {literal("regex", true, /*is_regex=*/true), false},
      {literal("off", /*enabled=*/false), false},
      {literal(eighty), true},
      {literal(eighty_one), false},
      {literal(""), false},
      {literal("two\nlines"), false},
      {literal("cr\rhere"), false},
      {literal("  padded  "), true},
  };
  for (const Row& row : rows) {
    const auto got = prompt({}, {row.rule});
    // A rule counts as used exactly when the prompt differs from the bare "Dikto".
    EXPECT_EQ(got != "Dikto", row.used) << row.rule.replacement;
  }
  // A dictionary term longer than 80 bytes is not limited.
  EXPECT_EQ(prompt({eighty_one}), "Dikto, " + eighty_one);
}

TEST(VocabularyPrompt, AJoinedTextOver800BytesIsCutTo800Characters) {
  std::vector<std::string> ascii;
  // "Dikto" plus 100 terms of 8 bytes, each after ", ", is 5 + 100 × 10 = 1005 bytes, over the
  // limit; for ASCII 800 characters are also 800 bytes.
  for (int i = 0; i < 100; ++i) ascii.push_back("w" + std::to_string(1000 + i) + "xyz");  // 8 bytes each
  const auto cut = prompt(ascii);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 800U);

  // 800 two-byte characters (1600 bytes) stay whole; one more is cut off.
  std::string wide;
  // 7 + 793 = 800 characters, or 1593 bytes. One more "é" makes 801, which must be cut back to the
  // first result, so the cut counts characters and does not split a two-byte sequence.
  for (int i = 0; i < 793; ++i) wide += "é";  // "Dikto, " is 7 characters
  const auto whole = prompt({wide});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 7U + 793U * 2U);
  const auto over = prompt({wide + "é"});
  ASSERT_TRUE(over);
  EXPECT_EQ(*over, *whole);
}

}  // namespace
}  // namespace dikto::stt
