#pragma once
// Codecs of the plain value kinds. A codec is a type with
//   using type = T;
//   static Result<T> read_text(TextReader&);
//   static Result<T> read_value(const Value&, ValueContext);
//   static void write(Writer&, const T&);
// Record field tables (record.hpp) and enumeration tables (enum_codec.hpp) are
// built from codecs, and codecs compose (optional, list, map of X).

#include "core/json/messages.hpp"
#include "core/json/text_reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/result.hpp"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dikto::json {

// A string usable as a template argument.
template <std::size_t N>
struct FixedString {
  char data[N]{};
  constexpr FixedString(const char (&text)[N]) { std::copy_n(text, N, data); }
  constexpr std::string_view view() const { return {data, N - 1}; }
};

template <class T>
constexpr auto integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  if constexpr (sizeof(T) == 1) return FixedString(s ? "i8" : "u8");
  else if constexpr (sizeof(T) == 2) return FixedString(s ? "i16" : "u16");
  else if constexpr (sizeof(T) == 4) return FixedString(s ? "i32" : "u32");
  else return FixedString(s ? "i64" : "u64");
}

// A number read as the integer type T: an integer outside T's range is an
// invalid value, a float an invalid type. The message has no position yet.
template <std::integral T>
Result<T> number_to_integer(const Number& n, std::string_view expected) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return fail(invalid_value(found_unsigned(n.u), expected));
      }
      return static_cast<T>(n.u);
    case Number::Kind::Signed:
      if constexpr (std::is_unsigned_v<T>) {
        return fail(invalid_value(found_signed(n.i), expected));
      } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return fail(invalid_value(found_signed(n.i), expected));
        }
        return static_cast<T>(n.i);
      }
    case Number::Kind::Float: break;
  }
  return fail(invalid_type(found_float(n.f), expected));
}

inline double number_to_f64(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    case Number::Kind::Signed: return static_cast<double>(n.i);
    case Number::Kind::Float: return n.f;
  }
  return 0;
}

// A 32-bit float field: a number that would round to an infinity is refused
// instead of becoming a value that could not be written back. Numbers just above
// the largest float (its shortest digits "3.4028235e38" among them) round to it.
inline Result<float> number_to_f32(const Number& n, std::string_view expected) {
  const double d = number_to_f64(n);
  // Halfway between the largest float and 2^128: from here on the nearest
  // float is an infinity.
  constexpr double kFirstOverflow = 0x1.ffffffp+127;
  if (std::abs(d) >= kFirstOverflow) return fail(invalid_value(n.found(), expected));
  return static_cast<float>(d);
}

struct BoolCodec {
  using type = bool;
  static Result<bool> read_text(TextReader& r) { return r.read_bool(); }
  static Result<bool> read_value(const Value& v, ValueContext ctx) { return value_bool(v, ctx); }
  static void write(Writer& w, bool value) { w.boolean(value); }
};

struct StringCodec {
  using type = std::string;
  static Result<std::string> read_text(TextReader& r) { return r.read_string(); }
  static Result<std::string> read_value(const Value& v, ValueContext ctx) {
    auto s = value_str(v, ctx);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::string(*s);
  }
  static void write(Writer& w, const std::string& value) { w.string(value); }
};

// Integers; Name is the expected text of messages ("u32", "i64", "usize"...).
template <std::integral T, FixedString Name = integer_name<T>()>
struct IntCodec {
  using type = T;
  static Result<T> read_text(TextReader& r) {
    auto n = r.read_number(Name.view());
    if (!n) return std::unexpected(std::move(n.error()));
    auto v = number_to_integer<T>(*n, Name.view());
    if (!v) return r.fail_last(v.error());
    return *v;
  }
  static Result<T> read_value(const Value& v, ValueContext ctx) {
    auto n = value_number(v, ctx, Name.view());
    if (!n) return std::unexpected(std::move(n.error()));
    return number_to_integer<T>(*n, Name.view());
  }
  static void write(Writer& w, T value) {
    if constexpr (std::is_signed_v<T>) {
      w.signed_integer(value);
    } else {
      w.unsigned_integer(value);
    }
  }
};

using UsizeCodec = IntCodec<std::size_t, FixedString("usize")>;

struct F64Codec {
  using type = double;
  static Result<double> read_text(TextReader& r) {
    auto n = r.read_number("f64");
    if (!n) return std::unexpected(std::move(n.error()));
    return number_to_f64(*n);
  }
  static Result<double> read_value(const Value& v, ValueContext ctx) {
    auto n = value_number(v, ctx, "f64");
    if (!n) return std::unexpected(std::move(n.error()));
    return number_to_f64(*n);
  }
  static void write(Writer& w, double value) { w.f64(value); }
};

struct F32Codec {
  using type = float;
  static Result<float> read_text(TextReader& r) {
    auto n = r.read_number("f32");
    if (!n) return std::unexpected(std::move(n.error()));
    auto f = number_to_f32(*n, "f32");
    if (!f) return r.fail_last(f.error());
    return *f;
  }
  static Result<float> read_value(const Value& v, ValueContext ctx) {
    auto n = value_number(v, ctx, "f32");
    if (!n) return std::unexpected(std::move(n.error()));
    return number_to_f32(*n, "f32");
  }
  static void write(Writer& w, float value) { w.f32(value); }
};

// null reads as none and none is written as null.
template <class C>
struct OptionalCodec {
  using type = std::optional<typename C::type>;
  static Result<type> read_text(TextReader& r) {
    auto is_null = r.read_null_if_present();
    if (!is_null) return std::unexpected(std::move(is_null.error()));
    if (*is_null) return type{};
    auto v = C::read_text(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return type{std::move(*v)};
  }
  static Result<type> read_value(const Value& v, ValueContext ctx) {
    if (is_null(v)) return type{};
    auto x = C::read_value(v, ctx);
    if (!x) return std::unexpected(std::move(x.error()));
    return type{std::move(*x)};
  }
  static void write(Writer& w, const type& value) {
    if (value) {
      C::write(w, *value);
    } else {
      w.null();
    }
  }
};

// A three-state field: unset (the outer none, for an absent key), set to null
// (the inner none) or set to a value. Pair it with or_empty() and, where unset
// is left out of the output, omit_if_empty().
template <class C>
struct TriStateCodec {
  using type = std::optional<std::optional<typename C::type>>;
  static Result<type> read_text(TextReader& r) {
    auto inner = OptionalCodec<C>::read_text(r);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return type{std::move(*inner)};
  }
  static Result<type> read_value(const Value& v, ValueContext ctx) {
    auto inner = OptionalCodec<C>::read_value(v, ctx);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return type{std::move(*inner)};
  }
  static void write(Writer& w, const type& value) {
    if (value) {
      OptionalCodec<C>::write(w, *value);
    } else {
      w.null();
    }
  }
};

// Reads a JSON array element by element; per_element(reader) reads one.
template <class F>
Status read_text_array(TextReader& r, std::string_view expected, F&& per_element) {
  const auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '[') return r.fail_invalid_type(expected);
  if (auto st = r.enter(); !st) return st;
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto st = per_element(r); !st) return st;
  }
  r.leave();
  return r.end_array();
}

// Reads a JSON object member by member; per_member(reader, key) reads the
// value after the colon. The key view lasts until the value is read.
template <class F>
Status read_text_object(TextReader& r, std::string_view expected, F&& per_member) {
  const auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '{') return r.fail_invalid_type(expected);
  if (auto st = r.enter(); !st) return st;
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    std::string name(**key);
    if (auto st = r.colon(); !st) return st;
    if (auto st = per_member(r, std::move(name)); !st) return st;
  }
  r.leave();
  return r.end_object();
}

template <class C, class Container = std::vector<typename C::type>>
struct ListCodec {
  using type = Container;
  static Result<type> read_text(TextReader& r) {
    type out;
    auto st = read_text_array(r, "a sequence", [&](TextReader& rr) -> Status {
      auto v = C::read_text(rr);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  }
  static Result<type> read_value(const Value& v, ValueContext ctx) {
    if (!is_array(v)) return fail_invalid_type(v, "a sequence", ctx);
    type out;
    const std::size_t n = array_size(v);
    for (std::size_t i = 0; i < n; ++i) {
      auto x = C::read_value(array_at(v, i), ctx);
      if (!x) return std::unexpected(std::move(x.error()));
      out.push_back(std::move(*x));
    }
    return out;
  }
  static void write(Writer& w, const type& value) {
    w.begin_array();
    for (const auto& x : value) C::write(w, x);
    w.end_array();
  }
};

// A JSON object of string keys; a key given twice keeps its last value.
template <class C, class Map = std::map<std::string, typename C::type>>
struct MapCodec {
  using type = Map;
  static Result<type> read_text(TextReader& r) {
    type out;
    auto st = read_text_object(r, "a map", [&](TextReader& rr, std::string key) -> Status {
      auto v = C::read_text(rr);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::move(key), std::move(*v));
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  }
  static Result<type> read_value(const Value& v, ValueContext ctx) {
    if (!is_object(v)) return fail_invalid_type(v, "a map", ctx);
    type out;
    auto st = for_each_member(v, [&](std::string_view key, const Value& member) -> Status {
      auto x = C::read_value(member, ctx);
      if (!x) return std::unexpected(std::move(x.error()));
      out.insert_or_assign(std::string(key), std::move(*x));
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  }
  static void write(Writer& w, const type& value) {
    w.begin_object();
    for (const auto& [key, x] : value) {
      w.key(key);
      C::write(w, x);
    }
    w.end_object();
  }
};

// Reads one whole text with codec C: only whitespace may follow the value.
template <class C>
Result<typename C::type> read_whole_text(std::string_view text, int depth_budget = kDefaultDepthBudget) {
  TextReader r(text, depth_budget);
  auto v = C::read_text(r);
  if (!v) return v;
  if (auto st = r.finish(); !st) return std::unexpected(std::move(st.error()));
  return v;
}

template <class C>
std::string write_text(const typename C::type& value, Layout layout) {
  std::string out;
  Writer w(out, layout);
  C::write(w, value);
  return out;
}

}  // namespace dikto::json
