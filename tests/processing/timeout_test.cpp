/*
 * Checks transcription_timeout, which turns the statistics row for the fixed clock's day in
 * daily_stats into a timeout in seconds, and raise_timeout_floor_for_audio, which lifts a timeout
 * to suit the recording's length. Each parameterised Case builds a fresh config folder and may
 * write one statistics row through the sqlite3 command line. It then adjusts the timeout settings
 * and compares both the returned seconds and the ordered "dikto_voice" log lines. A Case with
 * no_database gets the mode's default, 45 s for cloud and 75 s for local. The table test pins the
 * audio formula with worked rows.
 */
#include "processing/timeout.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "history/database.hpp"
#include "history/test_db.hpp"
#include "support/log_capture.hpp"
#include "support/audio_tools.hpp"

namespace dikto::processing {
namespace {

using config::STTMode;
using L = log::Level;

constexpr std::string_view kToday = "2026-03-01";
constexpr std::string_view kYesterday = "2026-02-28";

// One daily_stats row; the logged average is latency_sum divided by latency_count, so {3, 6000, 3}
// averages 2000 ms.
struct DayRow {
  std::string_view date;
  int transcriptions;
  long long latency_sum;
  int latency_count;
};

// One parameter: the settings mode, an optional row and recording length, the seconds expected
// back, and the exact log lines expected.
struct Case {
  std::string name;
  STTMode mode = STTMode::Cloud;
  std::optional<DayRow> row;
  std::optional<std::uint32_t> recording_ms;
  std::uint64_t expected = 0;
  std::vector<std::pair<L, std::string>> lines;  // what "dikto_voice" logged, in order
  // A plain function pointer, so only captureless lambdas fit; it edits the timeout settings
  // before the call.
  void (*adjust)(config::TranscriptionTimeoutConfig&) = nullptr;
  bool no_database = false;
};

// gtest prints a failing parameter with this, so a failure names the Case instead of dumping its
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Writes the row with the sqlite3 command line into a data.db laid out by the program.
void write_row(const std::filesystem::path& dir, const DayRow& row) {
  // open_db runs first so that data.db exists with the program's own tables before the raw INSERT;
  // words_count, latency_last_ms and updated_at are fixed filler that no case varies.
  ASSERT_TRUE(history::open_db(dir).has_value());
  const std::string sql =
      "INSERT INTO daily_stats (date, transcriptions_count, words_count, latency_sum_ms, latency_count, "
      "latency_last_ms, updated_at) VALUES ('" + std::string(row.date) + "', " + std::to_string(row.transcriptions) +
      ", 40, " + std::to_string(row.latency_sum) + ", " + std::to_string(row.latency_count) +
      ", 900, '2026-03-01T08:00:00+00:00')";
  // A failing sqlite3 stops the test here; otherwise no row would be written and the case would
  // silently take the no-statistics default.
  ASSERT_EQ(test_audio::run({"sqlite3", (dir / "data.db").string(), sql}), 0)
      << "the sqlite3 command line failed (scripts/setup installs it)";
}

class TranscriptionTimeout : public ::testing::TestWithParam<Case> {};

TEST_P(TranscriptionTimeout, FromTodaysStatistics) {
  const Case& c = GetParam();
  history::testing::TempConfigDir home;
  std::filesystem::path dir = home.path();
  // A regular file cannot hold a folder, so a path beneath it makes opening the database fail,
  // which is how the no-database cases reach their "no DB" default.
  if (c.no_database) {
    std::ofstream(home.path() / "plain-file") << "x";
    dir = home.path() / "plain-file" / "config";
  }
  if (c.row) write_row(dir, *c.row);

  config::STTConfig settings;
  settings.mode = c.mode;
  if (c.adjust) c.adjust(settings.transcription_timeout);
  // Pins "today" to midday UTC on the day of kToday, so a row dated kYesterday counts as no
  // statistics.
  time::FixedClock clock(*time::parse_rfc3339("2026-03-01T12:00:00Z"));

  // Capture starts after write_row, so only lines produced by transcription_timeout are compared,
  // and of those only the "dikto_voice" target's.
  dikto::testing::LogCapture logs;
  EXPECT_EQ(transcription_timeout(dir, settings, c.recording_ms, clock), c.expected);
  std::vector<std::pair<L, std::string>> lines;
  for (const auto& r : logs.lines()) {
    if (r.target == "dikto_voice") lines.emplace_back(r.level, r.message);
  }
  EXPECT_EQ(lines, c.lines);
}

// Builds the expected summary line: avg_line("2000", "14", "12, 120") gives "Transcription
// timeout: avg 2000ms -> 14s (clamped to [12, 120])". The bounds are written as configured,
// minimum first, even when the minimum exceeds the maximum.
std::string avg_line(std::string_view avg, std::string_view result, std::string_view bounds) {
  return "Transcription timeout: avg " + std::string(avg) + "ms -> " + std::string(result) + "s (clamped to [" +
         std::string(bounds) + "])";
}

// 6000 / 3 = 2000 ms and 10200 / 3 = 3400 ms on average, each from three samples, which the cases
// show to be enough; two samples fall back to the default.
const DayRow kThreeAt2000{kToday, 3, 6000, 3};
const DayRow kThreeAt3400{kToday, 3, 10200, 3};

// The cases show the rules. Two samples, or none with latency, give the default. The estimate is
// clamped to the minimum and then to the maximum, so a negative multiplier lands on 12 s, a
// minimum above the maximum yields the maximum, and a maximum of 0 yields 0. The default is cut to
// the maximum without a log line (75 s local becomes 30 s). The audio floor is applied before the
// summary line is logged.
INSTANTIATE_TEST_SUITE_P(
    Policy, TranscriptionTimeout,
    ::testing::Values(
        Case{"three today averaging 2000 ms", STTMode::Cloud, kThreeAt2000, {}, 14,
             {{L::Info, avg_line("2000", "14", "12, 120")}}},
        Case{"two today, cloud", STTMode::Cloud, DayRow{kToday, 2, 4000, 2}, {}, 45,
             {{L::Debug, "Timeout: only 2 samples today, using default 45s"}}},
        Case{"two today, local", STTMode::Local, DayRow{kToday, 2, 4000, 2}, {}, 75,
             {{L::Debug, "Timeout: only 2 samples today, using default 75s"}}},
        Case{"transcriptions without latency", STTMode::Cloud, DayRow{kToday, 5, 0, 0}, {}, 45, {}},
        Case{"average beyond the maximum", STTMode::Cloud, DayRow{kToday, 3, 3'000'000'000'000LL, 3}, {}, 120,
             {{L::Info, avg_line("1000000000000", "120", "12, 120")}}},
        Case{"average of 0 ms", STTMode::Cloud, DayRow{kToday, 3, 0, 3}, {}, 12,
             {{L::Info, avg_line("0", "12", "12, 120")}}},
        Case{"maximum 30, local, no statistics", STTMode::Local, {}, {}, 30,
             {{L::Debug, "Timeout: no stats for today, using default 75s"}},
             [](auto& t) { t.timeout_max_seconds = 30; }},
        Case{"yesterday's row only", STTMode::Cloud, DayRow{kYesterday, 3, 6000, 3}, {}, 45,
             {{L::Debug, "Timeout: no stats for today, using default 45s"}}},
        Case{"3.5 s recording under an estimate of 16 s", STTMode::Cloud, kThreeAt3400, 3500, 16,
             {{L::Info, avg_line("3400", "16", "12, 120")}}},
        Case{"40 s recording raises an estimate of 16 s", STTMode::Cloud, kThreeAt3400, 40000, 22,
             {{L::Info, "Transcription timeout: 40000ms audio raises floor from 16s to 22s (cloud=true)"},
              {L::Info, avg_line("3400", "22", "12, 120")}}},
        Case{"local 10 s recording without statistics", STTMode::Local, {}, 10000, 75,
             {{L::Debug, "Timeout: no stats for today, using default 75s"}}},
        Case{"negative multiplier", STTMode::Cloud, kThreeAt2000, {}, 12,
             {{L::Info, avg_line("2000", "12", "12, 120")}},
             [](auto& t) { t.timeout_multiplier = -10; }},
        Case{"cloud minimum above the maximum", STTMode::Cloud, kThreeAt2000, {}, 120,
             {{L::Info, avg_line("2000", "120", "200, 120")}},
             [](auto& t) { t.timeout_min_seconds_cloud = 200; }},
        Case{"local minimum above the maximum", STTMode::Local, kThreeAt2000, {}, 60,
             {{L::Info, avg_line("2000", "60", "500, 60")}},
             [](auto& t) {
               t.timeout_min_seconds_local = 500;
               t.timeout_max_seconds = 60;
             }},
        Case{"maximum 0", STTMode::Cloud, kThreeAt2000, {}, 0,
             {{L::Info, avg_line("2000", "0", "12, 0")}},
             [](auto& t) { t.timeout_max_seconds = 0; }},
        Case{"no database", STTMode::Cloud, {}, {}, 45,
             {{L::Debug, "Timeout: no DB, using default 45s"}}, nullptr, true},
        Case{"no database, local 60 s recording", STTMode::Local, {}, 60000, 120,
             {{L::Debug, "Timeout: no DB, using default 75s"},
              {L::Info, "Transcription timeout: 60000ms audio raises floor from 75s to 120s (cloud=false)"}},
             nullptr, true}),
    [](const auto& info) {
      std::string name;
      // gtest accepts only letters, digits and underscores in parameter names, so "two today,
      // cloud" becomes "two_today__cloud"; names must also stay unique after this mapping.
      for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(RaiseTimeoutFloorForAudio, Table) {
  // With no limit, the last row shows the raise does not overflow: 4294967295 ms rounds up to
  // 4294968 s, and the local floor 4 × 4294968 + 25 is returned unchanged.
  constexpr auto kNoLimit = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    std::uint64_t timeout;
    std::optional<std::uint32_t> recording_ms;
    bool cloud;
    std::uint64_t max;
    std::uint64_t expected;
  };
  // Read from the rows: cloud counts at most 20 s of audio, rounds milliseconds up to whole
  // seconds and gives seconds / 2 + 12 in integer arithmetic. Local gives 4 × seconds + 25 with no
  // cap, so 1000 ms → 29 and 1001 ms → 33. The larger of the floor and the timeout is then cut to
  // max, even with no recording, and 0 ms raises nothing.
  const Row rows[] = {
      {16, 3500, true, 120, 16},   // floor 4 / 2 + 12 = 14
      {10, 3500, true, 120, 14},
      {16, 40000, true, 120, 22},  // 20 s counted at most
      {0, 1, true, 120, 12},       // 1 ms counts as 1 s
      {0, 1000, false, 120, 29},
      {0, 1001, false, 120, 33},   // 2 s
      {75, 10000, false, 120, 75},
      {0, 60000, false, 120, 120},
      {200, std::nullopt, true, 120, 120},
      {5, 0, false, 120, 5},
      {50, 30000, true, 10, 10},
      {0, std::numeric_limits<std::uint32_t>::max(), false, kNoLimit, 4 * 4294968ULL + 25},
  };
  // The message names the row's inputs so a failing entry can be found in the table.
  for (const Row& r : rows) {
    EXPECT_EQ(raise_timeout_floor_for_audio(r.timeout, r.recording_ms, r.cloud, r.max), r.expected)
        << r.timeout << "s, " << (r.recording_ms ? std::to_string(*r.recording_ms) : "no") << " ms, cloud "
        << r.cloud << ", max " << r.max;
  }
}

}  // namespace
}  // namespace dikto::processing
