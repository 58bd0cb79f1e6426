/*
 * Registers the settings commands on the command set and decodes the settings record they take.
 * save_settings reads its newConfig argument through AppConfigArgCodec, which calls the same
 * settings deserializer as deserialize_new_config_argument. The other commands pass the shared
 * application state straight to the shell's settings functions, and get_settings answers with the
 * text those return as it is.
 */
#include "commands/settings_cmds.hpp"

#include <fmt/format.h>

#include "commands/all_commands.hpp"
#include "config/codec/app_config_values.hpp"
#include "history/history_store.hpp"
#include "platform/opener.hpp"
#include "shell/settings.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {

Result<config::AppConfig> deserialize_new_config_argument(std::string_view command, std::string_view key,
                                                          const json::Value& arguments) {
  // Every cause is wrapped in one message, e.g. key newConfig, command save_settings and cause X
  // give "invalid args `newConfig` for command `save_settings`: X".
  const auto invalid = [&](std::string_view cause) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause));
  };
  const json::Value* value = nullptr;
  // A non-object argument set and an absent key both leave value null, so both take the
  // missing-key path.
  if (arguments.is_object()) {
    if (auto it = arguments.find(key); it != arguments.end()) value = &*it;
  }
  if (value == nullptr) return invalid(fmt::format("command {} missing required key {}", command, key));
  // The deserializer's error text becomes the cause; a successful record is returned unchanged.
  auto config = config::deserialize_app_config_from_value(*value);
  if (!config) return invalid(config.error());
  return config;
}

namespace {

// The settings record as an argument.
struct AppConfigArgCodec {
  using type = config::AppConfig;
  static Result<type> read_value(const json::Value& value, json::ValueContext) {
    return config::deserialize_app_config_from_value(value);
  }
};

}  // namespace

void register_settings_commands(CommandSet& set, std::string platform) {
  set.async("save_settings", args(arg::state(), arg::value<AppConfigArgCodec>("newConfig")),
            [platform](state::AppState& state, config::AppConfig incoming) {
              return shell::save_settings(state, std::move(incoming), {.platform = platform});
            });
  set.async("get_settings", args(arg::state()), [](state::AppState& state) -> boost::asio::awaitable<JsonText> {
    // Named: a temporary inside co_await is destroyed twice by g++ 12.
    std::string settings = co_await shell::get_settings(state);
    co_return JsonText{std::move(settings)};
  });
  set.async("reset_application", args(arg::state()), [](state::AppState& state) {
    // The reset gets the config directory and the history-deletion function, so it can clear the
    // stored history as well.
    return shell::reset_application(state, {shell::state_config_dir(state), history::delete_all_history_data});
  });
  set.sync("get_app_data_path", args(arg::state()),
           [](state::AppState& state) { return shell::get_app_data_path(shell::state_config_dir(state)); });
  // Fails when the application has no Opener state; otherwise the shell function gets the opener
  // as a callback that opens one target.
  set.sync("open_app_data_folder", args(arg::state()), [](state::AppState& state) -> Status {
    auto opener = state.app->try_state<platform::Opener>();
    if (!opener) return fail("No opener is available");
    return shell::open_app_data_folder(shell::state_config_dir(state),
                                    [&opener](std::string_view target) { return opener->open(target); });
  });
  set.async("skip_onboarding_with_defaults", args(arg::state()),
            [](state::AppState& state) { return shell::skip_onboarding_with_defaults(state); });
}

}  // namespace dikto::commands
