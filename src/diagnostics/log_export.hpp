#pragma once
// The in-memory log as it leaves the program: read back into records for the
// diagnostics report, and as the text saved to a file, both redacted once more
// (a secret learnt after a line was logged is still taken out).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace dikto::diagnostics::app_log {

class AppLogger;

// One ring line read back: its level word as written ("INFO"), its message
// after a second redaction, and its instant with the local offset of `clock`
// at that instant. The target is not kept.
struct ParsedLogLine {
  std::string level;
  std::string message;
  time::Instant at;
  std::int32_t utc_offset_seconds = 0;
  friend bool operator==(const ParsedLogLine&, const ParsedLogLine&) = default;
};

// Reads the last `limit` lines (all when fewer), oldest first; a line that
// does not match the log line pattern or whose time of day is invalid is left
// out (the window counts raw lines). The logger writes times of day in UTC:
// each is placed on the latest UTC day that does not put it after now.
std::vector<ParsedLogLine> parse_log_lines(const std::vector<std::string>& lines, std::size_t limit,
                                           const time::Clock& clock);
std::vector<ParsedLogLine> parse_log_lines(const AppLogger& logger, std::size_t limit, const time::Clock& clock);

// The ring as saved to a file: each line redacted again, joined with "\n".
std::string redacted_log_text(const AppLogger& logger);

// "<prefix>YYYYMMDD-HHMMSS<suffix>" from the UTC time of `clock`.
std::string export_file_name(std::string_view prefix, std::string_view suffix, const time::Clock& clock);

}  // namespace dikto::diagnostics::app_log
