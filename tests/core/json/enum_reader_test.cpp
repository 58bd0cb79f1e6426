// Enumerations read from text: both forms, every message and position.

#include "core/json/codecs.hpp"
#include "core/json/sample_records.hpp"

#include <gtest/gtest.h>

namespace dikto::json::testing {
namespace {

// Each accepted form must decode: a bare variant string, or an object holding exactly one variant
// key whose value is null; whitespace around either form is ignored.
TEST(JsonEnumText, AcceptedForms) {
  struct Case {
    const char* input;
    Shade shade;
  };
  for (const auto& c : std::initializer_list<Case>{{"\"Dark\"", Shade::Dark},
                                                   {" \"Dim\" ", Shade::Dark},
                                                   {"\"Auto\"", Shade::Auto},
                                                   {"\"L\\u0069ght\"", Shade::Light},
                                                   {"{\"Dark\":null}", Shade::Dark},
                                                   {"{ \"Light\" : null }", Shade::Light}}) {
    SCOPED_TRACE(c.input);
    auto r = read_whole_text<ShadeCodec>(c.input);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.shade);
  }
  // Writing gives the bare string form even with the pretty layout, not the object form.
  EXPECT_EQ(write_text<ShadeCodec>(Shade::Dark, Layout::Pretty), "\"Dark\"");
}

// Every rejected input must give this exact message; columns count the last character read from 1,
// so empty input reports column 0.
TEST(JsonEnumText, Errors) {
  struct Case {
    const char* input;
    const char* message;
  };
  const std::string list = "expected one of `Light`, `Dark`, `Dim`, `Auto`";
  // Names match case-sensitively. In the object form the position points at the first offending
  // character: after one variant the closing brace is required, so a comma is reported at its own
  // column. Trailing whitespace before end of input leaves the reported position at column 13 in
  // both cases.
  for (const auto& c : std::initializer_list<Case>{
           {"", "EOF while parsing a value at line 1 column 0"},
           {"5", "expected value at line 1 column 1"},
           {"null", "expected value at line 1 column 1"},
           {"[\"Dark\"]", "expected value at line 1 column 1"},
           {"\"dark\"", "unknown variant `dark`, expected one of `Light`, `Dark`, `Dim`, `Auto` at line 1 column 6"},
           {"{\"Dark\":0}", "invalid type: integer `0`, expected unit at line 1 column 9"},
           {"{\"Dark\":\"x\"}", "invalid type: string \"x\", expected unit at line 1 column 11"},
           {"{\"Dark\":nul}", "expected ident at line 1 column 12"},
           {"{\"Dark\":nu", "EOF while parsing a value at line 1 column 10"},
           {"{\"Dark\" null}", "expected `:` at line 1 column 9"},
           {"{\"Dark\"", "EOF while parsing an object at line 1 column 7"},
           {"{\"Dark\":", "EOF while parsing a value at line 1 column 8"},
           {"{}", "expected value at line 1 column 2"},
           {"{", "EOF while parsing a value at line 1 column 1"},
           {"{5:null}", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
           {"{\"Nope\":null}", "unknown variant `Nope`, expected one of `Light`, `Dark`, `Dim`, `Auto` at line 1 column 7"},
           {"{\"Dark\":null,\"Light\":null}", "expected value at line 1 column 13"},
           {"{\"Dark\": null, \"Light\": null}", "expected value at line 1 column 14"},
           {"{\"Dark\":null\n", "EOF while parsing an object at line 1 column 13"},
           {"{\"Dark\":null ", "EOF while parsing an object at line 1 column 13"},
           {"\"Dark\" x", "trailing characters at line 1 column 8"},
       }) {
    SCOPED_TRACE(c.input);
    auto r = read_whole_text<ShadeCodec>(c.input);
    // Stopping here keeps `r.error()` from being read on a success.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
  // An optional enumeration takes null as none before anything else.
  auto none = read_whole_text<OptionalCodec<ShadeCodec>>("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // A truncated `null` fails as an unfinished literal rather than falling through to the
  // enumeration reader.
  EXPECT_EQ(read_whole_text<OptionalCodec<ShadeCodec>>("nul").error(), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(read_whole_text<OptionalCodec<ShadeCodec>>("nulL").error(), "expected ident at line 1 column 4");
}

}  // namespace
}  // namespace dikto::json::testing
