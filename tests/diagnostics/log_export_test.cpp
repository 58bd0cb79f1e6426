/*
 * Tests reading the app log back and exporting it. parse_log_lines turns "HH:MM:SS.mmm LEVEL
 * [target] message" lines from the last N raw lines into records dated in UTC from a FixedClock,
 * each keeping the local offset. redacted_log_text redacts again with the current secret list, and
 * export_file_name stamps the UTC time into a name.
 */
#include "diagnostics/log_export.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "diagnostics/app_log.hpp"

namespace dikto::diagnostics::app_log {
namespace {

// 2026-03-01T10:00:00Z.
constexpr time::Instant kMarchFirst{1772359200, 0};

TEST(ParseLogLines, KeepsTheLinesThatParseInTheLastWindow) {
  // The clock reads 10:00 UTC with a local offset of +2 hours.
  const time::FixedClock clock(kMarchFirst, 2 * 3600, "Europe/Athens");
  const std::vector<std::string> lines = {
      "09:00:00.000 INFO [a] too old",
      "09:30:00.250 WARN [dikto_voice::x] mail ana@example.com",
      "09:31:00.000 INFO [a] two\nlines",
      "24:00:00.000 INFO [a] bad hour",
      "09:60:00.000 INFO [a] bad minute",
      "not a log line",
      "09:32:00.007 DEBUG [] empty target",
  };
  // Window 6 drops the first raw line; of the remaining six, only the WARN and DEBUG lines parse,
  // since a message holding a line feed, hour 24, minute 60 and free text are rejected, and the
  // email in the WARN line is redacted.
  const auto parsed = parse_log_lines(lines, 6, clock);
  ASSERT_EQ(parsed.size(), 2u) << "the window counts raw lines; unparsable ones are not replaced";
  // The logger writes UTC: the time is today's in UTC, shown with the local offset.
  EXPECT_EQ(parsed[0], (ParsedLogLine{"WARN", "mail [email redacted]", {1772357400, 250'000'000}, 7200}));
  // Today's UTC midnight is 1772359200 - 36000 = 1772323200, so 09:32:00.007 is 1772323200 + 34320
  // seconds and 7 ms; an empty target leaves only the message.
  EXPECT_EQ(parsed[1], (ParsedLogLine{"DEBUG", "empty target", {1772357520, 7'000'000}, 7200}));

  EXPECT_TRUE(parse_log_lines(lines, 0, clock).empty());
  // A window larger than the input covers all lines, so the "too old" line parses as well: three
  // in all.
  EXPECT_EQ(parse_log_lines(lines, 100, clock).size(), 3u);
}

TEST(ParseLogLines, ALineFromBeforeMidnightIsYesterdays) {
  // The clock is 00:00:05 UTC.
  const time::FixedClock clock({1772323205, 0}, 0, "UTC");  // 2026-03-01T00:00:05Z
  // 23:59:59 lies after the current time of day, so it is dated yesterday, one second before
  // midnight 1772323200; 00:00:01 lies before it and is dated today.
  const auto parsed = parse_log_lines({"23:59:59.000 INFO [a] late", "00:00:01.000 INFO [a] early"}, 10, clock);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].at.seconds, 1772323199);
  EXPECT_EQ(parsed[1].at.seconds, 1772323201);
}

TEST(LogExport, SavedTextIsRedactedAgainWithSecretsLearntLater) {
  LoggerOptions o;
  o.console = [](std::string_view) {};
  AppLogger logger(std::move(o));
  logger.start({true, LogLevel::Debug, 100, false});
  // With no secrets known at write time, the stored line keeps the key in clear.
  log::set_secrets({});
  logger.write({log::Level::Info, "dikto_voice::t", "key sk-live-123456 used"});
  logger.write({log::Level::Info, "dikto_voice::t", "second"});
  // The secret becomes known only after the write, so the export itself has to redact.
  log::set_secrets({"sk-live-123456"});
  const std::string text = redacted_log_text(logger);
  log::set_secrets({});
  EXPECT_EQ(text.find("sk-live-123456"), std::string::npos) << text;
  EXPECT_NE(text.find("key [secret redacted] used\n"), std::string::npos) << text;
  // Lines are joined with line feeds, with none after "second".
  EXPECT_EQ(text.back(), 'd') << "no line feed after the last line";
}

TEST(LogExport, SuggestedNamesUseUtc) {
  // 23:30 local time at UTC+2 is 21:30 UTC.
  const time::FixedClock clock({1772400600, 0}, 2 * 3600, "Etc/GMT-2");  // 2026-03-01T21:30:00Z
  // 1772400600 is 21:30 UTC, and the name uses that rather than local 23:30.
  EXPECT_EQ(export_file_name("dikto-log-", ".log", clock), "dikto-log-20260301-213000.log");
  EXPECT_EQ(export_file_name("dikto-logs-", ".csv", clock), "dikto-logs-20260301-213000.csv");
}

}  // namespace
}  // namespace dikto::diagnostics::app_log
