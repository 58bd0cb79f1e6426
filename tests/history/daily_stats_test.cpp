/*
 * Tests the daily_stats functions. record_daily_stats adds one dictation to a day's row,
 * get_daily_stats reads a given day or the local date, and the aggregate, word-series and
 * statistics-push reads run over stored rows. StatsOnCliRows writes its rows through the sqlite3
 * program, so the reads are checked against rows another process wrote; those tests skip when the
 * program is missing. Latency is kept as a sum and a count, and the average is derived on read.
 */
#include "history/daily_stats.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::compact;
using testing::exec;
using testing::open_ok;
using testing::scalar;
using testing::sqlite_cli;
using testing::TempConfigDir;
namespace sc = stats_compute;

// Dereferences without checking, so it only suits valid literals.
time::Instant at(std::string_view rfc3339) { return *time::parse_rfc3339(rfc3339); }

// Two dictations of 12 and 5 words with latencies 800 and 301 leave 17 words, a sum of 1101 over a
// count of 2, an average of 550 (integer division rounds down), a last latency of 301, and
// updated_at from the clock with milliseconds.
TEST(DailyStats, FirstDictationOfADayCreatesTheRowAndLaterOnesAddToIt) {
  TempConfigDir dir;
  auto conn = open_ok();
  time::FixedClock clock(at("2026-03-01T10:00:00Z"));

  ASSERT_TRUE(record_daily_stats(conn, "2026-03-01", 12, 800, clock).has_value());
  EXPECT_EQ(get_daily_stats(conn, "2026-03-01", clock).value(),
            (DailyStats{"2026-03-01", 1, 12, 800, 800, "2026-03-01T10:00:00+00:00"}));

  clock.advance_millis(1500);
  ASSERT_TRUE(record_daily_stats(conn, "2026-03-01", 5, 301, clock).has_value());
  EXPECT_EQ(get_daily_stats(conn, "2026-03-01", clock).value(),
            (DailyStats{"2026-03-01", 2, 17, 550, 301, "2026-03-01T10:00:01.500+00:00"}));
  EXPECT_EQ(scalar(conn, "SELECT latency_sum_ms || '/' || latency_count FROM daily_stats"), "1101/2");

  // A latency of 0 is counted too; another day is a row of its own.
  ASSERT_TRUE(record_daily_stats(conn, "2026-03-02", 0, 0, clock).has_value());
  // A latency of 0 raises the count to 1 with a sum of 0, so the average is 0 rather than absent.
  EXPECT_EQ(get_daily_stats(conn, "2026-03-02", clock).value()->latency_avg_ms, 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM daily_stats"), "2");
}

// Averages are sum divided by count: 1001/2 gives 500, and a count of 0 gives no average. A text
// value in an integer column makes the read fail instead of being converted.
TEST(DailyStats, ReadsOfStoredRows) {
  TempConfigDir dir;
  auto conn = open_ok();
  exec(conn,
       "INSERT INTO daily_stats VALUES ('2026-03-01', 2, 9, 1001, 2, NULL, 'u1'), "
       "('2026-03-02', 4, 0, 0, 0, 7, 'u2'), ('2026-03-03', 'many', 0, 0, 0, NULL, 'u3')");
  time::FixedClock clock(at("2026-03-01T23:30:00Z"), 3600);  // already March 2 at home

  EXPECT_EQ(get_daily_stats(conn, "2026-03-01", clock).value(),
            (DailyStats{"2026-03-01", 2, 9, 500, std::nullopt, "u1"}));
  // No latency counted: no average.
  EXPECT_EQ(get_daily_stats(conn, "2026-03-02", clock).value(),
            (DailyStats{"2026-03-02", 4, 0, std::nullopt, 7, "u2"}));
  // Without a day: the local date.
  EXPECT_EQ(get_daily_stats(conn, std::nullopt, clock).value()->date, "2026-03-02");
  EXPECT_EQ(get_daily_stats(conn, "2026-02-28", clock).value(), std::nullopt);

  auto mistyped = get_daily_stats(conn, "2026-03-03", clock);
  ASSERT_FALSE(mistyped.has_value());
  // The error gives the zero-based column index, the column name, and the expected and found
  // storage types.
  EXPECT_EQ(mistyped.error(), "column 1 (transcriptions_count): expected integer, found text");
}

// Both the read and the write, called without a clock, pass SQLite's own message through.
TEST(DailyStats, StatementErrorsCarrySqlitesMessage) {
  TempConfigDir dir;
  auto conn = open_ok();
  exec(conn, "DROP TABLE daily_stats");
  auto read = get_daily_stats(conn, "2026-03-01");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "no such table: daily_stats");
  auto write = record_daily_stats(conn, "2026-03-01", 1, 1);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error(), "no such table: daily_stats");
}

// Builds an INSERT with values in table column order: date, sessions, words, latency sum, latency
// count, a last latency of 90, and updated_at. The day is pasted into the SQL unescaped, so
// callers only pass test literals.
std::string daily_row(const std::string& day, int words, int sessions = 1, int latency_sum = 100,
                      int latency_count = 1) {
  return "INSERT INTO daily_stats VALUES ('" + day + "', " + std::to_string(sessions) + ", " + std::to_string(words) +
         ", " + std::to_string(latency_sum) + ", " + std::to_string(latency_count) + ", 90, 'u');";
}

// Rows written by the sqlite3 program.
class StatsOnCliRows : public ::testing::Test {
 protected:
  // Skips before opening, so a skipped test never touches the database. dir is a member and is
  // already built when SetUp runs, so open_ok opens inside it.
  void SetUp() override {
    if (!testing::have_sqlite_cli()) GTEST_SKIP() << "the sqlite3 program is not installed";
    conn = open_ok();
  }
  TempConfigDir dir;
  db::Connection conn;
};

// The streak counts consecutive days with a row, ending at the clock's date. With no row for
// today, or with a row dated after today, the streak is 0. A gap stops the count, and counting
// crosses the year boundary.
TEST_F(StatsOnCliRows, StreakCountsBackFromTodayAcrossTheYearEnd) {
  time::FixedClock clock(at("2026-01-01T23:00:00Z"), -3600 * 5);  // the local date plays no part
  struct Case {
    const char* name;
    std::vector<std::string> days;
    std::int64_t streak;
  };
  const std::vector<Case> cases = {
      {"today and the two days before", {"2026-01-01", "2025-12-31", "2025-12-30"}, 3},
      {"none today", {"2025-12-31", "2025-12-30"}, 0},
      {"a gap", {"2026-01-01", "2025-12-30"}, 1},
      {"a row after today", {"2026-01-02", "2026-01-01", "2025-12-31"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first empties the table, so rows from earlier cases do not carry over.
    std::string sql = "DELETE FROM daily_stats;";
    for (const auto& d : c.days) sql += daily_row(d, 10);
    ASSERT_NO_FATAL_FAILURE(sqlite_cli(sql));
    EXPECT_EQ(get_aggregate_stats(conn, clock).value().streak_days, c.streak);
  }
}

// With no rows, totals are zero and both latencies are null. With rows, total_words is 2000+400 =
// 2400, last_latency is today's latency_last_ms of 90, and today's average is 1001/2 = 500. The
// streak is 1 because the earlier row is not on a consecutive day.
TEST_F(StatsOnCliRows, AggregateTotals) {
  time::FixedClock clock(at("2026-03-01T12:00:00Z"));
  EXPECT_EQ(compact(get_aggregate_stats(conn, clock).value()),
            R"({"streak_days":0,"total_words":0,"time_saved_hours":0.0,"last_latency_ms":null,)"
            R"("today_avg_latency_ms":null})");
  ASSERT_NO_FATAL_FAILURE(sqlite_cli(daily_row("2026-02-27", 2000) + daily_row("2026-03-01", 400, 2, 1001, 2)));
  EXPECT_EQ(get_aggregate_stats(conn, clock).value(), (AggregateStats{1, 2400, 1.0, 90, 500}));
  // With no latency counted and no last latency, both figures become null while the word totals
  // stay the same.
  ASSERT_NO_FATAL_FAILURE(sqlite_cli("UPDATE daily_stats SET latency_count = 0, latency_last_ms = NULL"));
  EXPECT_EQ(get_aggregate_stats(conn, clock).value(), (AggregateStats{1, 2400, 1.0, std::nullopt, std::nullopt}));
}

// The series has one entry per day from start to end inclusive, and days without a row read 0. The
// row after the window is left out.
TEST_F(StatsOnCliRows, WordSeriesHasEveryDayOfTheWindow) {
  ASSERT_NO_FATAL_FAILURE(sqlite_cli(daily_row("2026-02-27", 5) + daily_row("2026-03-02", 7) +
                                     daily_row("2026-03-09", 99)));
  auto week = get_daily_words_between(conn, *sc::parse_day("2026-02-25"), *sc::parse_day("2026-03-03"));
  ASSERT_TRUE(week.has_value()) << week.error();
  EXPECT_EQ(*week, (std::vector<DailyWords>{{"2026-02-25", 0},
                                            {"2026-02-26", 0},
                                            {"2026-02-27", 5},
                                            {"2026-02-28", 0},
                                            {"2026-03-01", 0},
                                            {"2026-03-02", 7},
                                            {"2026-03-03", 0}}));
  // When the start is after the end, the series still holds the start day with 0 words.
  EXPECT_EQ(get_daily_words_between(conn, *sc::parse_day("2026-03-09"), *sc::parse_day("2026-03-01")).value(),
            (std::vector<DailyWords>{{"2026-03-09", 0}}));  // the query window is empty
  const auto beyond = sc::kLastDay + std::chrono::days(2);
  // Stepping past the last representable day fails with an error instead of wrapping.
  EXPECT_EQ(get_daily_words_between(conn, sc::kLastDay, beyond).error(), "date overflow");
}

// Reads for the statistics push. Daily rows come from the given day on, with duration_ms 0, no top
// apps, and the average latency derived (900/3 = 300, or null when the count is 0). Durations sum
// the history entries' duration_ms per created_at day: 1500 + NULL + 700 gives 2200, and a day
// with only NULL gives 0. Notes and earlier days are excluded. App counts group history entries by
// target_app, with blank or NULL counted under "(unknown)".
TEST_F(StatsOnCliRows, ReadsForTheStatisticsPush) {
  ASSERT_NO_FATAL_FAILURE(sqlite_cli(
      daily_row("2026-02-28", 1) + daily_row("2026-03-01", 12, 3, 900, 3) + daily_row("2026-03-02", 4, 1, 0, 0) +
      "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, content, target_app, duration_ms) "
      "VALUES ('h1', 'history', '2026-03-01T08:00:00+00:00', 'u', 'synced', 'x', 'slack.exe', 1500),"
      "('h2', 'history', '2026-03-01T09:00:00+00:00', 'u', 'synced', 'x', 'slack.exe', NULL),"
      "('h3', 'history', '2026-03-01T10:00:00+00:00', 'u', 'synced', 'x', '  ', 700),"
      "('h4', 'history', '2026-03-02T10:00:00+00:00', 'u', 'synced', 'x', NULL, NULL),"
      "('h0', 'history', '2026-02-28T10:00:00+00:00', 'u', 'synced', 'x', 'old.exe', 5),"
      "('n1', 'note', '2026-03-01T10:00:00+00:00', 'u', 'synced', 'x', 'slack.exe', 9000);"));

  auto rows = get_daily_rows_since(conn, "2026-03-01");
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(*rows, (std::vector<StatsItem>{{"2026-03-01", 12, 3, 0, 300, {}}, {"2026-03-02", 4, 1, 0, std::nullopt, {}}}));
  EXPECT_EQ(compact(rows->back()),
            R"({"date":"2026-03-02","words":4,"sessions":1,"duration_ms":0,"latency_avg_ms":null,"top_apps":[]})");

  auto durations = get_daily_durations_since(conn, "2026-03-01");
  ASSERT_TRUE(durations.has_value()) << durations.error();
  // Sorted first because the order of the durations is not part of what is checked.
  std::sort(durations->begin(), durations->end());
  EXPECT_EQ(*durations, (std::vector<std::pair<std::string, std::int64_t>>{{"2026-03-01", 2200}, {"2026-03-02", 0}}));

  auto apps = get_daily_app_counts_since(conn, "2026-03-01");
  ASSERT_TRUE(apps.has_value()) << apps.error();
  EXPECT_EQ(*apps, (std::vector<DayAppCount>{
                       {"2026-03-01", "slack.exe", 2}, {"2026-03-01", "(unknown)", 1}, {"2026-03-02", "(unknown)", 1}}));
}

}  // namespace
}  // namespace dikto::history
