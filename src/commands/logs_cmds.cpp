// The commands that read the application's logger.

#include "commands/all_commands.hpp"
#include "diagnostics/app_log.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

// The logger the settings reconfigure (the process's when the state has none).
std::shared_ptr<diagnostics::app_log::AppLogger> logger_of(const state::AppState& state) {
  return state.logger ? state.logger : diagnostics::app_log::process_logger();
}

}  // namespace

void register_log_commands(CommandSet& set) {
  set.sync("get_app_log_empty", args(arg::state()),
           [](state::AppState& state) { return logger_of(state)->is_buffer_empty(); });
  // `forced` follows the pre-release rule of is_beta_build.
  set.sync("get_logging_state", args(arg::state()), [](state::AppState& state) {
    const auto config = logger_of(state)->current_config();
    return JsonText{diagnostics::app_log::serialize_logging_state(
        {config.enabled, config.level, config.max_records, state.prerelease})};
  });
}

}  // namespace dikto::commands
