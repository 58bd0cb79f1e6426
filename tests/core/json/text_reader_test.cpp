// The text reader and the record frame: every error message with its position,
// the number rules, skipping and the nesting budget.

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/json/sample_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dikto::json::testing {
namespace {

// One expected failure: the input text and the exact error, position included.
struct ErrorCase {
  const char* input;
  const char* message;  // including " at line L column C"
};

// Each case must fail with exactly its message. Because ASSERT_FALSE returns from this function,
// one case that unexpectedly succeeds stops the remaining cases in the same list.
void expect_sample_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) {
    // Tags any failure with the input, since the cases share a single assertion site.
    SCOPED_TRACE(c.input);
    auto r = read_whole_text<SampleCodec>(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
}

// Positions count lines from 1 and columns in bytes, and the column is that of the last byte
// consumed when the error is found. Empty input therefore reports column 0, and for "{}" the
// missing field is reported at the closing brace, column 2. A leading UTF-8 byte order mark is not
// skipped: it fails as "expected value" at its first byte. A duplicate key is reported at its
// closing quote, e.g. column 18 in the first duplicate case, and "title" followed by "name" counts
// as a duplicate because both fill the same member.
TEST(JsonTextReader, RecordFrameErrors) {
  expect_sample_errors({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"null", "invalid type: unit value, expected struct Sample at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
      {" 5", "invalid type: integer `5`, expected struct Sample at line 1 column 2"},
      {"\"ab\"", "invalid type: string \"ab\", expected struct Sample at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"}", "expected value at line 1 column 1"},
      {"{}", "missing field `name` at line 1 column 2"},
      {"{ \n }", "missing field `name` at line 2 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{5:1}", "key must be a string at line 1 column 2"},
      {"{\f}", "key must be a string at line 1 column 2"},
      {"{\"name\":\"a\",}", "trailing comma at line 1 column 13"},
      {"{\"name\":\"a\" \"count\":1}", "expected `,` or `}` at line 1 column 13"},
      {"{\"name\" 1}", "expected `:` at line 1 column 9"},
      {"{\"name\"", "EOF while parsing an object at line 1 column 7"},
      // A line feed belongs to the line it ends; at the end of the text the
      // last byte is the position.
      {"{\n", "EOF while parsing an object at line 1 column 2"},
      {"{\"name\":\"a\"\n\n", "EOF while parsing an object at line 2 column 1"},
      {"{\"name\":\"a\",", "EOF while parsing a value at line 1 column 12"},
      {"{\"name\":\"a\"", "EOF while parsing an object at line 1 column 11"},
      {"{\"name\":", "EOF while parsing a value at line 1 column 8"},
      {"{\"na", "EOF while parsing a string at line 1 column 4"},
      // A repeated key fails before its colon and value are looked at.
      {"{\"name\":\"a\",\"name\":\"a\"}", "duplicate field `name` at line 1 column 18"},
      {"{\"note\":null,\"note\" x", "duplicate field `note` at line 1 column 20"},
      {"{\"name\":\"a\",\"name\"  }", "duplicate field `name` at line 1 column 20"},
      {"{\"name\":\"a\",\"name\"}", "duplicate field `name` at line 1 column 18"},
      {"{\"name\":\"a\",\n\"name\"\n}", "duplicate field `name` at line 2 column 7"},
      {"{\"title\":\"a\",\"name\":\"b\"}", "duplicate field `name` at line 1 column 19"},
      {"{\"name\":null}", "invalid type: unit value, expected a string at line 1 column 12"},
      {"{\"name\":[1]}", "invalid type: sequence, expected a string at line 1 column 8"},
      {"{\"name\":{}}", "invalid type: map, expected a string at line 1 column 8"},
      {"{\"name\":\"a\",\"inner\":{}}", "missing field `on` at line 1 column 22"},
      {"{\"name\":\"a\",\"inner\":null}", "invalid type: unit value, expected struct Inner at line 1 column 24"},
      {"{\"name\":\"a\",\"inner\":{\"on\":1}}",
       "invalid type: integer `1`, expected a boolean at line 1 column 27"},
      {"{\"name\":\"a\",\"tags\":null}", "invalid type: unit value, expected a sequence at line 1 column 23"},
      {"{\"name\":\"a\",\"tags\":[\"x\",]}", "trailing comma at line 1 column 25"},
      {"{\"name\":\"a\",\"tags\":[\"x\" \"y\"]}", "expected `,` or `]` at line 1 column 25"},
      {"{\"name\":\"a\",\"tags\":[", "EOF while parsing a list at line 1 column 20"},
      {"{\"name\":\"a\",\"tags\":[\"x\",", "EOF while parsing a value at line 1 column 24"},
      {"{\"name\":\"a\",\"keys\":[]}", "invalid type: sequence, expected a map at line 1 column 19"},
      {"{\"name\":\"a\",\"keys\":{\"k\":1}}", "invalid type: integer `1`, expected a string at line 1 column 25"},
      {"{\"name\":\"a\"} x", "trailing characters at line 1 column 14"},
      {"{\"name\":\"a\"}{}", "trailing characters at line 1 column 13"},
      {"{\"name\":nul}", "expected ident at line 1 column 12"},
      {"{\"name\":\"a\",\"legacy\":tru", "EOF while parsing a value at line 1 column 24"},
      {"{\"name\":\"a\",\"legacy\":fals ", "expected ident at line 1 column 26"},
      // Line and column count bytes; a multi-byte character is several columns.
      {"{\n  \"name\": \"a\",\n  \"count\" 5\n}", "expected `:` at line 3 column 11"},
      {"{\"name\":\"\xC3\xA9\xC3\xA9\",\"count\":true}",
       "invalid type: boolean `true`, expected u32 at line 1 column 27"},
  });
}

TEST(JsonTextReader, StringErrors) {
  expect_sample_errors({
      {"{\"name\":\"a\\q\"}", "invalid escape at line 1 column 12"},
      {"{\"name\":\"\\u12G4\"}", "invalid escape at line 1 column 15"},
      {"{\"name\":\"\\u12", "EOF while parsing a string at line 1 column 13"},
      {"{\"name\":\"a\\", "EOF while parsing a string at line 1 column 11"},
      {"{\"name\":\"\\uDC00\"}", "lone leading surrogate in hex escape at line 1 column 15"},
      {"{\"name\":\"\\uD800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 21"},
      {"{\"name\":\"\\uD800x\"}", "unexpected end of hex escape at line 1 column 16"},
      {"{\"name\":\"\\uD800\\x\"}", "unexpected end of hex escape at line 1 column 17"},
      {"{\"name\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"name\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"name\":\"\xFF\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"name\":\"abc", "EOF while parsing a string at line 1 column 12"},
  });
}

// Integer members separate two kinds of failure. A whole number outside the type's range is an
// "invalid value", e.g. -1 or 2^32 for u32. A number written with a fraction or exponent, the text
// "-0", or a whole number beyond 64 bits is read as a double and reported as "invalid type:
// floating point", in plain notation. A double overflowing to infinity is "number out of range".
// The f32 member rejects finite doubles beyond float's range, such as 1e39.
TEST(JsonTextReader, NumberErrors) {
  expect_sample_errors({
      {"{\"name\":\"a\",\"count\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {"{\"name\":\"a\",\"count\":4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {"{\"name\":\"a\",\"count\":1.0}", "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
      {"{\"name\":\"a\",\"count\":1e3}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 23"},
      {"{\"name\":\"a\",\"count\":-0}", "invalid type: floating point `-0.0`, expected u32 at line 1 column 22"},
      {"{\"name\":\"a\",\"count\":18446744073709551616}",
       "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 40"},
      {"{\"name\":\"a\",\"count\":\"5\"}", "invalid type: string \"5\", expected u32 at line 1 column 23"},
      {"{\"name\":\"a\",\"count\":null}", "invalid type: unit value, expected u32 at line 1 column 24"},
      {"{\"name\":\"a\",\"offset\":2147483648}",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 31"},
      {"{\"name\":\"a\",\"offset\":-2147483649}",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 32"},
      {"{\"name\":\"a\",\"ratio\":1e400}", "number out of range at line 1 column 25"},
      {"{\"name\":\"a\",\"ratio\":-123456789e305}", "number out of range at line 1 column 34"},
      {"{\"name\":\"a\",\"ratio\":01}", "invalid number at line 1 column 22"},
      {"{\"name\":\"a\",\"ratio\":-}", "invalid number at line 1 column 22"},
      {"{\"name\":\"a\",\"ratio\":-", "EOF while parsing a value at line 1 column 21"},
      {"{\"name\":\"a\",\"ratio\":1.}", "invalid number at line 1 column 23"},
      {"{\"name\":\"a\",\"ratio\":1.", "EOF while parsing a value at line 1 column 22"},
      {"{\"name\":\"a\",\"ratio\":1e}", "invalid number at line 1 column 23"},
      {"{\"name\":\"a\",\"ratio\":1e", "EOF while parsing a value at line 1 column 22"},
      {"{\"name\":\"a\",\"ratio\":+1}", "expected value at line 1 column 21"},
      {"{\"name\":\"a\",\"ratio\":.5}", "expected value at line 1 column 21"},
      {"{\"name\":\"a\",\"ratio\":1x}", "expected `,` or `}` at line 1 column 22"},
      {"{\"name\":\"a\",\"inner\":{\"on\":true,\"gain\":1e39}}",
       "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 column "
       "42"},
      {"{\"name\":\"a\",\"inner\":{\"on\":true,\"gain\":-3.4028236e38}}",
       "invalid value: floating point `-340282360000000000000000000000000000000.0`, expected f32 at line 1 column "
       "51"},
  });
}

// Underflow rounds to a zero that keeps its sign, and a zero mantissa with a huge exponent is
// still 0. The signbit check is needed because EXPECT_EQ treats -0.0 and 0.0 as equal.
TEST(JsonTextReader, NumberRules) {
  struct Case {
    const char* ratio;
    double value;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"0", 0.0}, {"-0", -0.0}, {"1.5", 1.5}, {"-2", -2.0}, {"1E2", 100.0}, {"1e+2", 100.0},
           {"2.5e-3", 0.0025}, {"18446744073709551616", 18446744073709551616.0},
           {"1e-400", 0.0}, {"-1e-400", -0.0}, {"0e999999999999", 0.0}, {"5e-324", 5e-324},
           {"1.7976931348623157e308", 1.7976931348623157e308}}) {
    SCOPED_TRACE(c.ratio);
    // Builds a minimal valid Sample around each number, since "name" is required.
    const std::string text = std::string("{\"name\":\"a\",\"ratio\":") + c.ratio + "}";
    auto r = read_whole_text<SampleCodec>(text);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->ratio, c.value);
    EXPECT_EQ(std::signbit(r->ratio), std::signbit(c.value));
  }
  // Integer range edges.
  auto r = read_whole_text<SampleCodec>(R"({"name":"a","count":4294967295,"offset":-2147483648})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->count, 4294967295u);
  EXPECT_EQ(r->offset, -2147483648);
}

TEST(JsonTextReader, ObjectFormDefaultsAndIgnoredKeys) {
  auto r = read_whole_text<SampleCodec>(
      " {\"Name\":1, \"name \":2, \"\":3, \"n\\u0061me\" : \"x\\\"y\\u00e9\\ud83d\\ude00\", "
      "\"unknown\":{\"a\":[1,{\"b\":null},\"s\\n\"],\"c\":-1.5e3}, \"unknown\":true, \"stamp\":5, "
      "\"note\":null, \"legacy\":true} ");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->name, "x\"y\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(r->count, 7u);
  EXPECT_FALSE(r->note.has_value());
  EXPECT_EQ(r->ratio, 1.0);
  EXPECT_EQ(r->shade, Shade::Auto);
  EXPECT_EQ(r->inner, (Inner{true, 2.0f}));
  EXPECT_TRUE(r->legacy);
  EXPECT_FALSE(r->stamp);

  // An alias fills the field; a key repeated in a string map keeps its last value.
  auto k = read_whole_text<SampleCodec>(R"({"title":"t","keys":{"a":"1","a":"2"},"inner":{"on":false}})");
  ASSERT_TRUE(k.has_value()) << k.error();
  EXPECT_EQ(k->name, "t");
  EXPECT_EQ(k->keys.at("a"), "2");
  EXPECT_EQ(k->inner, (Inner{false, 1.5f}));
}

// An array reads members by position in declaration order, and a short array such as ["a", 3,
// null] takes the absent rules for the rest. Nested members may use their own array form, as
// [false] does for inner. Unlike the value reader, a twelfth element fails as trailing characters
// at that element, column 48.
TEST(JsonTextReader, PositionalForm) {
  auto ok = read_whole_text<SampleCodec>(R"(["a", 3, null])");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->count, 3u);
  EXPECT_EQ(ok->inner, (Inner{true, 2.0f}));
  auto nested = read_whole_text<SampleCodec>(R"(["a",3,"n",["t"],2,-4,"Dim",[false],{},"Dark",true])");
  ASSERT_TRUE(nested.has_value()) << nested.error();
  EXPECT_EQ(nested->shade, Shade::Dark);
  EXPECT_EQ(nested->inner, (Inner{false, 1.5f}));
  EXPECT_EQ(nested->mood, Shade::Dark);

  expect_sample_errors({
      {"[]", "invalid length 0, expected struct Sample with 11 elements at line 1 column 2"},
      {"[\"a\"]", "invalid length 2, expected struct Sample with 11 elements at line 1 column 5"},
      {"[\"a\" , 1 ]", "invalid length 2, expected struct Sample with 11 elements at line 1 column 10"},
      {"[\"a\",1,null,[],1,1,\"Auto\",[true],{},null,false,5]", "trailing characters at line 1 column 48"},
      {"[\"a\",1,null,[],1,1,\"Auto\",[true],{},null,false,]", "trailing comma at line 1 column 48"},
      {"[\"a\",1,null,[],1,1,\"Auto\",[true],{},null,false", "EOF while parsing a list at line 1 column 46"},
      {"[\"a\",]", "trailing comma at line 1 column 6"},
      {"[\"a\" 1]", "expected `,` or `]` at line 1 column 6"},
      {"[,]", "expected value at line 1 column 2"},
      {"[\"a\",1,null,[],1,1,\"Auto\",[]]", "invalid length 0, expected struct Inner with 2 elements at line 1 column 28"},
      {"[\"a\",1,null,[],1,1,\"Auto\",[true,1,2]]", "trailing characters at line 1 column 35"},
  });
}

// Values under unknown keys are checked for well-formedness by a separate skipper. Its messages
// can differ from the typed readers': a number cut off at "1." gives "invalid number" here, but
// "EOF while parsing a value" for ratio.
TEST(JsonTextReader, SkippingIgnoredValues) {
  // Broken JSON under an unknown key still fails, with the skipper's messages.
  expect_sample_errors({
      {"{\"x\":[1,]}", "expected value at line 1 column 9"},
      {"{\"x\":[1 2]}", "expected `,` or `]` at line 1 column 9"},
      {"{\"x\":{\"a\":1,}}", "key must be a string at line 1 column 13"},
      {"{\"x\":{\"a\" 1}}", "expected `:` at line 1 column 11"},
      {"{\"x\":{\"a\":1 \"b\":2}}", "expected `,` or `}` at line 1 column 13"},
      {"{\"x\":{1:1}}", "key must be a string at line 1 column 7"},
      {"{\"x\":[", "EOF while parsing a list at line 1 column 6"},
      {"{\"x\":{", "EOF while parsing an object at line 1 column 6"},
      {"{\"x\":{\"a\":", "EOF while parsing a value at line 1 column 10"},
      {"{\"x\":nulL}", "expected ident at line 1 column 9"},
      {"{\"x\":-}", "invalid number at line 1 column 7"},
      {"{\"x\":1.}", "invalid number at line 1 column 8"},
      {"{\"x\":1.", "invalid number at line 1 column 7"},
      {"{\"x\":\"\\z\"}", "invalid escape at line 1 column 8"},
      {"{\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"x\":}", "expected value at line 1 column 6"},
      {"{\"x\":[]]", "expected `,` or `}` at line 1 column 8"},
  });

  // Far deeper than the nesting budget, in bounded memory.
  const std::size_t depth = 1'000'000;
  // A million nested arrays under an ignored key far exceed the nesting budget, yet the record
  // still reads because the skipper does not use the budget.
  std::string deep = "{\"x\":";
  deep.append(depth, '[');
  deep.append(depth, ']');
  deep += ",\"name\":\"a\"}";
  auto r = read_whole_text<SampleCodec>(deep);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->name, "a");
  // The column is traced as follows: `{"x":` takes columns 1 to 5, the 1000 brackets take 6 to
  // 1005, "1," takes 1006 and 1007, and the first closing bracket, at column 1008, is where a
  // value was expected.
  const std::string broken = "{\"x\":" + std::string(1000, '[') + "1," + std::string(1000, ']') + "}";
  auto e = read_whole_text<SampleCodec>(broken);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "expected value at line 1 column 1008");
}

// Depth must stay below the budget: with the default budget, 127 levels read and the 128th opening
// bracket fails at column 128. With a budget of 3, two levels read and three fail.
TEST(JsonTextReader, NestingBudget) {
  auto nest = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  auto ok = read_whole_text<NestCodec>(nest(127));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(*ok, 127);
  auto deep = read_whole_text<NestCodec>(nest(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
  // The budget is the caller's.
  EXPECT_TRUE(read_whole_text<NestCodec>(nest(2), 3).has_value());
  EXPECT_FALSE(read_whole_text<NestCodec>(nest(3), 3).has_value());
  // Records and the object form of an enumeration take a level each.
  TextReader r("[[{\"Dark\":null}]]", 3);
  auto e = read_text_array(r, "a sequence", [](TextReader& rr) {
    return read_text_array(rr, "a sequence", [](TextReader& r3) -> Status {
      auto s = ShadeCodec::read_text(r3);
      if (!s) return std::unexpected(s.error());
      return {};
    });
  });
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "recursion limit exceeded at line 1 column 3");
}

}  // namespace
}  // namespace dikto::json::testing
