/*
 * Implements the shared helpers of argument decoding, and the two descriptors whose decode needs
 * more than the payload: the registered application state and the calling window. Every payload
 * argument finds its key through payload_member, so the missing-key and bytes-payload errors read
 * alike for all commands.
 */
#include "commands/args.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "state/app_state.hpp"

namespace dikto::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<const json::Value*> payload_member(const CallContext& call, std::string_view key, bool required) {
  const auto& payload = call.message.payload;
  // A bytes payload is refused before any lookup, even for an optional key, because it has no JSON
  // members.
  if (payload.is_bytes()) {
    return fail(invalid_args(
        key, call.command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.command, key)));
  }
  const json::Value* object = payload.value();
  // A null or non-object payload falls through to the absent case, so an optional argument reads
  // as none instead of failing.
  if (object != nullptr && object->is_object()) {
    if (const auto it = object->find(key); it != object->end()) return &*it;
  }
  if (!required) return nullptr;
  return fail(invalid_args(key, call.command, fmt::format("command {} missing required key {}", call.command, key)));
}

namespace arg {

Result<State::type> State::decode(const CallContext& call) const {
  if (auto registered = call.app->try_state<dikto::state::AppState>()) return registered;
  return fail(fmt::format("state not managed for field `state` on command `{}`; the application state must be "
                          "registered (manage()) before this command is used",
                          call.command));
}

Result<CallingWindow::type> CallingWindow::decode(const CallContext& call) const {
  // The call identifies its window only by the message's label, which names the calling webview's
  // window unambiguously only when that webview is alone in it; otherwise the call is refused.
  if (!call.message.webview_alone) {
    return fail(fmt::format("command `{}` needs its calling window (argument `window`), but the calling webview is "
                            "not the only webview of window `{}`",
                            call.command, call.message.window_label));
  }
  if (auto found = call.app->window(call.message.window_label)) return found;
  return fail(fmt::format("command `{}` needs its calling window (argument `window`), but window `{}` no longer "
                          "exists",
                          call.command, call.message.window_label));
}

}  // namespace arg
}  // namespace dikto::commands
