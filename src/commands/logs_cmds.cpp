// The commands of the log (shown, saved, exported), the latency trace, the
// polish capture folder and the diagnostics report.

#include "commands/logs_cmds.hpp"

#include "commands/all_commands.hpp"
#include "commands/save_dialog.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "diagnostics/app_log.hpp"
#include "diagnostics/latency_trace.hpp"
#include "diagnostics/log_export.hpp"
#include "diagnostics/polish_capture.hpp"
#include "diagnostics/redact.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/test_rows.hpp"
#include "history/column_reader.hpp"
#include "history/database.hpp"
#include "platform/opener.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

// The logger the settings reconfigure (the process's when the state has none).
std::shared_ptr<diagnostics::app_log::AppLogger> logger_of(const state::AppState& state) {
  return state.logger ? state.logger : diagnostics::app_log::process_logger();
}

// Asks where to save `contents` and writes it there whole.
Status save_export(const state::AppState& state, const platform::SaveDialogRequest& request, std::string_view contents) {
  auto target = ask_save_path(*state.app, request);
  if (!target) return std::unexpected(std::move(target.error()));
  return files::write_atomic(*target, contents, {.unique_twin = true});
}

// The in-memory log, each line redacted again, saved where the user picks.
Status save_log_to_file(const state::AppState& state) {
  const std::string text = diagnostics::app_log::redacted_log_text(*logger_of(state));
  if (text::trim(text).empty()) {
    return fail("No log entries to download. Enable logging and use the app to capture entries.");
  }
  const std::string name = diagnostics::app_log::export_file_name("dikto-log-", ".log", time::system_clock());
  return save_export(state, {name, "Log", "log"}, text);
}

// The logs table as CSV, saved where the user picks; the header alone is no export.
Status save_logs_csv_to_file(const state::AppState& state) {
  auto built = logs_cmds::build_logs_csv(state);
  if (!built) return std::unexpected(std::move(built.error()));
  const std::string_view csv = text::trim(built->first);
  std::size_t lines = 0;
  for (std::size_t from = 0; from <= csv.size();) {
    const std::size_t nl = std::min(csv.find('\n', from), csv.size());
    if (nl > from) ++lines;
    from = nl + 1;
  }
  if (lines < 2) return fail("No log entries in database.");
  return save_export(state, {built->second, "CSV", "csv"}, built->first);
}

// Prepares the capture folder and shows it in the desktop's file manager.
Status open_llm_polish_capture_folder(const state::AppState& state) {
  auto dir = diagnostics::ensure_llm_polish_capture_dir(state.config_dir);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto opener = state.app->try_state<platform::Opener>();
  if (!opener) return fail("No opener is available");
  return opener->open(dir->string());
}

// A fresh snapshot of the system for a report (the bare defaults in a build
// without system facts).
diagnostics::DiagnosticSystemInfo report_system_info(state::AppState& state) {
  if (!state.system_info) return {};
  auto capture = state.audio_capture->lock_blocking();
  return diagnostics::collect_system_info(*state.system_info, &capture->devices(), state.config_dir);
}

// Takes the test rows and writes them, with the system and the newest log
// lines, to a new report file; rows of a report that could not be written go
// back into the list. The reply is the file's path with the home folder as "~".
Result<std::string> save_diagnostics_report_to_file(state::AppState& state) {
  std::vector<diagnostics::DiagnosticTestRow> rows = diagnostics::take_test_rows();
  const time::Clock& clock = time::system_clock();
  diagnostics::DiagnosticReport report;
  std::vector<diagnostics::app_log::ParsedLogLine> lines;
  {
    diagnostics::DiagnosticFrame frame(*logger_of(state));
    log::info("dikto_voice::diagnostics::commands", "Saving diagnostic report ({} structured test row(s))",
              rows.size());
    report = diagnostics::build_report(std::move(rows), std::string(diagnostics::kSavedReportSummary),
                                       report_system_info(state), clock);
    lines = diagnostics::app_log::parse_log_lines(*logger_of(state), diagnostics::kReportLogLines, clock);
  }
  auto path = diagnostics::write_report_file(state.config_dir, report, lines, clock);
  if (!path) {
    diagnostics::return_test_rows(std::move(report.tests));
    return std::unexpected(std::move(path.error()));
  }
  return diagnostics::app_log::redact_home_path(text::from_utf8_lossy(path->string()));
}

}  // namespace

namespace logs_cmds {

Result<std::pair<std::string, std::string>> build_logs_csv(const state::AppState& state) {
  logger_of(state)->flush();
  auto conn = history::open_db(state.config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto select = conn->prepare("SELECT id, level, message, module, timestamp FROM logs ORDER BY timestamp ASC");
  if (!select) return std::unexpected(std::move(select.error()));
  std::string csv = "id,level,message,module,timestamp\n";
  const history::ColumnReader row(*select);
  while (true) {
    auto more = select->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    std::string values[5];
    for (int col = 0; col < 5; ++col) {
      auto text = row.text(col);
      if (!text) return std::unexpected(std::move(text.error()));
      values[col] = std::move(*text);
    }
    std::string message;
    for (const char c : diagnostics::app_log::redact(values[2])) {
      message += c;
      if (c == '"') message += '"';
    }
    csv += values[0] + ",\"" + values[1] + "\",\"" + message + "\",\"" + values[3] + "\",\"" + values[4] + "\"\n";
  }
  std::string name = diagnostics::app_log::export_file_name("dikto-logs-", ".csv", time::system_clock());
  return std::pair{std::move(csv), std::move(name)};
}

}  // namespace logs_cmds

void register_log_commands(CommandSet& set) {
  set.sync("get_app_log_empty", args(arg::state()),
           [](state::AppState& state) { return logger_of(state)->is_buffer_empty(); });
  set.sync("get_app_log", args(arg::state()), [](state::AppState& state) { return logger_of(state)->text(); });
  set.async("save_log_to_file", args(arg::state()), [](state::AppState& state) { return save_log_to_file(state); });
  set.async("save_logs_csv_to_file", args(arg::state()),
            [](state::AppState& state) { return save_logs_csv_to_file(state); });
  set.sync("trace_latency", args(arg::state(), arg::text("event"), arg::optional_number("jsTimestamp")),
           [](state::AppState& state, std::string event, std::optional<double> js_timestamp) {
             diagnostics::append_frontend_latency_trace(state.config_dir, event, js_timestamp);
           });
  set.sync("get_llm_polish_capture_status", args(arg::state()), [](state::AppState& state) -> Result<JsonText> {
    auto status = diagnostics::llm_polish_capture_status(state.config_dir);
    if (!status) return std::unexpected(std::move(status.error()));
    return JsonText{diagnostics::serialize_polish_capture_status(*status)};
  });
  set.sync("clear_llm_polish_capture", args(arg::state()),
           [](state::AppState& state) { return diagnostics::clear_llm_polish_captures(state.config_dir); });
  set.sync("open_llm_polish_capture_folder", args(arg::state()),
           [](state::AppState& state) { return open_llm_polish_capture_folder(state); });
  set.async("generate_diagnostics_report", args(arg::state()), [](state::AppState& state) {
    return JsonText{diagnostics::serialize_diagnostic_report(
        diagnostics::build_report({}, std::string(diagnostics::kGeneratedReportSummary), report_system_info(state),
                                  time::system_clock()))};
  });
  set.async("save_diagnostics_report_to_file", args(arg::state()),
            [](state::AppState& state) { return save_diagnostics_report_to_file(state); });
  set.sync("export_logs_csv", args(arg::state()),
           [](state::AppState& state) { return logs_cmds::build_logs_csv(state); });
  // `forced` follows the pre-release rule of is_beta_build.
  set.sync("get_logging_state", args(arg::state()), [](state::AppState& state) {
    const auto config = logger_of(state)->current_config();
    return JsonText{diagnostics::app_log::serialize_logging_state(
        {config.enabled, config.level, config.max_records, state.prerelease})};
  });
}

}  // namespace dikto::commands
