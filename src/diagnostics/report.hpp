#pragma once
// The diagnostics report: the results of the diagnostics page's tests, a
// snapshot of the system and a summary, shown on the page or saved as a
// Markdown file with an excerpt of the log in "diagnostics" under the
// configuration folder (private folder, 0600 files). Every text written to
// the file is redacted.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "diagnostics/log_export.hpp"
#include "diagnostics/system_check.hpp"
#include "diagnostics/test_rows.hpp"

namespace dikto::diagnostics {

inline constexpr std::string_view kGeneratedReportSummary =
    "Run tests under Settings → Advanced → Diagnostics, then save a report to attach structured rows and a log "
    "excerpt.";
inline constexpr std::string_view kSavedReportSummary =
    "Saved from Dikto Settings → Advanced → Diagnostics. Includes structured test rows from this session (since "
    "last save) and a log excerpt.";
// How many of the newest log lines the saved report reads.
inline constexpr std::size_t kReportLogLines = 200;

struct DiagnosticReport {
  std::string timestamp;  // local RFC 3339 with its offset
  DiagnosticSystemInfo system_info;
  std::vector<DiagnosticTestRow> tests;
  std::string summary;
};

DiagnosticReport build_report(std::vector<DiagnosticTestRow> rows, std::string summary, DiagnosticSystemInfo info,
                              const time::Clock& clock);
// {"timestamp":..,"system_info":{..},"tests":[..],"summary":..}
std::string serialize_diagnostic_report(const DiagnosticReport& report);

// The Markdown text of the file.
std::string report_markdown(const DiagnosticReport& report, const std::vector<app_log::ParsedLogLine>& log_lines);

// Writes the file "dikto-diagnostics-<local %Y-%m-%d-%H%M%S>.md" (a second
// report within the same second gets "-2", then "-3"...) and returns its path.
// Errors: "Failed to create diagnostics dir: <cause>", "Failed to write report: <cause>".
Result<std::filesystem::path> write_report_file(const std::filesystem::path& config_dir, const DiagnosticReport& report,
                                                const std::vector<app_log::ParsedLogLine>& log_lines,
                                                const time::Clock& clock);

}  // namespace dikto::diagnostics
