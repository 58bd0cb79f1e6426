// The commands that read the application's logger.

#include "commands/logs_cmds.hpp"

#include "commands/all_commands.hpp"
#include "commands/save_dialog.hpp"
#include "diagnostics/app_log.hpp"
#include "diagnostics/redact.hpp"
#include "history/column_reader.hpp"
#include "history/database.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

// The logger the settings reconfigure (the process's when the state has none).
std::shared_ptr<diagnostics::app_log::AppLogger> logger_of(const state::AppState& state) {
  return state.logger ? state.logger : diagnostics::app_log::process_logger();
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
  return std::pair{std::move(csv), "dikto-logs-" + file_name_stamp() + ".csv"};
}

}  // namespace logs_cmds

void register_log_commands(CommandSet& set) {
  set.sync("get_app_log_empty", args(arg::state()),
           [](state::AppState& state) { return logger_of(state)->is_buffer_empty(); });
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
