#pragma once
// Changing the list of voice commands: create, update and delete a command,
// and list and restore the built-in commands the user deleted. Every change
// goes through the commit sequence (config::commit_settings_change): lock,
// copy, change, mirror the two switches of "builtin-press-enter" and
// "builtin-quick-edits", sync marks, save, release, "settings_updated"; a
// refusal or a failed save changes nothing and announces nothing.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "config/settings_change.hpp"
#include "core/result.hpp"

namespace dikto::voice_commands {

// Appends the command as received, stamped now, never built in; a blank id,
// or one that begins "builtin-", becomes "cmd-" and a new UUID (any other id
// is kept, even one already used). Answers the command as stored.
boost::asio::awaitable<Result<config::VoiceCommandItem>> create_voice_command(config::SettingsAccess access,
                                                                              config::VoiceCommandItem command);

// Replaces the first command with the same id, in place, keeping its
// `is_builtin` and (unless empty) its `created_at`, with a new `updated_at`.
// Error: "Voice command not found: " and the id.
boost::asio::awaitable<Result<config::VoiceCommandItem>> update_voice_command(config::SettingsAccess access,
                                                                              config::VoiceCommandItem command);

// Removes the first command with the id; a built-in one is remembered in
// `removed_builtin_command_ids`, every one in `sync_pending_command_deletes`
// (once each). Error: "Voice command not found: " and the id.
boost::asio::awaitable<Status> delete_voice_command(config::SettingsAccess access, std::string command_id);

// Of the restorable built-in commands, those no command has, in their order.
boost::asio::awaitable<std::vector<std::string>> list_missing_builtin_commands(
    async::AsyncMutex<config::ConfigStore>& store);

// Appends, in the order asked and once each, the restorable built-ins asked
// for that no command has, from the catalog stamped now, and forgets them in
// `removed_builtin_command_ids`. Answers the commands restored (none: nothing
// saved). Error, before anything changes: "Cannot restore built-in command: "
// and the first id that is not a restorable one.
boost::asio::awaitable<Result<std::vector<config::VoiceCommandItem>>> restore_missing_builtin_commands(
    config::SettingsAccess access, std::vector<std::string> command_ids);

}  // namespace dikto::voice_commands
