#include "diagnostics/log_export.hpp"

#include <charconv>
#include <optional>

#include "diagnostics/app_log.hpp"
#include "diagnostics/redact.hpp"
#include "history/workspace_export.hpp"

namespace dikto::diagnostics::app_log {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

int two_digits(std::string_view s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

// "HH:MM:SS.mmm" (the pattern already checked the digits) as nanoseconds
// since midnight, or nothing for an hour above 23 or a minute or second above 59.
std::optional<std::int64_t> time_of_day_nanos(std::string_view t) {
  const int h = two_digits(t.substr(0, 2));
  const int m = two_digits(t.substr(3, 2));
  const int s = two_digits(t.substr(6, 2));
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  int ms = 0;
  std::from_chars(t.data() + 9, t.data() + 12, ms);
  return ((h * 3600LL + m * 60LL + s) * 1000LL + ms) * 1'000'000LL;
}

}  // namespace

std::vector<ParsedLogLine> parse_log_lines(const std::vector<std::string>& lines, std::size_t limit,
                                           const time::Clock& clock) {
  const time::Instant now = clock.now();
  const std::int64_t today = now.seconds - ((now.seconds % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  std::vector<ParsedLogLine> out;
  const std::size_t first = lines.size() > limit ? lines.size() - limit : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const auto match = log_line_regex().find(lines[i]);
    if (!match) continue;
    const auto nanos = time_of_day_nanos(match->str(1));
    if (!nanos) continue;
    time::Instant at{today + *nanos / 1'000'000'000, static_cast<std::int32_t>(*nanos % 1'000'000'000)};
    // A line from shortly before midnight, read just after it, is yesterday's.
    if (at > now) at.seconds -= kSecondsPerDay;
    out.push_back({std::string(match->str(2)), redact(match->str(4)), at, clock.utc_offset_seconds(at)});
  }
  return out;
}

std::vector<ParsedLogLine> parse_log_lines(const AppLogger& logger, std::size_t limit, const time::Clock& clock) {
  return parse_log_lines(logger.lines(), limit, clock);
}

std::string redacted_log_text(const AppLogger& logger) {
  const std::vector<std::string> lines = logger.lines();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += redact(lines[i]);
  }
  return out;
}

std::string export_file_name(std::string_view prefix, std::string_view suffix, const time::Clock& clock) {
  std::string name(prefix);
  name += history::export_file_stamp(clock.now());
  name += suffix;
  return name;
}

}  // namespace dikto::diagnostics::app_log
