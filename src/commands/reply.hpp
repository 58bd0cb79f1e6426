#pragma once
// How a command's outcome becomes its one answer. A success value is written
// as compact JSON straight into the reply text; a failure's message becomes
// the error value, a JSON string with exactly its characters. Strings escape
// only the quotation mark, the reverse solidus and U+0000..U+001F (the short
// escapes for backspace, tab, line feed, form feed and carriage return,
// "\u00xx" in lower case for the others); "/" and non-ASCII stay as they are.
//
// Values the writer knows: nothing (void, std::nullopt, std::monostate) as
// null, booleans, integers, floating point (NaN and the infinities as null),
// text, optional values, lists and fixed arrays, pairs and tuples, JsonText
// (a value some subsystem has already written), nlohmann values, and any
// record with a `write_json(json::Writer&, const T&)` found next to it.

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json/writer.hpp"
#include "core/result.hpp"
#include "platform/command_bridge.hpp"

namespace dikto::commands {

// Compact JSON text that a subsystem's own writer produced; answered as it
// is (a whole reply, not an element of one).
struct JsonText {
  std::string text;
};

// Bytes answered as they are, not as JSON: the page receives an array of bytes.
struct RawBytes {
  std::vector<std::uint8_t> data;
};

void write_json_value(json::Writer& w, const nlohmann::json& value);
void write_json_value(json::Writer& w, const nlohmann::ordered_json& value);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_tuple_like : std::false_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};
template <class... A>
struct is_tuple_like<std::tuple<A...>> : std::true_type {};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class T>
concept NlohmannValue = std::same_as<T, nlohmann::json> || std::same_as<T, nlohmann::ordered_json>;

template <class T>
concept HasWriteJson = requires(json::Writer& w, const T& v) { write_json(w, v); };

}  // namespace detail

template <class T>
void write_reply(json::Writer& w, const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::same_as<V, std::nullopt_t> || std::same_as<V, std::monostate>) {
    w.null();
  } else if constexpr (detail::NlohmannValue<V>) {
    // Before the text case: nlohmann values convert to views implicitly.
    write_json_value(w, value);
  } else if constexpr (std::same_as<V, bool>) {
    w.boolean(value);
  } else if constexpr (std::integral<V> && std::is_signed_v<V>) {
    w.signed_integer(value);
  } else if constexpr (std::integral<V>) {
    w.unsigned_integer(value);
  } else if constexpr (std::floating_point<V>) {
    w.f64(static_cast<double>(value));
  } else if constexpr (std::convertible_to<const V&, std::string_view>) {
    w.string(std::string_view(value));
  } else if constexpr (detail::is_optional<V>::value) {
    if (value) {
      write_reply(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (detail::HasWriteJson<V>) {
    write_json(w, value);
  } else if constexpr (detail::is_tuple_like<V>::value) {
    w.begin_array();
    std::apply([&w](const auto&... element) { (write_reply(w, element), ...); }, value);
    w.end_array();
  } else if constexpr (std::ranges::input_range<V>) {
    w.begin_array();
    for (const auto& element : value) write_reply(w, element);
    w.end_array();
  } else {
    static_assert(sizeof(V) == 0, "no JSON form for this reply type: give it a write_json(json::Writer&, const T&)");
  }
}

// The answer of a success value, or the writer's error as the call's error
// when the value cannot be written as JSON (text that is not UTF-8).
platform::InvokeResponse finish_reply(std::string body);

template <class T>
platform::InvokeResponse reply_value(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::same_as<V, JsonText>) {
    return finish_reply(value.text);
  } else {
    std::string body;
    body.reserve(128);
    json::Writer w(body, json::Layout::Compact);
    write_reply(w, value);
    return finish_reply(std::move(body));
  }
}

// A command's outcome as its answer: a value; a Result (its error text as
// the error value); Status or void as null.
template <class R>
platform::InvokeResponse encode_outcome(R&& outcome) {
  using V = std::remove_cvref_t<R>;
  if constexpr (detail::is_result<V>::value) {
    if (!outcome) return platform::InvokeResponse::error(outcome.error());
    if constexpr (std::is_void_v<typename V::value_type>) {
      return platform::InvokeResponse::success("null");
    } else if constexpr (std::same_as<typename V::value_type, RawBytes>) {
      return platform::InvokeResponse::raw((*std::forward<R>(outcome)).data);
    } else {
      return reply_value(*outcome);
    }
  } else if constexpr (std::same_as<V, RawBytes>) {
    return platform::InvokeResponse::raw(std::forward<R>(outcome).data);
  } else {
    return reply_value(outcome);
  }
}

}  // namespace dikto::commands
