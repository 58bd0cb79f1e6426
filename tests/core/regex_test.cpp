#include <gtest/gtest.h>

#include <random>
// std::regex is only the reference engine here; g++ 12 warns falsely inside it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/regex.hpp"
#include "support/log_capture.hpp"

namespace dikto::regex {
namespace {

// Every match of pattern in subject, joined by '|'.
std::string all(std::string_view pattern, std::string_view subject) {
  auto re = Regex::compile(pattern);
  if (!re) return "ERROR: " + re.error();
  std::string out;
  const auto matches = re->find_all(subject);
  for (std::size_t i = 0; i < matches.size(); ++i) {
    out += (i ? "|" : "") + std::string(matches[i].str());
  }
  return out;
}

struct Case {
  const char* pattern;
  const char* subject;
  const char* matches;  // joined by '|'
};

TEST(Regex, UnicodeClassesAndBoundaries) {
  const Case cases[] = {
      // \d is any decimal digit, \D its complement.
      {"\\d+", "a12 ٣٤ b", "12|٣٤"},
      {"[\\d]+", "x٣4", "٣4"},
      {"\\D+", "a1ü", "a|ü"},
      // \w covers letters, marks, digits and connector punctuation.
      {"\\w+", "héllo wörld_1 ça‿va", "héllo|wörld_1|ça‿va"},
      {"\\w+", "e\u0301t\u00e9!", "e\u0301t\u00e9"},
      {"[\\w-]+", "naïve-word, x", "naïve-word|x"},
      {"\\W+", "a, ü!", ", |!"},
      {"[^\\W\\d]+", "ab1cd", "ab|cd"},
      // \s is Unicode White_Space, \S its complement.
      {"\\s+", "a\u00a0b\u3000c\u2028d", "\u00a0|\u3000|\u2028"},
      {"\\S+", "ab\u00a0çd", "ab|çd"},
      {"[\\s\\S]+", "a\nb", "a\nb"},
      // \b sees non-ASCII letters as word characters.
      {"\\bwörd\\b", "wörd wörds swörd wörd", "wörd|wörd"},
      {"\\bé", "éa aé é", "é|é"},
      {"a\\b", "aé a", "a"},
      {"\\b\\w+\\b", "über alles", "über|alles"},
      {"\\b(?:cat|dog)\\b", "cat dogma hotdog dog", "cat|dog"},
      {"\\bcat\\b|dog", "bobcat cat dogs", "cat|dog"},
      {"\\Bat\\B", "bats at", "at"},
      {"\\B\\d", "a1 2", "1"},
      {"x\\b y", "x y", "x y"},
      {"x\\by", "xy", ""},
      {"x\\B!", "x!", ""},
      {"^\\bé", "éa", "é"},
      {"(?m)\\w+\\b$", "ab\ncd", "ab|cd"},
      {"(?i)\\bÉTÉ\\b", "été étés", "été"},
      {"\\b\\w", "a b\u00e9", "a|b"},
      // Boundaries RE2 cannot express run on the second engine, with the same meaning.
      {"(?i)(^|\\b)vault", "my VAULT.exe myvault", "VAULT"},
      {".\\b.", "é ü", "é "},
      {"(?:\\bé)+", "éé é", "é|é"},
      {"(a\\b)+", "aa a", "a|a"},
      {"\\b(a|-)", "a -a", "a|a"},
      {"\\ba|(?i)b", "B ab", "B|a|b"},
      {"x?\\bü", "xü ü", "ü"},
      // Adjacent matches: the character before is seen even after a match.
      {"\\ba", "aa a", "a|a"},
      {"a\\b", "aa a", "a|a"},
      // Flags and lazy quantifiers keep their meaning.
      {"(?i)straße", "STRASSE Straße", "Straße"},
      {"(?s)a.b", "a\nb", "a\nb"},
      {"a.b", "a\nb", ""},
      {"(?m)^x", "x\nx", "x|x"},
      {"<.+?>", "<a><b>", "<a>|<b>"},
      {"a{2,3}?", "aaaa", "aa|aa"},
      // Empty matches advance one character.
      {"x*", "ab", "||"},
      {"\\Qa.b\\E+", "a.bb axb", "a.bb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern + " on " + c.subject);
    EXPECT_EQ(all(c.pattern, c.subject), c.matches);
  }
}

TEST(Regex, RefusesWhatItCannotHonour) {
  const std::pair<const char*, const char*> cases[] = {
      {"(a)\\1", "back-references are not supported"},
      {"(?P<n>a)\\k<n>", "back-references are not supported"},
      {"a(?=b)", "look-around is not supported"},
      {"(?<!a)b", "look-around is not supported"},
      {"(?>a)", "atomic groups are not supported"},
      {"a*+", "possessive"},
      {"a{,3}", "{,n}"},
      {"a**", "repetition of a repetition"},
      {"*a", "missing argument"},
      {"a\\Z", "\\Z is not supported"},
      {"(a", "missing ')'"},
      {"a)", "unmatched ')'"},
      {"[a", "missing ']'"},
      {"[z-a]", "invalid character class range"},
      {"a{3,2}", "maximum is below the minimum"},
      {"\\", "trailing backslash"},
      {"(?x)a", "unknown or unsupported group or flag"},
      {"(?P<a>x)(?P<a>y)", "duplicate capture group name"},
      // RE2's own refusals come back as errors too, also beside a boundary
      // that only the second engine can run.
      {"\\h", "invalid escape sequence"},
      {".\\b\\h", "invalid escape sequence"},
      {"(?:\\ba)+(?=x)", "look-around is not supported"},
      {"\\p{Nope}", "invalid character class range"},
  };
  for (const auto& [pattern, message] : cases) {
    SCOPED_TRACE(pattern);
    auto re = Regex::compile(pattern);
    ASSERT_FALSE(re.has_value());
    EXPECT_NE(re.error().find(message), std::string::npos) << re.error();
  }
  EXPECT_FALSE(Regex::compile("a\xff").has_value());
  EXPECT_EQ(Regex::compile(std::string(100000, '(')).error(), "groups nested too deeply at offset 200");
}

TEST(Regex, CapturesNamesAndFullMatch) {
  auto re = Regex::compile(R"((?P<user>\w+)@(?<host>\w+)(x)?)");
  ASSERT_TRUE(re) << re.error();
  EXPECT_EQ(re->group_count(), 3u);
  EXPECT_EQ(re->group_index("user"), 1);
  EXPECT_EQ(re->group_index("host"), 2);
  EXPECT_EQ(re->group_index("nope"), -1);
  auto m = re->find("mail: jörg@host!");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(1), "jörg");
  EXPECT_EQ(m->str(2), "host");
  EXPECT_FALSE(m->groups[3].has_value());
  EXPECT_EQ(m->span(), (Span{6, 16}));

  auto word = Regex::compile("\\b\\w+\\b");
  ASSERT_TRUE(word);
  EXPECT_TRUE(word->full_match("straße"));
  EXPECT_FALSE(word->full_match("straße "));
  // Captures survive the boundary rewriting.
  auto pair = Regex::compile("\\b(\\w+) (\\w+)\\b");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->replace_all("x über alles", "$2 $1"), "über x alles");
  // A search from an offset still sees the character before it.
  EXPECT_FALSE(pair->find("ab cd", 1));
  EXPECT_EQ(pair->find("ab cd ef", 1)->str(), "cd ef");

  auto ci = Regex::compile("dikto", Options{.case_insensitive = true});
  ASSERT_TRUE(ci);
  EXPECT_TRUE(ci->is_match("DIKTO!"));
  auto ci_alt = Regex::compile("x|\\bb", Options{.case_insensitive = true});
  ASSERT_TRUE(ci_alt);
  EXPECT_EQ(ci_alt->find("aB B")->span(), (Span{3, 4}));
  EXPECT_TRUE(Regex::compile("(?i)a|b")->full_match("B"));
  EXPECT_FALSE(Regex::compile("dikto")->is_match("DIKTO"));
  EXPECT_EQ(Regex::compile("\\Aa")->find("aa", 1), std::nullopt);

  // The same on the second engine.
  auto around = Regex::compile("(\\w+)?\\b(-)");
  ASSERT_TRUE(around) << around.error();
  auto dash = around->find("x ab-");
  ASSERT_TRUE(dash);
  EXPECT_EQ(dash->str(1), "ab");
  EXPECT_EQ(dash->str(2), "-");
  // A search from an offset sees the character before it.
  EXPECT_FALSE(around->find("a-", 1)->groups[1].has_value());
  EXPECT_EQ(around->replace_all("ab- c-", "[$2$1]"), "[-ab] [-c]");
  auto any = Regex::compile(".\\b.");
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->full_match("é "));
  EXPECT_FALSE(any->full_match("éa"));
  EXPECT_FALSE(any->full_match("é  "));
  auto folded = Regex::compile(".\\bSTRASSE", Options{.case_insensitive = true});
  ASSERT_TRUE(folded);
  EXPECT_TRUE(folded->is_match("-strasse"));
}

TEST(Regex, SecondEngineGivesUpAtItsLimitAsNoMatchWithOneWarning) {
  std::optional<dikto::testing::LogCapture> logs(std::in_place, log::Level::Info);
  auto re = Regex::compile("(?:a|a)*\\bc");  // backtracks through 2^n ways before it fails
  ASSERT_TRUE(re) << re.error();
  const std::string subject = std::string(40, 'a') + "!c";
  EXPECT_FALSE(re->is_match(subject));
  EXPECT_FALSE(re->is_match(subject));
  const std::vector<std::string> warnings = logs->at(log::Level::Warn);
  logs.reset();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("limit"), std::string::npos) << warnings[0];
  EXPECT_TRUE(re->is_match("aa c"));
}

// On ASCII text the Unicode meaning of \b and \w is the ASCII one, so a
// backtracking engine is a reference for the boundary rewriting: matches,
// their order after adjacent matches, and captures must all agree.
TEST(Regex, BoundariesAgreeWithABacktrackingEngineOnAscii) {
  const char* patterns[] = {
      "\\bab",       "ab\\b",           "\\ba+\\b",      "\\b(?:a|ab)\\b", "\\ba|b\\b",
      "\\Ba",        "a\\B",            "\\b\\w+?\\b",  "(a)\\b|\\b(b)",  "\\b(a|b)-",
      "\\ba*?b\\b",  "-\\b",            "\\b-",         "(\\w)\\b(\\W)",   "\\B-+\\B",
      "\\b(ab|b)a?", "x|\\ba\\b|\\bb", "a(?:\\b-)?b", "\\b(?:ab|b)+\\B",
      // Run by the second engine.
      ".\\b.", "(?:\\ba)+", "a?\\b", "\\b", "\\b(a|-)", "(a\\b)+", "(\\w+)?\\b(-)", "(?:\\B-|b)+",
  };
  std::mt19937 rng(7);
  const char alphabet[] = "ab -";
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    auto re = Regex::compile(pattern);
    ASSERT_TRUE(re) << re.error();
    const std::regex reference(pattern);
    for (int round = 0; round < 150; ++round) {
      std::string subject(rng() % 9, ' ');
      for (char& c : subject) c = alphabet[rng() % 4];
      std::string want;
      for (auto it = std::sregex_iterator(subject.begin(), subject.end(), reference); it != std::sregex_iterator();
           ++it) {
        for (std::size_t g = 0; g < it->size(); ++g) {
          want += (*it)[g].matched ? std::to_string(it->position(g)) + ":" + (*it)[g].str() : "-";
          want += ',';
        }
        want += ';';
      }
      std::string got;
      for (const Match& m : re->find_all(subject)) {
        for (std::size_t g = 0; g < m.groups.size(); ++g) {
          got += m.groups[g] ? std::to_string(m.groups[g]->begin) + ":" + std::string(m.str(g)) : "-";
          got += ',';
        }
        got += ';';
      }
      ASSERT_EQ(got, want) << "subject '" << subject << "'";
    }
  }
}

TEST(Regex, ReplacementTemplate) {
  auto re = Regex::compile(R"((\w+)@(?P<host>\w+))");
  ASSERT_TRUE(re);
  const std::pair<const char*, const char*> cases[] = {
      {"$2 at $1", "b at a"},
      {"${2}x", "bx"},
      {"$host!", "b!"},
      {"${host}", "b"},
      {"$0", "a@b"},
      {"$9", ""},
      {"$nope", ""},
      {"$$1", "$1"},
      {"$ $", "$ $"},
      {"${x", "${x"},
      {"5$", "5$"},
  };
  for (const auto& [tpl, want] : cases) {
    SCOPED_TRACE(tpl);
    EXPECT_EQ(re->replace_all("a@b", tpl), want);
  }
  EXPECT_EQ(re->replace_all_literal("a@b c@d", "$1"), "$1 $1");
  EXPECT_EQ(Regex::compile(Regex::escape("a.b*(c)"))->replace_all("a.b*(c) axb", "-"), "- axb");
}

// A literal replacement asks only for the spans of the matches: it replaces
// exactly what find_all finds, whatever groups and boundaries the pattern has.
TEST(RegexReplace, LiteralReplacementReplacesWhatFindAllFinds) {
  const std::string text = "Ünïcode <b>bold</b> and\t\u00a0 space, cat catalog CAT; x=1 y=22 é";
  const char* patterns[] = {"\\s+", "(?s)<[^>]+>", "(?i)\\bcat\\b", "(\\w)=(\\d+)", "(?is)<(b|i)>.*?</(b|i)>",
                            "x*", "\\b", "(?i)é|ü"};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    auto re = Regex::compile(pattern);
    ASSERT_TRUE(re) << re.error();
    std::string expected;
    std::size_t last = 0;
    for (const Match& m : re->find_all(text)) {
      expected.append(text, last, m.span().begin - last);
      expected += "#";
      last = m.span().end;
    }
    expected.append(text, last);
    EXPECT_EQ(re->replace_all_literal(text, "#"), expected);
  }
}

}  // namespace
}  // namespace dikto::regex
