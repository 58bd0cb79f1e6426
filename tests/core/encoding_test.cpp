/*
 * Tests the encoding helpers. Base64 is checked in four variants (standard or URL alphabet, padded
 * or not) against the RFC 4648 vectors and a table of strict decoding errors. UUID v4 generation
 * and checking are tested, including the failure when no random bytes are available. Percent and
 * form encoding and decoding are checked with round trips and error texts.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/encoding.hpp"
#include "support/failing_random.hpp"

namespace dikto::encoding {
namespace {

TEST(Base64, Rfc4648Vectors) {
  // Each pair is the plain text and its padded standard encoding; the loop derives the unpadded
  // forms from it.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64_encode(plain), coded);
    EXPECT_EQ(base64_decode(coded).value(), plain);
    std::string unpadded(coded);
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(base64_encode(plain, Base64::UrlNoPad), unpadded);
    // The vectors contain neither '+' nor '/', so the standard and URL alphabets agree on them and
    // either no-pad variant must decode them.
    EXPECT_EQ(base64_decode(unpadded, Base64::StandardNoPad).value(), plain);
  }
  // These bytes encode to text made only of '+' and '/', the characters where the URL alphabet
  // uses '-' and '_' instead.
  const std::string bytes("\xfb\xff\xfe", 3);
  EXPECT_EQ(base64_encode(bytes), "+//+");
  EXPECT_EQ(base64_encode(bytes, Base64::Url), "-__-");
  EXPECT_EQ(base64_decode("-__-", Base64::UrlNoPad).value(), bytes);
}

TEST(Base64, StrictDecodingErrors) {
  struct Case {
    const char* text;
    Base64 kind;
    const char* error;
  };
  // Messages are compared exactly, including the zero-based offset of the first bad character. For
  // "Zh==", a single decoded byte uses only the top two bits of 'h', and 'h' leaves a low bit set,
  // so offset 1 is blamed. An unpadded length of 5 leaves one stray character that cannot form a
  // byte.
  const Case cases[] = {
      {"Zg=", Base64::Standard, "Invalid base64: length 3 is not a multiple of 4"},
      {"Zg", Base64::Standard, "Invalid base64: length 2 is not a multiple of 4"},
      {"Zg==", Base64::StandardNoPad, "Invalid base64: unexpected padding at offset 2"},
      {"Z===", Base64::Standard, "Invalid base64: unexpected padding at offset 1"},
      {"Zm=v", Base64::Standard, "Invalid base64: unexpected padding at offset 2"},
      {"Zm9v\n", Base64::StandardNoPad, "Invalid base64: invalid character at offset 4"},
      {"-__-", Base64::Standard, "Invalid base64: invalid character at offset 0"},
      {"+//+", Base64::Url, "Invalid base64: invalid character at offset 0"},
      {"Zh==", Base64::Standard, "Invalid base64: non-zero trailing bits at offset 1"},
      {"Zm9vY", Base64::StandardNoPad, "Invalid base64: length 5 cannot be complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = base64_decode(c.text, c.kind);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Uuid, RandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    // value() requires success; with the normal random source, generation must not fail.
    const std::string u = uuid_v4().value();
    ASSERT_TRUE(is_uuid(u)) << u;
    // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 the variant digit. The
    // RFC variant bits 10xx allow only 8, 9, a or b there.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_EQ(u.find_first_of("ABCDEF"), std::string::npos);
    seen.insert(u);
  }
  // 64 draws without a single repeat.
  EXPECT_EQ(seen.size(), 64u);
  {
    // No random bytes: an error, never an identifier that might repeat.
    test::FailingRandom no_random;
    auto none = uuid_v4();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Failed to generate random bytes for a UUID");
  }
  // The failure lasts only as long as the FailingRandom guard; once it is gone, generation works
  // again.
  EXPECT_TRUE(uuid_v4());
  // is_uuid accepts uppercase hex, which uuid_v4 never emits. It rejects text without hyphens and
  // any non-hex digit.
  EXPECT_TRUE(is_uuid("123E4567-E89B-12D3-A456-426614174000"));
  EXPECT_FALSE(is_uuid("123e4567e89b12d3a456426614174000"));
  EXPECT_FALSE(is_uuid("123e4567-e89b-12d3-a456-42661417400g"));
}

TEST(Percent, EncodeAndDecode) {
  // Letters, digits and "-._~" stay as they are. Everything else, '*' and '+' included, becomes
  // %XX of its UTF-8 bytes in uppercase hex.
  EXPECT_EQ(percent_encode("a b/ü~-._*+"), "a%20b%2F%C3%BC~-._%2A%2B");
  // Form encoding writes a space as '+', so a literal '+' must be escaped.
  EXPECT_EQ(form_encode("a b&c=d+"), "a+b%26c%3Dd%2B");
  // percent_decode accepts lowercase hex and leaves '+' alone; only form_decode turns '+' into a
  // space.
  EXPECT_EQ(percent_decode("a%20b%2f%C3%BC+").value(), "a b/ü+");
  EXPECT_EQ(form_decode("a+b%2B").value(), "a b+");
  const std::string bytes("\x00\xff", 2);
  // NUL and the byte 0xff survive a round trip.
  EXPECT_EQ(percent_decode(percent_encode(bytes)).value(), bytes);
  // Each error gives the offset of the '%' that lacks two hex digits, whether the input ends early
  // or a digit is not hex.
  const std::pair<const char*, const char*> bad[] = {
      {"%", "Invalid percent-encoding at offset 0: '%' must be followed by two hex digits"},
      {"ab%4", "Invalid percent-encoding at offset 2: '%' must be followed by two hex digits"},
      {"%zz", "Invalid percent-encoding at offset 0: '%' must be followed by two hex digits"},
  };
  for (const auto& [text, error] : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(percent_decode(text).error(), error);
  }
}

}  // namespace
}  // namespace dikto::encoding
