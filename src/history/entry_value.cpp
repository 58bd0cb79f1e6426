/*
 * Turns an already parsed JSON value into an Entry or a Subtask, accepting either an object keyed
 * by field name or an array holding the fields by position. Both entry readers go through
 * read_field, which picks a reader by the field's class and lifts its typed result into a
 * FieldValue that store() puts into the Entry. Each scalar reader refuses a value of the wrong
 * JSON kind with an invalid-type message built from found(), and integer() adds range checks. The
 * first failure stops the read and is returned unchanged, so no partial Entry is ever returned.
 */
#include "history/entry_value.hpp"

#include <nlohmann/json.hpp>

#include <limits>

#include "history/codec_fields.hpp"
#include "history/datetime.hpp"
#include "history/entry_codec.hpp"

namespace dikto::history {
namespace {

using nlohmann::json;
using namespace codec;

// nlohmann keeps non-negative numbers as unsigned; a signed integer that is
// not negative can only come from the text -0, which counts as a float.
bool is_minus_zero(const json& v) { return v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() == 0; }

// Describes the offending value for an error message: scalars go through the codec's found_*
// helpers with their value, while arrays and objects are named by kind only. A signed zero is
// reported as the float -0.0, so the text -0 reads as a float in messages, matching integer()
// refusing it.
std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return found_bool(v.get<bool>());
    case json::value_t::number_unsigned: return found_integer(std::to_string(v.get<std::uint64_t>()));
    case json::value_t::number_integer:
      if (is_minus_zero(v)) return found_float(-0.0);
      return found_integer(std::to_string(v.get<std::int64_t>()));
    case json::value_t::number_float: return found_float(v.get<double>());
    case json::value_t::string: return found_string(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown";
  }
}

// The invalid-type failure that every reader returns when the JSON kind does not match; `expected`
// names what the field needed.
std::unexpected<std::string> wrong_kind(const json& v, std::string_view expected) {
  return fail(invalid_type(found(v), expected));
}

Result<std::string> text(const json& v) {
  if (!v.is_string()) return wrong_kind(v, kExpectString);
  return v.get<std::string>();
}

Result<bool> boolean(const json& v) {
  if (!v.is_boolean()) return wrong_kind(v, kExpectBool);
  return v.get<bool>();
}

// An integer within [lo, hi]; the unsigned fields pass lo = 0.
Result<std::int64_t> integer(const json& v, std::int64_t lo, std::uint64_t hi, std::string_view expected) {
  // Every non-negative integer arrives as unsigned, so only the upper bound applies: 300 for a u8
  // field (hi 255) fails with invalid_value while 255 passes. The cast cannot overflow because
  // every caller in this file passes an hi no larger than the int64 maximum.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > hi) return fail(invalid_value(found(v), expected));
    return static_cast<std::int64_t>(u);
  }
  // A signed integer reaching here is negative, so only the lower bound matters: -1 for a u32
  // field (lo 0) fails with invalid_value. The text -0, floats and every other kind fall through
  // to an invalid-type error.
  if (v.is_number_integer() && !is_minus_zero(v)) {
    auto i = v.get<std::int64_t>();
    if (i < lo) return fail(invalid_value(found(v), expected));
    return i;
  }
  return wrong_kind(v, expected);
}

Result<Instant> datetime(const json& v) {
  if (!v.is_string()) return wrong_kind(v, kExpectTime);
  return parse_datetime(v.get_ref<const std::string&>());
}

// JSON null gives an empty optional; any other value must pass `read`. The narrowing cast to
// uint8_t or uint32_t is covered by integer()'s range check, which has already run.
template <class T, class F>
Result<std::optional<T>> optional(const json& v, F read) {
  if (v.is_null()) return std::optional<T>();
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(static_cast<T>(*r));
}

Result<std::vector<std::string>> text_list(const json& v) {
  if (!v.is_array()) return wrong_kind(v, kExpectSeq);
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = text(item);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// The lambda lifts each reader's typed result into the FieldValue variant, or passes its error on
// unchanged. The time and subtask classes use the public readers at the end of this file. The
// trailing failure is reached only for a field class that the switch does not list.
Result<FieldValue> read_field(int field, const json& v) {
  auto lift = [](auto r) -> Result<FieldValue> {
    if (!r) return std::unexpected(std::move(r.error()));
    return FieldValue(std::move(*r));
  };
  switch (field_class(field)) {
    case FieldClass::Text: return lift(text(v));
    case FieldClass::OptText: return lift(optional<std::string>(v, text));
    case FieldClass::TextList: return lift(text_list(v));
    case FieldClass::Bool: return lift(boolean(v));
    case FieldClass::OptBool: return lift(optional<bool>(v, boolean));
    case FieldClass::OptU8:
      return lift(optional<std::uint8_t>(v, [](const json& x) { return integer(x, 0, 255, "u8"); }));
    case FieldClass::OptU32:
      return lift(optional<std::uint32_t>(
          v, [](const json& x) { return integer(x, 0, std::numeric_limits<std::uint32_t>::max(), "u32"); }));
    case FieldClass::I64:
      return lift(integer(v, std::numeric_limits<std::int64_t>::min(),
                          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), "i64"));
    case FieldClass::Time: return lift(datetime(v));
    case FieldClass::OptTime: return lift(optional_datetime_from_value(v));
    case FieldClass::OptSubtasks: return lift(optional_subtask_list_from_value(v));
  }
  return fail("unknown field");
}

// Keys unknown to entry_field_from_name are skipped, and a known key seen twice fails with
// duplicate_field. Required fields are checked only after every member has been read, so a bad
// value is reported before a missing field. Missing fields are then reported in field-index order,
// first one only.
Result<Entry> visit_map(const json& obj) {
  Entry e;
  bool seen[kEntryFieldCount] = {};
  for (const auto& [key, value] : obj.items()) {
    int field = entry_field_from_name(key);
    if (field == kNoField) continue;
    if (seen[field]) return fail(duplicate_field(entry_field_name(field)));
    auto v = read_field(field, value);
    if (!v) return std::unexpected(std::move(v.error()));
    store(e, field, std::move(*v));
    seen[field] = true;
  }
  for (int field = 0; field < kEntryFieldCount; ++field) {
    if (is_required(field) && !seen[field]) return fail(missing_field(entry_field_name(field)));
  }
  return e;
}

// Field i is read from element i. When the array runs out, a field that may end early keeps its
// default and the loop goes on; any other field fails with invalid_length carrying that field's
// index. An overlong array is refused only after all fields are read, so a bad value is reported
// first.
Result<Entry> visit_seq(const json& arr) {
  Entry e;
  const std::size_t n = arr.size();
  for (int field = 0; field < kEntryFieldCount; ++field) {
    if (static_cast<std::size_t>(field) >= n) {
      if (may_end_early(field)) continue;
      return fail(invalid_length(static_cast<std::size_t>(field), kExpectEntryLen));
    }
    auto v = read_field(field, arr[static_cast<std::size_t>(field)]);
    if (!v) return std::unexpected(std::move(v.error()));
    store(e, field, std::move(*v));
  }
  if (n > kEntryFieldCount) return fail(invalid_length(n, kExpectFewer));
  return e;
}

// Only the keys title and is_completed are read; other keys are ignored, and a repeated key
// replaces the earlier value instead of failing. Both keys must be present.
Result<Subtask> subtask_visit_map(const json& obj) {
  std::optional<std::string> title;
  std::optional<bool> done;
  for (const auto& [key, value] : obj.items()) {
    if (key == "title") {
      auto t = text(value);
      if (!t) return std::unexpected(std::move(t.error()));
      title = std::move(*t);
    } else if (key == "is_completed") {
      auto b = boolean(value);
      if (!b) return std::unexpected(std::move(b.error()));
      done = *b;
    }
  }
  if (!title) return fail(missing_field("title"));
  if (!done) return fail(missing_field("is_completed"));
  return Subtask{std::move(*title), *done};
}

// The form [title, is_completed]. Length checks are placed between the reads, so a bad title is
// reported before a short array; a one-element array reports length 1. Extra elements fail only
// after both values have been read.
Result<Subtask> subtask_visit_seq(const json& arr) {
  if (arr.empty()) return fail(invalid_length(0, kExpectSubtaskLen));
  auto t = text(arr[0]);
  if (!t) return std::unexpected(std::move(t.error()));
  if (arr.size() < 2) return fail(invalid_length(1, kExpectSubtaskLen));
  auto b = boolean(arr[1]);
  if (!b) return std::unexpected(std::move(b.error()));
  if (arr.size() > 2) return fail(invalid_length(arr.size(), kExpectFewer));
  return Subtask{std::move(*t), *b};
}

}  // namespace

// Dispatch by JSON kind; a string, number, bool or null gets an invalid-type error expecting
// kExpectEntry.
Result<Entry> entry_from_value(const json& value) {
  if (value.is_object()) return visit_map(value);
  if (value.is_array()) return visit_seq(value);
  return wrong_kind(value, kExpectEntry);
}

Result<Subtask> subtask_from_value(const json& value) {
  if (value.is_object()) return subtask_visit_map(value);
  if (value.is_array()) return subtask_visit_seq(value);
  return wrong_kind(value, kExpectSubtask);
}

// Each element is read as a subtask, and the first failing element fails the whole list. This
// function does not check that `array` is an array; optional_subtask_list_from_value checks the
// kind before calling it.
Result<std::vector<Subtask>> subtask_list_from_value(const json& array) {
  std::vector<Subtask> out;
  out.reserve(array.size());
  for (const auto& item : array) {
    auto s = subtask_from_value(item);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// null gives no list, and an empty array gives an empty list. Any other non-array value is refused
// as expecting a sequence.
Result<std::optional<std::vector<Subtask>>> optional_subtask_list_from_value(const json& value) {
  if (value.is_null()) return std::optional<std::vector<Subtask>>();
  if (!value.is_array()) return wrong_kind(value, kExpectSeq);
  auto list = subtask_list_from_value(value);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::optional<std::vector<Subtask>>(std::move(*list));
}

Result<std::optional<Instant>> optional_datetime_from_value(const json& value) {
  return optional<Instant>(value, datetime);
}

}  // namespace dikto::history
