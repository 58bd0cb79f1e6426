/*
 * Reads and writes enumerations whose variants carry no data, using an EnumNames table. Text input
 * may be a bare string or a one-member object whose value is null, and parsed values are accepted
 * in the same two shapes. Output is always the variant's written name. find turns an accepted name
 * into a variant index, which both readers return. In text, the object form must appear as key,
 * colon, null and closing brace, in that order.
 */
#include "core/json/enum_codec.hpp"

#include "core/json/messages.hpp"

#include <nlohmann/json.hpp>

namespace dikto::json {
namespace {

constexpr std::string_view kVariantIdentifier = "variant identifier";

}  // namespace

// A linear scan where the first match wins. It returns variant_of at the same position, so several
// accepted names can select one variant. An empty table gives -1.
int EnumNames::find(std::string_view name) const {
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (accepted[i] == name) return variant_of[i];
  }
  return -1;
}

Result<std::size_t> read_enum_text(TextReader& r, const EnumNames& names) {
  const auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '"' && *c != '{') return r.fail_peek("expected value");
  const bool object_form = *c == '{';
  if (object_form) {
    // Entering before the key counts the object as one nesting level. The leave below must pair
    // with this call before the closing brace is checked.
    if (auto st = r.enter(); !st) return std::unexpected(std::move(st.error()));
  }
  auto name = r.read_str(kVariantIdentifier);
  if (!name) return std::unexpected(std::move(name.error()));
  const int variant = names.find(*name);
  // fail_last places the error at the name just read, not at the next character.
  if (variant < 0) return r.fail_last(unknown_variant(*name, names.accepted));
  if (!object_form) return static_cast<std::size_t>(variant);
  if (auto st = r.colon(); !st) return std::unexpected(std::move(st.error()));
  if (auto st = r.read_null("unit"); !st) return std::unexpected(std::move(st.error()));
  r.leave();
  const auto close = r.peek_ws();
  if (!close) return r.fail_peek("EOF while parsing an object");
  if (*close != '}') return r.fail_peek("expected value");
  r.bump();
  return static_cast<std::size_t>(variant);
}

Result<std::size_t> read_enum_value(const Value& v, const EnumNames& names, ValueContext ctx) {
  const Value* unit = nullptr;
  std::string_view name;
  if (v.is_string()) {
    name = v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    // An object with zero members, or with two or more, is rejected as a map before any name is
    // looked up.
    if (v.size() != 1) return fail(invalid_value(kFoundMap, "map with a single key"));
    name = v.begin().key();
    unit = &v.begin().value();
  } else {
    return fail_invalid_type(v, "string or map", ctx);
  }
  const int variant = names.find(name);
  if (variant < 0) return fail(unknown_variant(name, names.accepted));
  // The unit is checked only after the name, so an unknown name is reported first. For example,
  // {"a": 1}, with a known name a, fails on the 1 with expected "unit".
  if (unit && !unit->is_null()) return fail_invalid_type(*unit, "unit", ctx);
  return static_cast<std::size_t>(variant);
}

// variant is used directly as an index into written.
void write_enum(Writer& w, const EnumNames& names, std::size_t variant) { w.string(names.written[variant]); }

}  // namespace dikto::json
