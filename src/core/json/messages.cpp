/*
 * Builds the wording of JSON read errors through fmt. The found_* functions name the value that
 * was met, and invalid_type, invalid_value and similar functions join a found text with an
 * expected text. display_float reuses the plain number form and marks whole values with ".0".
 */
#include "core/json/messages.hpp"

#include "core/json/number_format.hpp"

#include <fmt/format.h>

#include <cmath>

namespace dikto::json {

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string found_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string found_float(double value) { return "floating point `" + display_float(value) + "`"; }

std::string found_string(std::string_view value) {
  // Quoted, with quotes, backslashes and control characters escaped.
  std::string out = "string \"";
  // Bytes are read as unsigned char, so bytes at 0x80 or above compare above 0x20 and are copied
  // unchanged; this keeps UTF-8 sequences intact.
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string one_of(std::span<const std::string_view> names) {
  // One name gives "`a`", two give "`a` or `b`", and three or more give "one of `a`, `b`, `c`".
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted) {
  // An empty table gets its own wording, so one_of is never called with no names.
  if (accepted.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, one_of(accepted));
}

std::string struct_expected(std::string_view record) { return fmt::format("struct {}", record); }

std::string struct_length_expected(std::string_view record, std::size_t fields) {
  // One field reads "with 1 element"; any other count, including 0, takes "elements".
  return fmt::format("struct {} with {} element{}", record, fields, fields == 1 ? "" : "s");
}

std::string display_float(double value) {
  std::string out = format_plain(value);
  // The isfinite check leaves "NaN", "inf" and "-inf" without a suffix. For example, 1e21 becomes
  // "1000000000000000000000.0", 0.5 stays "0.5", and negative zero becomes "-0.0".
  if (out.find('.') == std::string::npos && std::isfinite(value)) out += ".0";
  return out;
}

}  // namespace dikto::json
