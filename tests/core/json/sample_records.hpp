/*
 * Declares small test records and their codecs: a three-value enumeration read from four accepted
 * names, a two-field Inner record, and a twelve-field Sample whose field table mixes defaults, an
 * alias, omission rules and read-only or write-only members. Each record pairs a plain struct with
 * a RecordDef held in a function-local static, and its RecordCodec alias takes that function, so
 * the table is built on first use and shared by every read and write. Sample reaches Inner through
 * InnerCodec and Shade through ShadeCodec, so nested members follow those tables. NestCodec reads
 * arrays nested to any depth and yields the depth, for exercising the nesting budget.
 */
#pragma once
// Small records declared through field tables, used by the JSON tests.

#include "core/json/codecs.hpp"
#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dikto::json::testing {

enum class Shade : std::uint8_t { Light, Dark, Auto };
// Names accepted on input, in the order unknown-variant messages list them; "Dim" is accepted
// alongside the three written names.
inline constexpr std::array<std::string_view, 4> kShadeAccepted{"Light", "Dark", "Dim", "Auto"};
// Maps each accepted name, by position, to a variant index, so "Dim" (position 2) reads as index
// 1, Dark; the tests confirm that "Dim" yields Shade::Dark.
inline constexpr std::array<std::uint8_t, 4> kShadeVariant{0, 1, 1, 2};
// Names written on output, one per variant in enumerator order, so Dark is always written as
// "Dark", never "Dim".
inline constexpr std::array<std::string_view, 3> kShadeWritten{"Light", "Dark", "Auto"};
inline constexpr EnumNames kShadeNames{kShadeAccepted, kShadeVariant, kShadeWritten};
using ShadeCodec = EnumCodec<Shade, &kShadeNames>;

struct Inner {
  bool on = false;
  float gain = 0;
  bool operator==(const Inner&) const = default;
};

// "on" has no default and is therefore required ("missing field `on`" in the tests); an absent
// "gain" becomes 1.5, and this default applies wherever Inner is read, including inside Sample.
inline const RecordDef<Inner>& inner_def() {
  static const RecordDef<Inner> def{"Inner", {
      field<&Inner::on, BoolCodec>("on"),
      field<&Inner::gain, F32Codec>("gain").or_default([](Inner& i) { i.gain = 1.5f; }),
  }};
  return def;
}
using InnerCodec = RecordCodec<Inner, &inner_def>;

struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  double ratio = 0;
  std::int32_t offset = 0;
  Shade shade = Shade::Light;
  Inner inner;
  std::map<std::string, std::string> keys;
  std::optional<Shade> mood;
  bool legacy = false;  // read, never written
  bool stamp = false;   // written, never read
  bool operator==(const Sample&) const = default;
};

// Declaration order fixes both the written key order and the positional array form. The tests show
// 11 positional elements: "stamp" is write-only and not among them. "name" is the only member with
// no absent rule, so it is required; "title" fills the same member and counts as a duplicate of
// it.
inline const RecordDef<Sample>& sample_def() {
  static const RecordDef<Sample> def{"Sample", {
      field<&Sample::name, StringCodec>("name").alias("title"),
      field<&Sample::count, IntCodec<std::uint32_t>>("count").or_value<7u>(),
      field<&Sample::note, OptionalCodec<StringCodec>>("note").none_when_absent().omit_if_empty(),
      field<&Sample::tags, ListCodec<StringCodec>>("tags").or_empty().omit_if_empty(),
      field<&Sample::ratio, F64Codec>("ratio").or_default([](Sample& s) { s.ratio = 1.0; }),
      field<&Sample::offset, IntCodec<std::int32_t>>("offset").or_empty(),
      field<&Sample::shade, ShadeCodec>("shade").or_value<Shade::Auto>(),
      field<&Sample::inner, InnerCodec>("inner").or_default([](Sample& s) { s.inner = Inner{true, 2.0f}; }),
      field<&Sample::keys, MapCodec<StringCodec>>("keys").or_empty(),
      field<&Sample::mood, OptionalCodec<ShadeCodec>>("mood").or_empty(),
      field<&Sample::legacy, BoolCodec>("legacy").or_empty().never_written(),
      field<&Sample::stamp, BoolCodec>("stamp").write_only(),
  }};
  return def;
}
using SampleCodec = RecordCodec<Sample, &sample_def>;

// Nested arrays of any depth; reads as the depth.
struct NestCodec {
  using type = int;
  // Each element is read by a recursive call, and the deepest result is kept; an empty array
  // yields 0 + 1 = 1, and "[[]]" yields 2. The recursion relies on the reader's nesting budget to
  // stop runaway depth.
  static Result<int> read_text(TextReader& r) {
    int deepest = 0;
    auto st = read_text_array(r, "a sequence", [&](TextReader& rr) -> Status {
      auto d = read_text(rr);
      if (!d) return std::unexpected(d.error());
      deepest = std::max(deepest, *d);
      return {};
    });
    if (!st) return std::unexpected(st.error());
    // The +1 counts this array's own level, so a text of 127 nested arrays reads as 127.
    return deepest + 1;
  }
};

}  // namespace dikto::json::testing
