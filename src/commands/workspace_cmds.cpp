// The entry counts and the workspace export.

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/all_commands.hpp"
#include "commands/arg_records.hpp"
#include "commands/save_dialog.hpp"
#include "core/json/writer.hpp"
#include "core/version.hpp"
#include "history/database.hpp"
#include "history/entry_store.hpp"
#include "history/snippets.hpp"
#include "history/workspace_export.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

// Opens the history database under config_dir and returns its per-type entry counts; a failure to
// open is handed back unchanged as the error.
Result<history::WorkspaceEntryCounts> get_workspace_export_counts(const std::filesystem::path& config_dir) {
  auto conn = history::open_db(config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return history::count_entries_by_type(*conn);
}

// Blocks for the settings lock, but the lock guard is a temporary, so it is released as soon as
// the version number is copied, before the caller's export runs.
std::uint32_t current_config_version(state::AppState& state) {
  return state.config->lock_blocking()->config.config_version;
}

// {"counts":{...},"json":"<the document>"}: the document is escaped into the
// reply as it is built, so only the reply text is held.
Result<JsonText> export_workspace_json(state::AppState& state, WorkspaceExportArgs a) {
  // The opening quote of the JSON string that will carry the whole document.
  std::string json_member = "\"";
  std::string piece_text;
  auto built = history::build_workspace_export(state.config_dir, APP_VERSION, current_config_version(state),
                                               a.include_history, [&](std::string_view piece) -> Status {
                                                 // Each piece is quoted into the reused scratch
                                                 // buffer, and only its inside, without the first and
                                                 // last characters, is appended, so all pieces join
                                                 // into one JSON string; a quoted piece of 7
                                                 // characters adds its middle 5.
                                                 piece_text.clear();
                                                 json::append_quoted(piece_text, piece);
                                                 json_member.append(piece_text, 1, piece_text.size() - 2);
                                                 return {};
                                               });
  // On failure the partly built string is dropped and only the error is returned.
  if (!built) return std::unexpected(std::move(built.error()));
  json_member += '"';
  return JsonText{"{\"counts\":" + history::workspace_entry_counts_json(built->counts) + ",\"json\":" + json_member +
                  "}"};
}

// Writes the document to the file the user picks, then records the export in
// the settings.
Result<JsonText> save_workspace_export_to_file(state::AppState& state, WorkspaceExportArgs a) {
  // The callback gets the suggested file name and asks the user for a path through the save
  // dialog, with "JSON" and "json" as the file type; its answer goes back to the export.
  auto counts = history::save_workspace_export(
      state.config_dir, APP_VERSION, current_config_version(state), a.include_history,
      [&](std::string_view file_name) { return ask_save_path(*state.app, {std::string(file_name), "JSON", "json"}); });
  // Any export error returns here, before the settings are touched, so the last-export time is
  // recorded only after the export succeeded.
  if (!counts) return std::unexpected(std::move(counts.error()));

  const auto& clock = time::system_clock();
  // The settings lock is taken here and held until the function returns, across the save below.
  auto settings = state.config->lock_blocking();
  config::AppConfig next = config::clone_app_config(settings->config);
  // The clock is read twice, so the export time and the settings revision can differ by the time
  // between the reads.
  next.workspace_last_export_at = history::column_time(clock.now());
  next.sync_settings_rev = history::column_time(clock.now());
  // A failed settings save is returned as the error even though the export step itself already
  // succeeded.
  if (auto saved = config::save_config(*settings, std::move(next), state.prerelease); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return JsonText{history::workspace_entry_counts_json(*counts)};
}

}  // namespace

// The counts command is registered as sync, both export commands as async; all three reply with
// the counts JSON, and the first export also carries the document.
void register_workspace_commands(CommandSet& set) {
  set.sync("get_workspace_export_counts", args(arg::state()), [](state::AppState& state) -> Result<JsonText> {
    auto counts = get_workspace_export_counts(state.config_dir);
    if (!counts) return std::unexpected(std::move(counts.error()));
    return JsonText{history::workspace_entry_counts_json(*counts)};
  });
  set.async("export_workspace_json", args(arg::state(), arg::workspace_export_args()), export_workspace_json);
  set.async("save_workspace_export_to_file", args(arg::state(), arg::workspace_export_args()),
            save_workspace_export_to_file);
}

}  // namespace dikto::commands
