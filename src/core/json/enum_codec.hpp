#pragma once
// Enumerations whose variants carry no data. A table lists the accepted names
// in the order of the "unknown variant" message, the variant each selects, and
// the one name written for each variant. Read from text as a string or as
// {"<name>": null} (one nesting level), from a parsed value as a string or a
// one-member object with a null value; written as the written name.

#include "core/json/text_reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dikto::json {

struct EnumNames {
  std::span<const std::string_view> accepted;   // message order
  std::span<const std::uint8_t> variant_of;     // the variant of each accepted name
  std::span<const std::string_view> written;    // by variant index

  // The variant an accepted name selects, or -1.
  int find(std::string_view name) const;
};

// Variant index, or the error (text errors carry their position).
Result<std::size_t> read_enum_text(TextReader& r, const EnumNames& names);
Result<std::size_t> read_enum_value(const Value& v, const EnumNames& names, ValueContext ctx = {});
void write_enum(Writer& w, const EnumNames& names, std::size_t variant);

template <class E, const EnumNames* Names>
struct EnumCodec {
  using type = E;
  static Result<E> read_text(TextReader& r) {
    auto i = read_enum_text(r, *Names);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static Result<E> read_value(const Value& v, ValueContext ctx) {
    auto i = read_enum_value(v, *Names, ctx);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static void write(Writer& w, E value) { write_enum(w, *Names, static_cast<std::size_t>(value)); }
};

}  // namespace dikto::json
