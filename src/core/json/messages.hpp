#pragma once
// The fixed wording of every JSON read error, shared by the text reader, the
// parsed-value reader and the record frames. A "found" text names the value
// that was met ("integer `5`", "string \"a\"", "map"...); an "expected" text
// names what the reader wanted ("a string", "struct X", "u32"...).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dikto::json {

// What a found null is called. The record readers name it "unit value"; the
// settings record's own parsed-value reader names it "null".
inline constexpr std::string_view kUnitValue = "unit value";
inline constexpr std::string_view kNullWord = "null";

std::string found_bool(bool value);
std::string found_unsigned(std::uint64_t value);
std::string found_signed(std::int64_t value);
std::string found_float(double value);
std::string found_string(std::string_view value);
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected " and the names: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted);
std::string one_of(std::span<const std::string_view> names);

// "struct X" and "struct X with N elements" ("with 1 element" for one field).
std::string struct_expected(std::string_view record);
std::string struct_length_expected(std::string_view record, std::size_t fields);

// A number as messages show it: the shortest digits that read back as the same
// double, in plain notation, with ".0" added when there is no decimal point.
std::string display_float(double value);

}  // namespace dikto::json
