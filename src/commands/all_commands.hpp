#pragma once
// Every command this program answers, bound at one place (all_commands.cpp):
// one registration function per area, each in its own <area>_cmds.cpp.
// A command of the table that no area binds yet is answered by the framework
// with "Command <name> not found".
//
// app/ installs the dispatcher, with the permission authority that checks
// every call, while it builds the application:
//   builder.plugin(commands::commands_plugin());
// Plugin commands ("plugin:opener|open_url") are bound under their keys; a
// granted plugin command that no handler is bound to is answered "Command
// <name> not found" too.

#include <string>
#include <string_view>

#include "commands/command_set.hpp"
#include "manifest/resolved.hpp"
#include "platform/window_host.hpp"

namespace dikto::commands {

// What get_platform and get_desktop_environment answer on this build.
inline constexpr std::string_view kBuildPlatform = "linux";

struct CommandOptions {
  std::string platform{kBuildPlatform};
};

// The application's commands, and the plugin commands of `authority` (none:
// no plugin command is bound).
CommandSet all_commands(const CommandOptions& options = {},
                        std::shared_ptr<const manifest::PermissionAuthority> authority = nullptr);

// The command bridge with the dispatcher over all_commands(), checked by the
// permission authority of the application's context.
platform::Plugin commands_plugin(const CommandOptions& options = {});

// The areas.
void register_system_commands(CommandSet& set, std::string platform);  // application shell
void register_layer_commands(CommandSet& set);                         // the command layer's own
void register_hotkey_commands(CommandSet& set);
void register_audio_commands(CommandSet& set);
void register_history_commands(CommandSet& set);
void register_log_commands(CommandSet& set);
void register_model_commands(CommandSet& set);
void register_provider_key_commands(CommandSet& set);
// Completions, JSON answers, model tests and listings; the provider-key test.
void register_llm_commands(CommandSet& set);
void register_delivery_commands(CommandSet& set);  // text delivery and context
// Saving, reading and resetting the settings; `platform` selects the hotkey rules.
void register_settings_commands(CommandSet& set, std::string platform);
// The permission report and requests on `platform`, and the program's version.
void register_permission_commands(CommandSet& set, std::string platform);
// The dictation commands (toggle, cancel, transcribe the last recording again).
void register_dictation_commands(CommandSet& set);
// The dictionary and the check of a replacement rule's pattern.
void register_dictionary_commands(CommandSet& set);
// Editing modes and maintaining the built-in ones.
void register_mode_commands(CommandSet& set);
// Editing voice commands and restoring the built-in ones.
void register_voice_command_commands(CommandSet& set);
// The lists of the notes, tasks and reminders views, and the snippets.
void register_note_commands(CommandSet& set);
// The entry counts and the workspace export.
void register_workspace_commands(CommandSet& set);
// Single entries, the notes trash and attachment files.
void register_entry_commands(CommandSet& set);
// The statistics and dashboard views.
void register_stats_commands(CommandSet& set);
// Sync with the maker's service and the account's usage summary.
void register_sync_commands(CommandSet& set);
// The tests of the diagnostics page: system, configuration, keyboard.
void register_diagnostic_test_commands(CommandSet& set);
// Checking for, downloading and installing updates; the pre-release telemetry state.
void register_update_commands(CommandSet& set);
// The account: sign-in, sign-out, profile and picture.
void register_account_commands(CommandSet& set);
// The overlay page's commands (its window, state, liveness and message log),
// bringing the main window forward and dismissing the voice-command notch.
void register_overlay_commands(CommandSet& set);
// The framework plugins' commands that the application answers itself, under
// their keys, within the scopes of `authority`.
void register_plugin_commands(CommandSet& set, std::shared_ptr<const manifest::PermissionAuthority> authority);

}  // namespace dikto::commands
