/*
 * Gives the record codecs over a parsed nlohmann JSON value the same reads that TextReader gives
 * over text. The scalar accessors check the node type and build the same invalid-type message
 * through describe. Size, index and member-visitor helpers walk the containers.
 */
#include "core/json/value.hpp"

#include <nlohmann/json.hpp>

namespace dikto::json {

std::string describe(const Value& value, ValueContext ctx) {
  switch (value.type()) {
    // The caller's context names null; the default branch covers objects and any other node type.
    case Value::value_t::null: return std::string(ctx.null_name);
    case Value::value_t::boolean: return found_bool(value.get<bool>());
    case Value::value_t::number_unsigned: return found_unsigned(value.get<std::uint64_t>());
    case Value::value_t::number_integer: return found_signed(value.get<std::int64_t>());
    case Value::value_t::number_float: return found_float(value.get<double>());
    case Value::value_t::string: return found_string(value.get_ref<const std::string&>());
    case Value::value_t::array: return std::string(kFoundSequence);
    default: return std::string(kFoundMap);
  }
}

std::unexpected<std::string> fail_invalid_type(const Value& value, std::string_view expected, ValueContext ctx) {
  return std::unexpected(invalid_type(describe(value, ctx), expected));
}

bool is_null(const Value& value) { return value.is_null(); }
bool is_array(const Value& value) { return value.is_array(); }
bool is_object(const Value& value) { return value.is_object(); }

Result<bool> value_bool(const Value& value, ValueContext ctx, std::string_view expected) {
  if (!value.is_boolean()) return fail_invalid_type(value, expected, ctx);
  return value.get<bool>();
}

Result<std::string_view> value_str(const Value& value, ValueContext ctx, std::string_view expected) {
  if (!value.is_string()) return fail_invalid_type(value, expected, ctx);
  return std::string_view(value.get_ref<const std::string&>());
}

Result<Number> value_number(const Value& value, ValueContext ctx, std::string_view expected) {
  Number n;
  switch (value.type()) {
    // A non-negative number_integer node is reported as Unsigned, which matches TextReader, where
    // only a minus sign gives Signed.
    case Value::value_t::number_unsigned:
      n.kind = Number::Kind::Unsigned;
      n.u = value.get<std::uint64_t>();
      return n;
    case Value::value_t::number_integer: {
      const auto i = value.get<std::int64_t>();
      if (i >= 0) {
        n.kind = Number::Kind::Unsigned;
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.kind = Number::Kind::Signed;
        n.i = i;
      }
      return n;
    }
    case Value::value_t::number_float:
      n.kind = Number::Kind::Float;
      n.f = value.get<double>();
      return n;
    default: return fail_invalid_type(value, expected, ctx);
  }
}

std::size_t array_size(const Value& array) { return array.size(); }

const Value& array_at(const Value& array, std::size_t index) { return array[index]; }

std::size_t object_size(const Value& object) { return object.size(); }

Status for_each_member(const Value& object, void* state, MemberVisitor visit) {
  // Visits members in the container's iteration order and stops at the first failing visit,
  // returning its error; state is passed to visit untouched.
  for (const auto& [key, member] : object.items()) {
    if (auto st = visit(state, key, member); !st) return st;
  }
  return {};
}

}  // namespace dikto::json
