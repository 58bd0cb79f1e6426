// The entry counts and the workspace export.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "commands/all_commands.hpp"
#include "commands/arg_records.hpp"
#include "commands/save_dialog.hpp"
#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/version.hpp"
#include "history/database.hpp"
#include "history/entry_store.hpp"
#include "history/snippets.hpp"
#include "history/workspace_export.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

Result<history::WorkspaceEntryCounts> get_workspace_export_counts(const std::filesystem::path& config_dir) {
  auto conn = history::open_db(config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return history::count_entries_by_type(*conn);
}

std::uint32_t current_config_version(state::AppState& state) {
  return state.config->lock_blocking()->config.config_version;
}

// {"counts":{...},"json":"<the document>"}: the document is escaped into the
// reply as it is built, so only the reply text is held.
Result<JsonText> export_workspace_json(state::AppState& state, WorkspaceExportArgs a) {
  std::string json_member = "\"";
  std::string piece_text;
  auto built = history::build_workspace_export(state.config_dir, APP_VERSION, current_config_version(state),
                                               a.include_history, [&](std::string_view piece) -> Status {
                                                 piece_text.clear();
                                                 json::append_quoted(piece_text, piece);
                                                 json_member.append(piece_text, 1, piece_text.size() - 2);
                                                 return {};
                                               });
  if (!built) return std::unexpected(std::move(built.error()));
  json_member += '"';
  return JsonText{"{\"counts\":" + history::workspace_entry_counts_json(built->counts) + ",\"json\":" + json_member +
                  "}"};
}

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// An anonymous temporary file: nobody else can open it, and it is gone once closed.
using ScratchFile = std::unique_ptr<std::FILE, FileClose>;

// Copies the whole scratch file to `<target>.tmp`, flushes it and renames it
// over `target`; the twin goes when a step fails. Errors: the OS text.
Status place_copy(std::FILE* scratch, const std::filesystem::path& target) {
  const auto twin = files::temp_twin(target);
  const int out = ::open(twin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) return fail(files::os_error_text(errno));
  auto copied = [&]() -> Status {
    std::rewind(scratch);
    std::string buffer(64 * 1024, '\0');
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), scratch)) {
      for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return fail(files::os_error_text(errno));
        done += static_cast<std::size_t>(w);
      }
    }
    if (std::ferror(scratch)) return fail(files::os_error_text(EIO));
    if (::fsync(out) != 0) return fail(files::os_error_text(errno));
    return ok();
  }();
  const int close_error = ::close(out) != 0 ? errno : 0;
  if (copied && close_error != 0) copied = fail(files::os_error_text(close_error));
  if (copied) copied = files::replace_file(twin, target);
  if (!copied) ::unlink(twin.c_str());
  return copied;
}

// Builds the document into a scratch file (memory stays bounded however large
// the workspace), asks where it goes, puts it there and records the export in
// the settings.
Result<JsonText> save_workspace_export_to_file(state::AppState& state, WorkspaceExportArgs a) {
  ScratchFile scratch(std::tmpfile());
  if (!scratch) return fail(files::os_error_text(errno));
  auto built = history::build_workspace_export(state.config_dir, APP_VERSION, current_config_version(state),
                                               a.include_history, [&](std::string_view piece) -> Status {
                                                 if (std::fwrite(piece.data(), 1, piece.size(), scratch.get()) !=
                                                     piece.size()) {
                                                   return fail(files::os_error_text(errno));
                                                 }
                                                 return ok();
                                               });
  if (!built) return std::unexpected(std::move(built.error()));
  if (std::fflush(scratch.get()) != 0) return fail(files::os_error_text(errno));

  auto target = ask_save_path(*state.app, {built->file_name, "JSON", "json"});
  if (!target) return std::unexpected(std::move(target.error()));
  if (auto placed = place_copy(scratch.get(), *target); !placed) return std::unexpected(std::move(placed.error()));

  const auto& clock = time::system_clock();
  auto settings = state.config->lock_blocking();
  config::AppConfig next = config::clone_app_config(settings->config);
  next.workspace_last_export_at = history::column_time(clock.now());
  next.sync_settings_rev = history::column_time(clock.now());
  if (auto saved = config::save_config(*settings, std::move(next), state.prerelease); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return JsonText{history::workspace_entry_counts_json(built->counts)};
}

}  // namespace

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
