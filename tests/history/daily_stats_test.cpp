#include "history/daily_stats.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::exec;
using testing::open_ok;
using testing::scalar;
using testing::TempConfigDir;

time::Instant at(std::string_view rfc3339) { return *time::parse_rfc3339(rfc3339); }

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
  EXPECT_EQ(get_daily_stats(conn, "2026-03-02", clock).value()->latency_avg_ms, 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM daily_stats"), "2");
}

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
  EXPECT_EQ(mistyped.error(), "column 1 (transcriptions_count): expected integer, found text");
}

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

}  // namespace
}  // namespace dikto::history
