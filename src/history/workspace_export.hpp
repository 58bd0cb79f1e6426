#pragma once
// The workspace export: every note, task and snippet (and, when asked, every
// history entry) of data.db as one pretty JSON document. The document is
// handed to a sink piece by piece as the rows are read, so its size never sits
// in memory at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time.hpp"
#include "history/snippets.hpp"

namespace dikto::history {

// Receives the next piece of the document; an error stops the export with it.
using ExportSink = std::function<Status(std::string_view)>;

struct WorkspaceExportInfo {
  std::string file_name;  // "dikto-workspace-YYYYMMDD-HHMMSS.json"
  WorkspaceEntryCounts counts;
};

// Writes the document of data.db in `dir` to `sink`: formatVersion,
// exportedAt, appVersion, configVersion, plannedTaskMigration, includeHistory,
// counts, attachmentsNote and entries (by type, newest update first within a
// type), and logs one line of counts. Database errors carry SQLite's text; a
// sink error is passed on unchanged.
Result<WorkspaceExportInfo> build_workspace_export(const std::filesystem::path& dir, std::string_view app_version,
                                                   std::uint32_t config_version, bool include_history,
                                                   const ExportSink& sink,
                                                   const time::Clock& clock = time::system_clock());

// Where the document goes, asked once its suggested file name is known; an
// error (a cancelled dialog) stops the export with it.
using ExportTarget = std::function<Result<std::filesystem::path>(std::string_view file_name)>;

// Builds the document into an anonymous temporary file, asks `target` for the
// path and copies the file to "<path>.tmp", which is flushed and renamed over
// the path; memory stays bounded however large the workspace. The temporary
// file and the twin never outlive the call. Errors: as build_workspace_export,
// the target's error, or the OS text of a failed write or rename.
Result<WorkspaceEntryCounts> save_workspace_export(const std::filesystem::path& dir, std::string_view app_version,
                                                   std::uint32_t config_version, bool include_history,
                                                   const ExportTarget& target,
                                                   const time::Clock& clock = time::system_clock());

// The UTC time as "%Y%m%d-%H%M%S", the stamp of suggested export file names.
std::string export_file_stamp(time::Instant t);

}  // namespace dikto::history
