// The commands that edit voice commands and restore the built-in ones.

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/all_commands.hpp"
#include "commands/reply_payloads.hpp"
#include "config/codec/records.hpp"
#include "state/app_state.hpp"
#include "state/settings_access.hpp"
#include "voice_commands/command_editing.hpp"

namespace dikto::commands {
namespace {

using CommandArg = config::VoiceCommandItemCodec;
using CommandIdsArg = json::ListCodec<json::StringCodec>;

// Turns an editing result into the reply. An editing error or a serialization error becomes the
// command's error, and a success becomes the compact item JSON answered as it is.
Result<JsonText> command_reply(Result<config::VoiceCommandItem> command) {
  if (!command) return std::unexpected(std::move(command.error()));
  auto body = serialize_voice_command_item_response(std::move(*command));
  if (!body) return std::unexpected(std::move(body.error()));
  return JsonText{std::move(*body)};
}

}  // namespace

void register_voice_command_commands(CommandSet& set) {
  // The command argument is decoded by VoiceCommandItemCodec before the handler runs; the edited
  // item comes back through command_reply.
  set.async("create_voice_command", args(arg::state(), arg::value<CommandArg>("command")),
            [](state::AppState& state, config::VoiceCommandItem command) -> boost::asio::awaitable<Result<JsonText>> {
              // The editing coroutine completes first, and only then is its Result converted into
              // the reply.
              co_return command_reply(
                  co_await voice_commands::create_voice_command(state::settings_access(state), std::move(command)));
            });
  set.async("update_voice_command", args(arg::state(), arg::value<CommandArg>("command")),
            [](state::AppState& state, config::VoiceCommandItem command) -> boost::asio::awaitable<Result<JsonText>> {
              co_return command_reply(
                  co_await voice_commands::update_voice_command(state::settings_access(state), std::move(command)));
            });
  set.async("delete_voice_command", args(arg::state(), arg::text("commandId")),
            [](state::AppState& state, std::string command_id) {
              // The editing coroutine is returned directly, so its own result is the answer, with
              // no command_reply step.
              return voice_commands::delete_voice_command(state::settings_access(state), std::move(command_id));
            });
  set.async("list_missing_builtin_commands", args(arg::state()), [](state::AppState& state) {
    // Takes the config holder itself rather than the settings access that the editing calls use.
    return voice_commands::list_missing_builtin_commands(*state.config);
  });
  set.async("restore_missing_builtin_commands", args(arg::state(), arg::value<CommandIdsArg>("commandIds")),
            [](state::AppState& state, std::vector<std::string> ids) -> boost::asio::awaitable<Result<JsonText>> {
              auto restored = co_await voice_commands::restore_missing_builtin_commands(state::settings_access(state),
                                                                                        std::move(ids));
              // A failed restore passes its error on unchanged, and nothing is written.
              if (!restored) co_return std::unexpected(std::move(restored.error()));
              // The restored items are written as one compact JSON list by the same item codec
              // that decodes the command arguments, e.g. two items give [{…},{…}].
              co_return JsonText{json::write_text<json::ListCodec<CommandArg>>(*restored, json::Layout::Compact)};
            });
}

}  // namespace dikto::commands
