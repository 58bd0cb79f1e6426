#pragma once
// Reading records from already-parsed JSON values (nlohmann::json). The rules
// and messages are those of the text reader, without positions. Only the
// forward declaration of nlohmann::json is pulled in here.

#include "core/json/messages.hpp"
#include "core/json/text_reader.hpp"
#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>

namespace dikto::json {

using Value = nlohmann::json;

// How the reader of one record level names a found null; nested records are
// read with the default again.
struct ValueContext {
  std::string_view null_name = kUnitValue;
};

// The found text of a value: "unit value" (or the context's word), "boolean
// `true`", "integer `5`", "floating point `1.0`", "string \"a\"", "sequence",
// "map".
std::string describe(const Value& value, ValueContext ctx = {});

std::unexpected<std::string> fail_invalid_type(const Value& value, std::string_view expected,
                                               ValueContext ctx = {});

bool is_null(const Value& value);
bool is_array(const Value& value);
bool is_object(const Value& value);

Result<bool> value_bool(const Value& value, ValueContext ctx, std::string_view expected = "a boolean");
Result<std::string_view> value_str(const Value& value, ValueContext ctx,
                                   std::string_view expected = "a string");
Result<Number> value_number(const Value& value, ValueContext ctx, std::string_view expected);

std::size_t array_size(const Value& array);
const Value& array_at(const Value& array, std::size_t index);

std::size_t object_size(const Value& object);
// Calls visit(key, value) for each member in the object's order (ascending
// byte order of the keys) until it fails.
using MemberVisitor = Status (*)(void* state, std::string_view key, const Value& value);
Status for_each_member(const Value& object, void* state, MemberVisitor visit);

template <class F>
Status for_each_member(const Value& object, F&& visit) {
  return for_each_member(object, &visit, [](void* state, std::string_view key, const Value& value) -> Status {
    return (*static_cast<std::remove_reference_t<F>*>(state))(key, value);
  });
}

}  // namespace dikto::json
