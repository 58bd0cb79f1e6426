/*
 * Checks the shared HTML regexes: the block pattern over whole script, style, svg, head and
 * noscript elements with their contents, the tag pattern, and whitespace collapsing. matches()
 * joins every match with "|", so an empty string means no match.
 */
#include <gtest/gtest.h>

#include <string>

#include "voice_commands/html_patterns.hpp"

namespace dikto::voice_commands {
namespace {

std::string matches(const regex::Regex& re, std::string_view subject) {
  std::string out;
  const auto all = re.find_all(subject);
  for (std::size_t i = 0; i < all.size(); ++i) out += (i ? "|" : "") + std::string(all[i].str());
  return out;
}

TEST(HtmlPatterns, BlockElements) {
  // An element that is never closed does not match at all, and plain tags are no block.
  const std::pair<const char*, const char*> cases[] = {
      {"a<SCRIPT type=x>var a;</Script>b", "<SCRIPT type=x>var a;</Script>"},
      {"<script>a\nb\r\nc</script>", "<script>a\nb\r\nc</script>"},
      // The closing tag may name another of the five: the shortest span wins.
      {"<script>x</style>y</script>", "<script>x</style>"},
      {"<style>a</style><p>keep</p><svg><g/></svg>", "<style>a</style>|<svg><g/></svg>"},
      {"<head><title>t</title></head>", "<head><title>t</title></head>"},
      {"<noscript>n</NOSCRIPT>", "<noscript>n</NOSCRIPT>"},
      {"<script>never closed", ""},
      {"<p>plain</p>", ""},
  };
  for (const auto& [html, want] : cases) {
    SCOPED_TRACE(html);
    EXPECT_EQ(matches(HTML_BLOCK_RE(), html), want);
  }
}

TEST(HtmlPatterns, TagsAndWhitespace) {
  EXPECT_EQ(matches(HTML_TAG_RE(), "<p class=\"a\">x<br\n/>y</p>"), "<p class=\"a\">|<br\n/>|</p>");
  EXPECT_EQ(matches(HTML_TAG_RE(), "a < b"), "");
  // Non-breaking and em spaces count as whitespace, and each run of it becomes one space.
  EXPECT_EQ(WHITESPACE_RE().replace_all("a \t\n b\u00a0\u2003c", " "), "a b c");
  // Each accessor returns the same compiled object on every call.
  EXPECT_EQ(&HTML_TAG_RE(), &HTML_TAG_RE());
}

}  // namespace
}  // namespace dikto::voice_commands
