// The tests of the diagnostics page: system information and the health
// check, the configuration analysis, and the keyboard hook and hotkey tests.
// Each test runs in a diagnostic frame and leaves one row for the next report.

#include "commands/all_commands.hpp"
#include "diagnostics/app_log.hpp"
#include "diagnostics/system_check.hpp"
#include "diagnostics/test_rows.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

// The logger the settings reconfigure (the process's when the state has none).
diagnostics::app_log::AppLogger& frame_logger(const state::AppState& state) {
  return state.logger ? *state.logger : *diagnostics::app_log::process_logger();
}

Result<diagnostics::DiagnosticSystemInfo> system_info_of(state::AppState& state) {
  if (!state.system_info) return fail("System information is not available in this build");
  auto capture = state.audio_capture->lock_blocking();
  return diagnostics::collect_system_info(*state.system_info, &capture->devices(), state.config_dir);
}

}  // namespace

void register_diagnostic_test_commands(CommandSet& set) {
  set.sync("get_diagnostic_system_info", args(arg::state()), [](state::AppState& state) {
    return system_info_of(state);
  });

  set.async("run_system_health_check", args(arg::state()), [](state::AppState& state) {
    return diagnostics::run_diagnostic_test<diagnostics::SystemHealthCheck>(
        frame_logger(state), "System health (DISM)",
        [&]() -> Result<diagnostics::SystemHealthCheck> {
          if (!state.system_info || !state.process_launcher) {
            return fail("System information is not available in this build");
          }
          return diagnostics::run_system_health_check(*state.system_info, *state.process_launcher);
        },
        [](const diagnostics::SystemHealthCheck& check) {
          return diagnostics::TestRowValues{
              "info", "dism_status=" + check.dism_status + " vc_redist=" + (check.vc_redist_installed ? "true" : "false"),
              {}, check.recommendations};
        });
  });
}

}  // namespace dikto::commands
