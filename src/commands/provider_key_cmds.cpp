// The commands over the user's provider API keys. test_provider_key is bound
// with the language-model commands, whose connection test it calls.

#include "commands/all_commands.hpp"
#include "commands/provider_keys.hpp"
#include "state/app_state.hpp"
#include "state/settings_access.hpp"

namespace dikto::commands {

void register_provider_key_commands(CommandSet& set) {
  // set and remove each build their settings access from the state at call time, so each edit uses
  // the current settings commit sequence.
  set.async("set_provider_key", args(arg::state(), arg::text("provider"), arg::text("apiKey")),
            [](state::AppState& state, std::string provider, std::string api_key) {
              return set_provider_key(state::settings_access(state), std::move(provider),
                                      std::move(api_key));
            });
  set.async("remove_provider_key", args(arg::state(), arg::text("provider")),
            [](state::AppState& state, std::string provider) {
              return remove_provider_key(state::settings_access(state), std::move(provider));
            });
  set.async("check_api_key", args(arg::app(), arg::text("provider"), arg::text("apiKey")),
            [](platform::AppHandle app, std::string provider, std::string api_key) {
              // check_api_key needs only the async runtime, so this command never touches the
              // stored settings.
              return check_api_key(app->runtime(), std::move(provider), std::move(api_key));
            });
}

}  // namespace dikto::commands
