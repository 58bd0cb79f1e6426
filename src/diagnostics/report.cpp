/*
 * Builds a diagnostic report from test rows, system information and a clock, and renders it two
 * ways: a compact JSON object and a Markdown file in the private diagnostics folder. In the
 * Markdown, every text taken from the report and from the log excerpt passes through
 * app_log::redact. write_report_file first claims a unique file name by exclusive creation, then
 * writes the Markdown to a temporary twin and swaps it in. On failure it removes both files.
 */
#include "diagnostics/report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "diagnostics/redact.hpp"

namespace dikto::diagnostics {
namespace {

namespace fs = std::filesystem;
using app_log::redact;

// "%Y-%m-%d-%H%M%S" of the local time.
std::string report_stamp(time::Instant now, std::int32_t offset) {
  const std::string iso = time::format_rfc3339_offset(now, offset);  // 2025-03-14T09:26:53+01:00
  // Slices the fixed-width RFC 3339 text: the example above gives "2025-03-14-092653", the date
  // followed by hours, minutes and seconds without separators.
  return iso.substr(0, 10) + "-" + iso.substr(11, 2) + iso.substr(14, 2) + iso.substr(17, 2);
}

// "HH:MM:SS" of a log line in its local time.
std::string time_of_day(const app_log::ParsedLogLine& line) {
  // Characters 11 to 18 are HH:MM:SS, shown in the offset recorded with the log line rather than
  // the current one.
  return time::format_rfc3339_offset(line.at, line.utc_offset_seconds).substr(11, 8);
}

// Claims a name no other report has: the file is created empty (0600) and
// left for the caller to fill.
Result<fs::path> claim_report_path(const fs::path& dir, const std::string& stem) {
  // Tries stem.md, then stem-2.md, stem-3.md and so on. O_EXCL makes creation fail with EEXIST
  // when a name is taken, so two writers cannot claim the same name. Any other error ends the
  // search.
  for (int n = 1;; ++n) {
    const fs::path path = dir / (n == 1 ? stem + ".md" : fmt::format("{}-{}.md", stem, n));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return fail("Failed to write report: ", files::os_error_text(errno));
  }
}

}  // namespace

DiagnosticReport build_report(std::vector<DiagnosticTestRow> rows, std::string summary, DiagnosticSystemInfo info,
                              const time::Clock& clock) {
  const time::Instant now = clock.now();
  // The offset is taken for the same instant as the time, so the timestamp and its offset agree.
  return {time::format_rfc3339_offset(now, clock.utc_offset_seconds(now), time::Fraction::Auto), std::move(info),
          std::move(rows), std::move(summary)};
}

std::string serialize_diagnostic_report(const DiagnosticReport& report) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("timestamp");
  w.string(report.timestamp);
  w.key("system_info");
  write_json(w, report.system_info);
  w.key("tests");
  w.begin_array();
  for (const DiagnosticTestRow& row : report.tests) write_json(w, row);
  w.end_array();
  w.key("summary");
  w.string(report.summary);
  w.end_object();
  return out;
}

std::string report_markdown(const DiagnosticReport& report, const std::vector<app_log::ParsedLogLine>& log_lines) {
  const DiagnosticSystemInfo& s = report.system_info;
  std::string md = "# Dikto diagnostic report\n\n";
  // Even values the program produces itself, such as the timestamp and the version, go through
  // redact, so every text in the Markdown passes the same filter.
  md += "**Generated:** " + redact(report.timestamp) + "\n\n";
  md += "## System\n\n";
  md += "- **App version:** " + redact(s.app_version) + "\n";
  md += fmt::format("- **Process:** pid {} ({})\n", s.pid, redact(s.exe_path));
  md += "- **OS:** " + redact(s.os_name) + "\n";
  md += "- **Version:** " + redact(s.os_version) + "\n";
  md += "- **Arch:** " + redact(s.architecture) + "\n";
  // The desktop line is left out only when both values are empty.
  if (!s.desktop_environment.empty() || !s.session_type.empty()) {
    md += "- **Desktop / session:** " + redact(s.desktop_environment) + " / " + redact(s.session_type) + "\n";
  }
  md += "- **Config:** " + redact(s.dikto_config_path) + " (exists: " + (s.dikto_config_exists ? "true" : "false") +
        ")\n";
  // An unset audio device prints "system default". An empty microphone list prints "none".
  md += "- **Audio device setting:** " + (s.audio_device_config ? redact(*s.audio_device_config) : "system default") +
        "\n";
  std::string microphones;
  for (const std::string& mic : s.detected_microphones) {
    if (!microphones.empty()) microphones += "; ";
    microphones += redact(mic);
  }
  md += "- **Detected microphones:** " + (microphones.empty() ? std::string("none") : microphones) + "\n";
  md += "\n## Tests\n\n";
  if (report.tests.empty()) md += "_No structured test rows were attached._\n\n";
  for (const DiagnosticTestRow& row : report.tests) {
    md += "### " + redact(row.test_name) + "\n";
    md += "- **Status:** " + redact(row.status) + "\n";
    md += fmt::format("- **Duration:** {} ms\n", row.duration_ms);
    md += "- **Details:** " + redact(row.details) + "\n";
    if (!row.errors.empty()) md += "- **Errors:**\n";
    for (const std::string& e : row.errors) md += "  - " + redact(e) + "\n";
    if (!row.recommendations.empty()) md += "- **Recommendations:**\n";
    for (const std::string& r : row.recommendations) md += "  - " + redact(r) + "\n";
    md += "\n";
  }
  if (!log_lines.empty()) {
    md += "## Log excerpt\n\n```\n";
    for (const app_log::ParsedLogLine& line : log_lines) {
      // Only the time of day, the level and the message are shown; the line's target is not
      // printed.
      md += "[" + time_of_day(line) + "] [" + redact(line.level) + "] " + redact(line.message) + "\n";
    }
    md += "```\n\n";
  }
  md += "## Summary\n\n" + redact(report.summary) + "\n";
  return md;
}

Result<fs::path> write_report_file(const fs::path& config_dir, const DiagnosticReport& report,
                                   const std::vector<app_log::ParsedLogLine>& log_lines, const time::Clock& clock) {
  const fs::path dir = config_dir / "diagnostics";
  if (Status made = files::create_dirs(dir, /*private_mode=*/true); !made) {
    return fail("Failed to create diagnostics dir: ", made.error());
  }
  const time::Instant now = clock.now();
  // The stamp comes from a new clock reading, not from the report's timestamp, so the file name
  // and the Generated line can differ.
  auto path = claim_report_path(dir, "dikto-diagnostics-" + report_stamp(now, clock.utc_offset_seconds(now)));
  if (!path) return std::unexpected(std::move(path.error()));
  const fs::path temp = files::temp_twin(*path);
  // The empty claimed file holds the name. The content goes to its temporary twin and replaces it
  // only after a synced write.
  Status written = files::write_synced(temp, report_markdown(report, log_lines), /*secret=*/true);
  if (written) written = files::replace_file(temp, *path);
  // On failure, both the twin and the claimed empty file are removed, so no empty report is left
  // behind.
  if (!written) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    fs::remove(*path, ignored);
    return fail("Failed to write report: ", written.error());
  }
  return *path;
}

}  // namespace dikto::diagnostics
