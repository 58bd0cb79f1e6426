/*
 * Checks the Unicode text helpers: trimming and blank tests by White_Space, full and ASCII-only
 * lower-casing, UTF-8 validation with lossy repair, NFC normalisation, and word and character
 * counts. Trim and the ASCII functions keep invalid bytes as they are. The functions that produce
 * new Unicode text turn them into U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/text.hpp"

namespace dikto::text {
namespace {

TEST(Text, TrimAndBlankUseUnicodeWhiteSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\ra\r\n", "a"},
      {"\u00a0\u2003x\u3000\u2028", "x"},
      {"\u0085y\u202f", "y"},
      {"\u200bz\u200b", "\u200bz\u200b"},  // zero-width space is not White_Space
      {"", ""},
      {" \u00a0 ", ""},
      {" \xff ", "\xff"},  // invalid bytes are kept, never trimmed
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(trim(in), want);
  }
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  EXPECT_TRUE(is_blank(" \u3000\t"));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" \u200b "));
}

TEST(Text, LowerCasing) {
  // Full lower-casing: final sigma, dotted capital I, multi-letter results.
  EXPECT_EQ(to_lower("ΟΔΟΣ ΟΔΟΣ."), "οδος οδος.");
  EXPECT_EQ(to_lower("\u0130STANBUL"), "i\u0307stanbul");
  EXPECT_EQ(to_lower("ÄÖÜ CHROME.EXE"), "äöü chrome.exe");
  // The literal is split because \xffB would otherwise be read as a single hex escape.
  EXPECT_EQ(to_lower("a\xff" "B"), "a\uFFFD" "b");
  // ASCII lower-casing leaves everything else alone.
  EXPECT_EQ(to_ascii_lower("ÄbC\xff"), "Äbc\xff");
  EXPECT_TRUE(equals_ascii_ci("Dikto", "dIKTO"));
  // Only ASCII letters fold, so Ä and ä differ, and the lengths must match as well.
  EXPECT_FALSE(equals_ascii_ci("Ä", "ä"));
  EXPECT_FALSE(equals_ascii_ci("ab", "abc"));
}

TEST(Text, Utf8ValidationAndLossyDecoding) {
  struct Case {
    std::string bytes;
    std::string error;  // "" when valid
    std::string lossy;
  };
  const Case cases[] = {
      {"héllo €𝄞", "", "héllo €𝄞"},
      {"ab\xff", "Invalid UTF-8 at byte offset 2", "ab\uFFFD"},
      {"\xc0\xaf", "Invalid UTF-8 at byte offset 0", "\uFFFD\uFFFD"},        // overlong
      {"a\xed\xa0\x80", "Invalid UTF-8 at byte offset 1", "a\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", "Invalid UTF-8 at byte offset 0", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // > U+10FFFF
      {"x\xe2\x82", "Invalid UTF-8 at byte offset 1", "x\uFFFD"},  // truncated: one replacement
      {"\xe2\x82z", "Invalid UTF-8 at byte offset 0", "\uFFFDz"},
      {std::string("a\0b", 3), "", std::string("a\0b", 3)},
  };
  // Each case checks the error offset, which names the first bad byte, and checks the repair. A
  // truncated sequence becomes one U+FFFD, while an overlong, surrogate or out-of-range sequence
  // gives one U+FFFD per byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Status s = validate_utf8(c.bytes);
    EXPECT_EQ(s ? "" : s.error(), c.error);
    EXPECT_EQ(from_utf8_lossy(c.bytes), c.lossy);
    // The repaired text must always pass validation.
    EXPECT_TRUE(validate_utf8(from_utf8_lossy(c.bytes)));
  }
}

TEST(Text, Nfc) {
  EXPECT_EQ(to_nfc("e\u0301"), "\u00e9");
  EXPECT_EQ(to_nfc("\u00e9"), "\u00e9");
  EXPECT_EQ(to_nfc("\u212b"), "\u00c5");  // angstrom sign
  EXPECT_EQ(to_nfc("a\xff"), "a\uFFFD");
}

TEST(Text, CountWordsAndCharacters) {
  const std::tuple<std::string, std::uint32_t, std::uint64_t> cases[] = {
      {"", 0, 0},
      {"  \n ", 0, 4},
      {"one two\u00A0three\n", 3, 14},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", 2, 5},
  };
  for (const auto& [text, words, chars] : cases) {
    EXPECT_EQ(count_words(text), words) << text;
    EXPECT_EQ(count_chars(text), chars) << text;
  }
}

}  // namespace
}  // namespace dikto::text
