#pragma once
// Decoding a command's arguments, one argument request at a time. Payload
// arguments are the members of the call's JSON object, by their camelCase
// keys; a payload that is not an object has no members. Unknown keys are
// ignored. A failure reads "invalid args `<key>` for command `<command>`: "
// and the reason: "command <command> missing required key <key>", "command
// <command> expected a value for key <key> but the IPC call used a bytes
// payload", or the JSON reader's type error.
//
// The argument kinds (each a descriptor with the decoded type and decode()):
//   arg::text("processName")        std::string             required JSON string
//   arg::boolean("paused")          bool                    required true/false
//   arg::number("devicePixelRatio") double                  required JSON number
//   arg::optional_boolean(key), arg::optional_number(key), arg::optional_text(key)
//                                   std::optional<...>      absent or null: none
//   arg::value<Codec>(key), arg::optional_value<Codec>(key) any JSON core codec
//   arg::record<Rec, &def>("args")  Rec                     an argument record (object or array form)
//   arg::app()                      platform::AppHandle     of the calling web view
//   arg::state()                    state::AppState&        the registered application state
//   arg::window()                   platform::Window&       the calling window (web view alone in it)

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "platform/command_bridge.hpp"
#include "platform/window_host.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::commands {

// What every argument request is given.
struct CallContext {
  std::string_view command;
  const platform::InvokeMessage& message;
  platform::AppHandle app;
};

// "invalid args `<key>` for command `<command>`: <reason>".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// How null is named in the reader's errors of command arguments.
inline constexpr json::ValueContext kArgContext{json::kNullWord};

// The payload member `key`: null when it is absent (and `required` is false),
// else the missing-key or bytes-payload argument error.
Result<const json::Value*> payload_member(const CallContext& call, std::string_view key, bool required);

namespace arg {

// A payload argument read with a codec of the JSON core. Required: an absent
// key is an error. Optional (an OptionalCodec): absent is none.
template <class C, bool Required>
struct Payload {
  using type = typename C::type;
  using codec = C;
  std::string_view key;

  Result<type> decode(const CallContext& call) const {
    auto member = payload_member(call, key, Required);
    if (!member) return std::unexpected(std::move(member.error()));
    if (*member == nullptr) return type{};
    auto value = C::read_value(**member, kArgContext);
    if (!value) return std::unexpected(invalid_args(key, call.command, value.error()));
    return value;
  }
  static type&& pass(type& v) { return std::move(v); }
};

template <class C>
constexpr Payload<C, true> value(std::string_view key) {
  return {key};
}
template <class C>
constexpr Payload<json::OptionalCodec<C>, false> optional_value(std::string_view key) {
  return {key};
}
constexpr auto text(std::string_view key) { return value<json::StringCodec>(key); }
constexpr auto boolean(std::string_view key) { return value<json::BoolCodec>(key); }
constexpr auto number(std::string_view key) { return value<json::F64Codec>(key); }
constexpr auto optional_text(std::string_view key) { return optional_value<json::StringCodec>(key); }
constexpr auto optional_boolean(std::string_view key) { return optional_value<json::BoolCodec>(key); }
constexpr auto optional_number(std::string_view key) { return optional_value<json::F64Codec>(key); }

// An argument record, read from its object form or its positional array form;
// its refusals name the record (missing field, invalid length, invalid type).
template <class Rec, const json::RecordDef<Rec>& (*Def)()>
struct RecordCodec {
  using type = Rec;
  static const json::RecordDef<Rec>& def() { return Def(); }
  static Result<Rec> read_value(const json::Value& v, json::ValueContext ctx) {
    return json::read_record_value(v, Def(), ctx);
  }
};
template <class Rec, const json::RecordDef<Rec>& (*Def)()>
constexpr auto record(std::string_view key) {
  return value<RecordCodec<Rec, Def>>(key);
}

// The application handle of the calling web view; never fails.
struct App {
  using type = platform::AppHandle;
  Result<type> decode(const CallContext& call) const { return call.app; }
  static type pass(type& v) { return v; }
};
constexpr App app() { return {}; }

// The AppState registered with the framework; before the set-up routine has
// registered it, the framework's error for unregistered state.
struct State {
  using type = std::shared_ptr<state::AppState>;
  Result<type> decode(const CallContext& call) const;
  static state::AppState& pass(type& v) { return *v; }
};
constexpr State state() { return {}; }

// The window whose page sent the call; only when the calling web view is the
// only web view of its window.
struct CallingWindow {
  using type = std::shared_ptr<platform::Window>;
  Result<type> decode(const CallContext& call) const;
  static platform::Window& pass(type& v) { return *v; }
};
constexpr CallingWindow window() { return {}; }

}  // namespace arg

}  // namespace dikto::commands
