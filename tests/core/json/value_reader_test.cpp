// Records and enumerations read from parsed values: the same rules and
// messages as from text, without positions.

#include "core/json/record.hpp"
#include "core/json/sample_records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dikto::json::testing {
namespace {

using nlohmann::json;

// A failing input, parsed by nlohmann::json before decoding, with its expected message, which has
// no position.
struct ValueCase {
  const char* input;  // parsed into the value
  const char* message;
};

// Messages match the text reader's but have no position. Over-long arrays differ, though: here the
// error is "invalid length N, expected fewer elements in array" rather than trailing characters.
// An enumeration accepts a string or a map with exactly one key whose value is null. Names are
// case-sensitive, and the unknown-variant list shows all four accepted names.
TEST(JsonValueReader, RecordErrors) {
  for (const auto& c : std::initializer_list<ValueCase>{
           {"null", "invalid type: unit value, expected struct Sample"},
           {"3", "invalid type: integer `3`, expected struct Sample"},
           {"-3", "invalid type: integer `-3`, expected struct Sample"},
           {"2.5", "invalid type: floating point `2.5`, expected struct Sample"},
           {"\"a\\\"b\"", "invalid type: string \"a\\\"b\", expected struct Sample"},
           {"{}", "missing field `name`"},
           {"{\"title\":\"a\",\"name\":\"b\"}", "duplicate field `name`"},
           {"{\"name\":null}", "invalid type: unit value, expected a string"},
           {"{\"name\":\"a\",\"count\":-1}", "invalid value: integer `-1`, expected u32"},
           {"{\"name\":\"a\",\"count\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
           {"{\"name\":\"a\",\"count\":1.0}", "invalid type: floating point `1.0`, expected u32"},
           {"{\"name\":\"a\",\"offset\":true}", "invalid type: boolean `true`, expected i32"},
           {"{\"name\":\"a\",\"tags\":[1]}", "invalid type: integer `1`, expected a string"},
           {"{\"name\":\"a\",\"tags\":{}}", "invalid type: map, expected a sequence"},
           {"{\"name\":\"a\",\"keys\":[]}", "invalid type: sequence, expected a map"},
           {"{\"name\":\"a\",\"inner\":{\"gain\":1}}", "missing field `on`"},
           {"{\"name\":\"a\",\"inner\":[]}", "invalid length 0, expected struct Inner with 2 elements"},
           {"{\"name\":\"a\",\"inner\":[true,1,2]}", "invalid length 3, expected fewer elements in array"},
           {"{\"name\":\"a\",\"shade\":5}", "invalid type: integer `5`, expected string or map"},
           {"{\"name\":\"a\",\"shade\":null}", "invalid type: unit value, expected string or map"},
           {"{\"name\":\"a\",\"shade\":{}}", "invalid value: map, expected map with a single key"},
           {"{\"name\":\"a\",\"shade\":{\"Dark\":null,\"Light\":null}}",
            "invalid value: map, expected map with a single key"},
           {"{\"name\":\"a\",\"shade\":{\"Dark\":0}}", "invalid type: integer `0`, expected unit"},
           {"{\"name\":\"a\",\"shade\":\"dark\"}", "unknown variant `dark`, expected one of `Light`, `Dark`, `Dim`, `Auto`"},
           {"{\"name\":\"a\",\"shade\":{\"x\":0}}", "unknown variant `x`, expected one of `Light`, `Dark`, `Dim`, `Auto`"},
           {"[]", "invalid length 0, expected struct Sample with 11 elements"},
           {"[\"a\"]", "invalid length 2, expected struct Sample with 11 elements"},
           {"[\"a\",1,null,[],1,1,\"Auto\",[true],{},null,false,5]",
            "invalid length 12, expected fewer elements in array"},
       }) {
    SCOPED_TRACE(c.input);
    // An empty context gives the default wording for null, "unit value".
    auto r = SampleCodec::read_value(json::parse(c.input), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
}

// nlohmann::json keeps object members sorted by key, so "count" is decoded before "name" and its
// error is the one reported.
TEST(JsonValueReader, MembersInKeyOrderAndNullWord) {
  // Members are visited in byte order of the keys: "count" fails before "name".
  auto r = read_record_value(json::parse(R"({"name":5,"count":"x"})"), sample_def());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid type: string \"x\", expected u32");
  // A reader that names null "null" does so for its own members only.
  const ValueContext null_word{kNullWord};
  auto own = read_record_value(json::parse(R"({"name":null})"), sample_def(), null_word);
  EXPECT_EQ(own.error(), "invalid type: null, expected a string");
  auto top = read_record_value(json::parse("null"), sample_def(), null_word);
  EXPECT_EQ(top.error(), "invalid type: null, expected struct Sample");
  auto nested = read_record_value(json::parse(R"({"name":"a","inner":{"on":null}})"), sample_def(), null_word);
  EXPECT_EQ(nested.error(), "invalid type: unit value, expected a boolean");
}

// Both forms, read from a parsed value and from text, must produce equal records. The shade map
// {"Dim":null} yields Dark, the positional inner [false] keeps gain at 1.5, the integer 2 fills a
// double member, and the unknown nested value is ignored.
TEST(JsonValueReader, ObjectAndArrayFormsAgreeWithText) {
  const char* object =
      R"({"name":"n","count":3,"note":"x","tags":["t"],"ratio":2,"offset":-4,"shade":{"Dim":null},)"
      R"("inner":[false],"keys":{"k":"v"},"mood":"Auto","legacy":true,"unknown":[[{}]]})";
  const char* array = R"(["n",3,"x",["t"],2,-4,"Dim",{"on":false},{"k":"v"},"Auto",true])";
  auto from_object = SampleCodec::read_value(json::parse(object), {});
  auto from_array = SampleCodec::read_value(json::parse(array), {});
  auto from_text = read_whole_text<SampleCodec>(object);
  auto from_text_array = read_whole_text<SampleCodec>(array);
  ASSERT_TRUE(from_object.has_value()) << from_object.error();
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  ASSERT_TRUE(from_text.has_value()) << from_text.error();
  ASSERT_TRUE(from_text_array.has_value()) << from_text_array.error();
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_EQ(*from_object, *from_text);
  EXPECT_EQ(*from_object, *from_text_array);
  EXPECT_EQ(from_object->shade, Shade::Dark);
  EXPECT_EQ(from_object->inner, (Inner{false, 1.5f}));
  EXPECT_EQ(from_object->ratio, 2.0);
}

// A doubly optional string keeps three states apart. An absent key leaves the outer optional
// empty, null gives an empty inner optional, and a string fills both. omit_if_empty drops the key
// only in the first state, so null is written back as null.
TEST(JsonCodecs, ThreeStateStringKeepsNullApartFromAbsence) {
  struct Locale {
    std::optional<std::optional<std::string>> ui_locale;
    bool operator==(const Locale&) const = default;
  };
  // A function-local static, so the table is built once across the loop's cases.
  static const RecordDef<Locale> def{"Locale", {
      field<&Locale::ui_locale, TriStateCodec<StringCodec>>("ui_locale").or_empty().omit_if_empty(),
  }};
  struct Case {
    const char* text;
    std::optional<std::optional<std::string>> value;
    const char* compact;
  };
  for (const auto& c : std::initializer_list<Case>{{"{}", std::nullopt, "{}"},
                                                   {R"({"ui_locale":null})", std::optional<std::string>{}, R"({"ui_locale":null})"},
                                                   {R"({"ui_locale":"fr"})", std::optional<std::string>{"fr"}, R"({"ui_locale":"fr"})"}}) {
    SCOPED_TRACE(c.text);
    TextReader r(c.text);
    auto from_text = read_record_text(r, def);
    auto from_value = read_record_value(json::parse(c.text), def);
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_EQ(from_text->ui_locale, c.value);
    EXPECT_EQ(from_value->ui_locale, c.value);
    std::string out;
    Writer w(out, Layout::Compact);
    write_record(w, *from_text, def);
    EXPECT_EQ(out, c.compact);
  }
}

}  // namespace
}  // namespace dikto::json::testing
