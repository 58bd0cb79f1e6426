/*
 * Builds the single command table by calling each area's registration function in a fixed order.
 * Plugin commands are added only when a permission authority is given. commands_plugin wraps this
 * table in a plugin: at setup it takes the context's checker, builds the table once, and installs
 * a command bridge whose dispatcher reads that shared table and whose calls the same checker
 * checks.
 */
#include "commands/all_commands.hpp"

#include <memory>

namespace dikto::commands {

CommandSet all_commands(const CommandOptions& options, std::shared_ptr<const manifest::PermissionAuthority> authority) {
  CommandSet set;
  register_system_commands(set, options.platform);
  register_layer_commands(set);
  register_hotkey_commands(set);
  register_audio_commands(set);
  register_history_commands(set);
  register_log_commands(set);
  register_model_commands(set);
  register_provider_key_commands(set);
  register_llm_commands(set);
  register_delivery_commands(set);
  register_settings_commands(set, options.platform);
  register_permission_commands(set, options.platform);
  register_dictation_commands(set);
  register_dictionary_commands(set);
  register_mode_commands(set);
  register_voice_command_commands(set);
  register_note_commands(set);
  register_workspace_commands(set);
  register_entry_commands(set);
  register_stats_commands(set);
  register_sync_commands(set);
  register_diagnostic_test_commands(set);
  register_update_commands(set);
  register_account_commands(set);
  register_overlay_commands(set);
  // With a null authority no plugin command is registered.
  if (authority) register_plugin_commands(set, std::move(authority));
  return set;
}

platform::Plugin commands_plugin(const CommandOptions& options) {
  return {"commands", [options](platform::WindowHost& app) -> Status {
            // The context's authority checks every call; the plugin commands
            // consult its scopes. A context without one admits no plugin command.
            const auto& checker = app.context().permission_authority;
            // The cast gives null when the checker is null or of another type, and then
            // all_commands leaves out every plugin command.
            auto authority = std::dynamic_pointer_cast<const manifest::PermissionAuthority>(checker);
            // The table is built once at setup and never changed. The dispatcher captures the
            // shared pointer, so the table lives as long as the bridge does.
            auto set = std::make_shared<const CommandSet>(all_commands(options, std::move(authority)));
            app.manage(std::make_shared<platform::CommandBridge>(
                app, [set](platform::Invocation call) { return dispatch_command(*set, std::move(call)); }, checker));
            return ok();
          }};
}

}  // namespace dikto::commands
