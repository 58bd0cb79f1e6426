#pragma once
// Shared by the two entry readers: the per-field value classes, the message
// texts and the assignment of a read value to its field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history/entry.hpp"

namespace dikto::history::codec {

enum class FieldClass { Text, OptText, TextList, Bool, OptBool, OptU8, OptU32, I64, Time, OptTime, OptSubtasks };

FieldClass field_class(int field);
// Must be present in the object form.
bool is_required(int field);
// May be missing at the end of the array form (the 17 aliased fields).
bool may_end_early(int field);

using FieldValue = std::variant<std::string, std::optional<std::string>, std::vector<std::string>, bool,
                                std::optional<bool>, std::optional<std::uint8_t>, std::optional<std::uint32_t>,
                                std::int64_t, Instant, std::optional<Instant>, std::optional<std::vector<Subtask>>>;

// Moves the value into the field; the value's alternative matches field_class(field).
void store(Entry& e, int field, FieldValue&& value);

// The expected part of a wrong-kind message for a field class.
std::string_view expected_for(FieldClass c);

inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectSeq = "a sequence";
inline constexpr std::string_view kExpectTime = "an RFC 3339 formatted date and time string";
inline constexpr std::string_view kExpectEntry = "struct Entry";
inline constexpr std::string_view kExpectSubtask = "struct Subtask";
inline constexpr std::string_view kExpectEntryLen = "struct Entry with 39 elements";
inline constexpr std::string_view kExpectSubtaskLen = "struct Subtask with 2 elements";
inline constexpr std::string_view kExpectFewer = "fewer elements in array";

// Found parts.
std::string found_bool(bool b);
std::string found_integer(std::string_view digits);
std::string found_float(double d);
std::string found_string(std::string_view s);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

}  // namespace dikto::history::codec
