// The indented and compact writers: layout, empty containers, escapes and the
// number forms.

#include "core/json/messages.hpp"
#include "core/json/number_format.hpp"
#include "core/json/record.hpp"
#include "core/json/sample_records.hpp"
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dikto::json::testing {
namespace {

// The compact layout has no whitespace. Both layouts follow declaration order: the empty note is
// omitted (omit_if_empty), the empty keys map and empty mood are still written, as {} and null,
// legacy is never written, and stamp is. The float gain 0.1f is written in its shortest float
// form, "0.1". The pretty layout indents two spaces per level, puts a space after each colon and
// writes empty containers on one line.
TEST(JsonWriter, RecordLayouts) {
  Sample s;
  s.name = "n";
  s.count = 3;
  s.tags = {"a", "b"};
  s.ratio = 0.5;
  s.offset = -2;
  s.shade = Shade::Dark;
  s.inner = {true, 0.1f};
  s.legacy = true;  // never written
  s.stamp = true;   // written only
  EXPECT_EQ(write_text<SampleCodec>(s, Layout::Compact),
            R"({"name":"n","count":3,"tags":["a","b"],"ratio":0.5,"offset":-2,"shade":"Dark",)"
            R"("inner":{"on":true,"gain":0.1},"keys":{},"mood":null,"stamp":true})");
  EXPECT_EQ(write_text<SampleCodec>(s, Layout::Pretty),
            "{\n"
            "  \"name\": \"n\",\n"
            "  \"count\": 3,\n"
            "  \"tags\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"ratio\": 0.5,\n"
            "  \"offset\": -2,\n"
            "  \"shade\": \"Dark\",\n"
            "  \"inner\": {\n"
            "    \"on\": true,\n"
            "    \"gain\": 0.1\n"
            "  },\n"
            "  \"keys\": {},\n"
            "  \"mood\": null,\n"
            "  \"stamp\": true\n"
            "}");
  // What is written reads back (output-only and input-only members aside).
  auto back = read_whole_text<SampleCodec>(write_text<SampleCodec>(s, Layout::Pretty));
  ASSERT_TRUE(back.has_value()) << back.error();
  s.legacy = false;
  s.stamp = false;
  EXPECT_EQ(*back, s);
}

// Empty containers stay on one line even in the pretty layout, while non-empty ones open a new
// indented line per element.
TEST(JsonWriter, SmallLayoutsAndEmptyContainers) {
  std::string out;
  {
    Writer w(out, Layout::Pretty);
    w.begin_object();
    w.key("a");
    w.boolean(true);
    w.end_object();
  }
  EXPECT_EQ(out, "{\n  \"a\": true\n}");
  out.clear();
  {
    Writer w(out, Layout::Pretty);
    w.begin_array();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.begin_array();
    w.unsigned_integer(1);
    w.end_array();
    w.end_array();
  }
  EXPECT_EQ(out, "[\n  {},\n  [],\n  [\n    1\n  ]\n]");
  out.clear();
  {
    Writer w(out, Layout::Compact);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.null();
    // Written as an expression because the literal 9223372036854775808 does not fit in a signed
    // 64-bit integer.
    w.signed_integer(-9223372036854775807 - 1);
    w.unsigned_integer(18446744073709551615u);
    w.end_array();
    w.key("b");
    w.begin_object();
    w.end_object();
    w.end_object();
  }
  EXPECT_EQ(out, R"({"a":[null,-9223372036854775808,18446744073709551615],"b":{}})");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string_view raw;
    const char* written;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"plain", R"("plain")"},
           {"\t\x01", R"("\t\u0001")"},
           {"\"\\", R"("\"\\")"},
           {"\b\f\n\r", R"("\b\f\n\r")"},
           {std::string_view("\0\x1f", 2), R"("\u0000\u001f")"},
           {"/\x7f\xC3\xA9\xF0\x9F\x98\x80", "\"/\x7f\xC3\xA9\xF0\x9F\x98\x80\""},
       }) {
    SCOPED_TRACE(c.written);
    std::string out;
    append_quoted(out, c.raw);
    EXPECT_EQ(out, c.written);
  }
}

// The double cases show that whole values keep ".0", that plain notation covers 1e-5 up to 1e15
// while 1e16 and larger or 1e-6 and smaller use an exponent (with "+" when positive), and that NaN
// and both infinities are written as null.
TEST(JsonWriter, FloatForms) {
  struct Case64 {
    double value;
    const char* written;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& c : std::initializer_list<Case64>{
           {1.0, "1.0"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {0.5, "0.5"}, {-2.25, "-2.25"}, {0.1, "0.1"},
           {123.456, "123.456"}, {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1.5e16, "1.5e+16"},
           {1e21, "1e+21"}, {1e-5, "0.00001"}, {1.25e-5, "0.0000125"}, {1e-6, "1e-6"}, {1e-7, "1e-7"},
           {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
           {std::nan(""), "null"}, {inf, "null"}, {-inf, "null"}}) {
    SCOPED_TRACE(c.written);
    std::string out;
    append_f64(out, c.value);
    EXPECT_EQ(out, c.written);
  }
  struct Case32 {
    float value;
    const char* written;
  };
  // The float cases use the float's own shortest digits, so 0.1f is "0.1". The cut-offs differ
  // from double's: 1e12f is plain but 1e13f takes an exponent, and 1e-6f is still plain.
  for (const auto& c : std::initializer_list<Case32>{
           {0.1f, "0.1"}, {1.0f, "1.0"}, {-45.0f, "-45.0"}, {80.0f, "80.0"}, {16777216.0f, "16777216.0"},
           {1e12f, "1000000000000.0"}, {1e13f, "1e+13"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"},
           {3.4028235e38f, "3.4028235e+38"}, {std::numeric_limits<float>::quiet_NaN(), "null"}}) {
    SCOPED_TRACE(c.written);
    std::string out;
    append_f32(out, c.value);
    EXPECT_EQ(out, c.written);
  }
  // Messages show floats in plain notation with a decimal point.
  EXPECT_EQ(found_float(1e21), "floating point `1000000000000000000000.0`");
  EXPECT_EQ(found_float(1e-7), "floating point `0.0000001`");
  EXPECT_EQ(found_float(-0.0), "floating point `-0.0`");
  EXPECT_EQ(found_float(2.5), "floating point `2.5`");
}

TEST(JsonMessages, VariantLists) {
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(struct_length_expected("One", 1), "struct One with 1 element");
  EXPECT_EQ(found_string("a\"\\\n\x01"), "string \"a\\\"\\\\\\n\\u{1}\"");
}

}  // namespace
}  // namespace dikto::json::testing
