// The tests of the diagnostics page: system information and the health
// check, the configuration analysis, and the keyboard hook and hotkey tests.
// Each test runs in a diagnostic frame and leaves one row for the next report.

#include <fmt/format.h>

#include "commands/all_commands.hpp"
#include "diagnostics/app_log.hpp"
#include "diagnostics/config_diagnostic.hpp"
#include "diagnostics/hook_probe.hpp"
#include "diagnostics/hotkey_test.hpp"
#include "diagnostics/system_check.hpp"
#include "diagnostics/test_rows.hpp"
#include "hotkey/key_code.hpp"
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

diagnostics::CaptureServices capture_services(const state::AppState& state) {
  return {.make_hook = state.make_diagnostic_hook};
}

// The hotkey parser's reading of a hotkey text, as the match test compares it.
Result<diagnostics::ExpectedHotkey> parse_expected(std::string_view text) {
  auto parsed = hotkey::parse_hotkey(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  diagnostics::ExpectedHotkey expected{std::nullopt, parsed->ctrl, parsed->alt, parsed->shift, parsed->meta};
  if (parsed->key) expected.key_name = hotkey::key_name(*parsed->key);
  return expected;
}

const char* word(bool value) { return value ? "true" : "false"; }

}  // namespace

void register_diagnostic_test_commands(CommandSet& set) {
  set.async("run_hook_installation_test", args(arg::state()), [](state::AppState& state) {
    return diagnostics::run_diagnostic_test<diagnostics::HookInstallTestResult>(
        frame_logger(state), "Hook install probe",
        [&]() -> Result<diagnostics::HookInstallTestResult> {
          return diagnostics::probe_keyboard_hook(state.make_diagnostic_hook);
        },
        [](const diagnostics::HookInstallTestResult& r) {
          return diagnostics::TestRowValues{
              r.success ? "pass" : "fail",
              fmt::format("hook_handle={} error_code={} thread_id={}", r.hook_handle, r.error_code, r.thread_id),
              r.success ? std::vector<std::string>{} : std::vector<std::string>{r.error_message}, r.recommendations};
        });
  });

  set.async("run_key_capture_test", args(arg::state(), arg::value<json::IntCodec<std::uint64_t>>("durationSecs")),
            [](state::AppState& state, std::uint64_t seconds) {
              return diagnostics::run_diagnostic_test<diagnostics::KeyCaptureTestResult>(
                  frame_logger(state), "Key capture",
                  [&] { return diagnostics::run_key_capture_test(capture_services(state), seconds); },
                  [](const diagnostics::KeyCaptureTestResult& r) {
                    return diagnostics::TestRowValues{
                        r.success ? "pass" : "fail",
                        fmt::format("keys_captured={} duration_secs={}", r.keys_captured, r.duration_secs),
                        r.errors,
                        {}};
                  });
            });

  set.async("run_hotkey_matching_test", args(arg::state(), arg::text("hotkeyStr")),
            [](state::AppState& state, std::string text) {
              return diagnostics::run_diagnostic_test<diagnostics::HotkeyMatchTestResult>(
                  frame_logger(state), "Hotkey match (10s)",
                  [&] { return diagnostics::run_hotkey_match_test(capture_services(state), parse_expected, text); },
                  [](const diagnostics::HotkeyMatchTestResult& r) {
                    return diagnostics::TestRowValues{
                        r.success ? "pass" : "fail",
                        fmt::format("hotkey={} parsed={} would_trigger={}", r.hotkey_str, word(r.parsed_successfully),
                                    word(r.would_trigger)),
                        r.errors,
                        {}};
                  });
            });

  set.async("analyze_dikto_config_diagnostic", args(arg::state()), [](state::AppState& state) -> Result<JsonText> {
    auto analysis = diagnostics::run_diagnostic_test<diagnostics::ConfigDiagnostic>(
        frame_logger(state), "Analyze config", [&] { return diagnostics::analyze_config(state.config_dir); },
        [](const diagnostics::ConfigDiagnostic& d) {
          return diagnostics::TestRowValues{
              !d.parsing_errors.empty() ? "fail" : !d.warnings.empty() ? "warn" : "pass",
              fmt::format("path={} exists={} dictation_enabled={}", d.config_path, word(d.config_exists),
                          word(d.dictation_enabled)),
              d.parsing_errors, d.recommendations};
        });
    if (!analysis) return std::unexpected(std::move(analysis.error()));
    return JsonText{diagnostics::serialize_config_diagnostic(*analysis)};
  });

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
