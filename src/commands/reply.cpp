/*
 * Walks a parsed nlohmann value recursively and replays it as calls on json::Writer, so such
 * values land in the same reply text as every other reply value. finish_reply then checks that the
 * finished text is UTF-8 before it becomes a success answer. Binary values have no JSON form, so
 * they come out as arrays of byte numbers.
 */
#include "commands/reply.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace dikto::commands {
namespace {

// One template serves both nlohmann::json and ordered_json. Object members are written in the
// order items() yields them, so an ordered_json keeps insertion order while a plain json gives its
// keys sorted.
template <class J>
void write_nlohmann(json::Writer& w, const J& value) {
  switch (value.type()) {
    case J::value_t::null:
    // A discarded value has no text of its own, so it is written as null like null itself.
    case J::value_t::discarded: w.null(); break;
    case J::value_t::boolean: w.boolean(value.template get<bool>()); break;
    case J::value_t::number_integer: w.signed_integer(value.template get<std::int64_t>()); break;
    case J::value_t::number_unsigned: w.unsigned_integer(value.template get<std::uint64_t>()); break;
    case J::value_t::number_float: w.f64(value.template get<double>()); break;
    case J::value_t::string: w.string(value.template get_ref<const std::string&>()); break;
    case J::value_t::array:
      w.begin_array();
      for (const auto& element : value) write_nlohmann(w, element);
      w.end_array();
      break;
    case J::value_t::object:
      w.begin_object();
      for (const auto& [key, member] : value.items()) {
        w.key(key);
        write_nlohmann(w, member);
      }
      w.end_object();
      break;
    case J::value_t::binary:
      w.begin_array();
      // Each byte becomes a number from 0 to 255, e.g. the bytes 0x01 0xFF give [1,255].
      for (const auto byte : value.get_binary()) w.unsigned_integer(byte);
      w.end_array();
      break;
  }
}

}  // namespace

void write_json_value(json::Writer& w, const nlohmann::json& value) { write_nlohmann(w, value); }
void write_json_value(json::Writer& w, const nlohmann::ordered_json& value) { write_nlohmann(w, value); }

platform::InvokeResponse finish_reply(std::string body) {
  // Structure and escapes are ASCII, so the text is UTF-8 exactly when every
  // string written into it is.
  if (auto valid = text::validate_utf8(body); !valid) {
    // The body is dropped and the validator's own message is appended, so the caller learns which
    // bytes were wrong.
    return platform::InvokeResponse::error("failed to write the reply as JSON: " + valid.error());
  }
  return platform::InvokeResponse::success(std::move(body));
}

}  // namespace dikto::commands
