/*
 * Streams the workspace document and saves it to a user-chosen path. build_workspace_export opens
 * data.db, counts entries and writes the header members by hand. It then appends each row's pretty
 * entry, indented, passing the buffer to the sink whenever it reaches 64 KiB and once more at the
 * end. save_workspace_export points that sink at an anonymous temporary file. Only after the build
 * succeeds does it ask the target for a path. place_copy then copies the file to a unique twin,
 * flushes it to disk and renames it over the path.
 */
#include "history/workspace_export.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "history/database.hpp"
#include "history/entry_codec.hpp"
#include "history/entry_store.hpp"

namespace dikto::history {
namespace {

constexpr std::string_view kAttachmentsNote =
    "Binary files live in ~/.dikto/attachments/ (or %USERPROFILE%\\.dikto\\attachments on Windows); "
    "this JSON lists attachment filenames only.";

// Pieces are handed on once they reach this size.
constexpr std::size_t kChunkBytes = 64 * 1024;

// Opens a top-level member on its own line indented by two spaces. The caller appends the value
// and the comma.
void member(std::string& out, std::string_view name) {
  out += "\n  ";
  json::append_quoted(out, name);
  out += ": ";
}

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// An anonymous temporary file: nobody else can open it, and it is gone once closed.
using ScratchFile = std::unique_ptr<std::FILE, FileClose>;

// Copies the whole scratch file to a twin of its own beside `target` (the
// folder is the user's: a file there keeps its name), flushes it and renames
// it over `target`; the twin goes when a step fails. Errors: the OS text.
Status place_copy(std::FILE* scratch, const std::filesystem::path& target) {
  auto created = files::create_unique_twin(target);
  if (!created) return std::unexpected(std::move(created.error()));
  const int out = created->fd;
  const std::filesystem::path& twin = created->path;
  // The lambda runs at once so that the close and cleanup below happen whichever way the copy
  // ends.
  auto copied = [&]() -> Status {
    // The scratch file was just written, so its position is at the end until rewound.
    std::rewind(scratch);
    std::string buffer(kChunkBytes, '\0');
    // fread returns 0 both at the end and on error, so ferror after the loop tells the two apart.
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), scratch)) {
      for (std::size_t done = 0; done < n;) {
        // write may take fewer bytes than asked, so the inner loop resumes at `done`. An
        // interrupted call is simply retried.
        const ssize_t w = ::write(out, buffer.data() + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return fail(files::os_error_text(errno));
        done += static_cast<std::size_t>(w);
      }
    }
    if (std::ferror(scratch)) return fail(files::os_error_text(EIO));
    // The data reaches the disk before the rename, so the target is never replaced by a file that
    // is still only partly written.
    if (::fsync(out) != 0) return fail(files::os_error_text(errno));
    return ok();
  }();
  // The descriptor is always closed. A close error replaces the result only when the copy itself
  // succeeded, so the first error is the one reported.
  const int close_error = ::close(out) != 0 ? errno : 0;
  if (copied && close_error != 0) copied = fail(files::os_error_text(close_error));
  if (copied) copied = files::replace_file(twin, target);
  // Covers every failure, including a failed rename, so no twin is left beside the target.
  if (!copied) ::unlink(twin.c_str());
  return copied;
}

}  // namespace

Result<WorkspaceEntryCounts> save_workspace_export(const std::filesystem::path& dir, std::string_view app_version,
                                                   std::uint32_t config_version, bool include_history,
                                                   const ExportTarget& target, const time::Clock& clock) {
  ScratchFile scratch(std::tmpfile());
  if (!scratch) return fail(files::os_error_text(errno));
  auto built = build_workspace_export(
      dir, app_version, config_version, include_history,
      [&](std::string_view piece) -> Status {
        if (std::fwrite(piece.data(), 1, piece.size(), scratch.get()) != piece.size()) {
          return fail(files::os_error_text(errno));
        }
        return ok();
      },
      clock);
  if (!built) return std::unexpected(std::move(built.error()));
  // Pushes buffered pieces into the file now, so a failed write surfaces before the target is
  // asked for.
  if (std::fflush(scratch.get()) != 0) return fail(files::os_error_text(errno));
  // Reached only after a successful build, so a failed build never asks for a path.
  auto path = target(built->file_name);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto placed = place_copy(scratch.get(), *path); !placed) return std::unexpected(std::move(placed.error()));
  return built->counts;
}

// Takes the first 19 characters, the date and time to the second. It drops '-' and ':' and turns
// 'T' into '-', so anything after the seconds is ignored.
std::string export_file_stamp(time::Instant t) {
  // "2026-01-02T03:04:05Z" -> "20260102-030405"
  const std::string iso = time::format_rfc3339(t);
  std::string stamp;
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = iso[i];
    if (c == 'T') {
      stamp += '-';
    } else if (c != '-' && c != ':') {
      stamp += c;
    }
  }
  return stamp;
}

// The counts come from count_entries_by_type and so include history even when include_history is
// false. The query has no archive or trash filter, so all rows of the chosen types are exported.
Result<WorkspaceExportInfo> build_workspace_export(const std::filesystem::path& dir, std::string_view app_version,
                                                   std::uint32_t config_version, bool include_history,
                                                   const ExportSink& sink, const time::Clock& clock) {
  auto conn = open_db(dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto counts = count_entries_by_type(*conn);
  if (!counts) return std::unexpected(std::move(counts.error()));
  std::string sql(kEntrySelect);
  sql += include_history ? " FROM entries WHERE entry_type IN ('note', 'task', 'snippet', 'history')"
                         : " FROM entries WHERE entry_type IN ('note', 'task', 'snippet')";
  sql += " ORDER BY entry_type, updated_at DESC";
  auto select = conn->prepare(sql);
  if (!select) return std::unexpected(std::move(select.error()));
  log::info("dikto_voice::workspace_export",
            "workspace export: notes={} tasks={} snippets={} history={} include_history={}", counts->note,
            counts->task, counts->snippet, counts->history, include_history);

  // The header is written by hand with the same two-space indentation as the pretty entries,
  // giving one consistent layout.
  std::string out = "{";
  member(out, "formatVersion");
  out += "1,";
  member(out, "exportedAt");
  json::append_quoted(out, column_time(clock.now()));
  out += ',';
  member(out, "appVersion");
  json::append_quoted(out, app_version);
  out += ',';
  member(out, "configVersion");
  out += std::to_string(config_version) + ',';
  member(out, "plannedTaskMigration");
  out += "\"policy_a_applied\",";
  member(out, "includeHistory");
  out += include_history ? "true," : "false,";
  member(out, "counts");
  // The nested counts object is indented four spaces, one level below the top-level members.
  out += "{\n    \"note\": " + std::to_string(counts->note) + ",\n    \"task\": " + std::to_string(counts->task) +
         ",\n    \"snippet\": " + std::to_string(counts->snippet) +
         ",\n    \"history\": " + std::to_string(counts->history) + "\n  },";
  member(out, "attachmentsNote");
  json::append_quoted(out, kAttachmentsNote);
  out += ',';
  member(out, "entries");
  out += '[';

  // `first` decides the separator. With no rows, the array is written as "[]".
  bool first = true;
  while (true) {
    auto row = select->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto entry = row_to_entry(*select);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out += first ? "\n    " : ",\n    ";
    first = false;
    // The entry's own pretty form, moved two levels in; JSON strings hold no
    // raw line feed, so every line feed is a line of the layout.
    for (const char c : serialize_entry(*entry, json::Layout::Pretty)) {
      out += c;
      if (c == '\n') out += "    ";
    }
    // A piece can exceed 64 KiB by up to one entry. The buffer is cleared after each hand-off, so
    // memory stays near that size.
    if (out.size() >= kChunkBytes) {
      if (auto st = sink(out); !st) return std::unexpected(std::move(st.error()));
      out.clear();
    }
  }
  out += first ? "]\n}" : "\n  ]\n}";
  if (auto st = sink(out); !st) return std::unexpected(std::move(st.error()));
  // The clock is read a second time here, so the stamp in the file name can differ from exportedAt
  // by the duration of the export.
  return WorkspaceExportInfo{"dikto-workspace-" + export_file_stamp(clock.now()) + ".json", *counts};
}

}  // namespace dikto::history
