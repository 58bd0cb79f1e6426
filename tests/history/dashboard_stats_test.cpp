/*
 * Tests the dashboard's statistics: parsing range names, computing the current and previous
 * calendar windows for a range, the UTC date helpers, the dictation-time estimate, and
 * get_dashboard_stats building every figure from daily_stats and history entries. The Dashboard
 * fixture writes rows through the sqlite3 program and skips when it is missing. Its stats()
 * records a failure and returns empty stats so the remaining checks still run. The heatmap counts
 * entries by the clock's local day, while the window helpers count UTC days.
 */
#include "history/dashboard_stats.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"

namespace dikto::history {
namespace {

namespace sc = stats_compute;
using testing::compact;
using testing::open_ok;
using testing::sqlite_cli;
using testing::TempConfigDir;

// Dereferences without checking, so it only suits valid literals.
sc::Date day(std::string_view text) { return *sc::parse_day(text); }

// Dereferences without checking, so it only suits valid literals.
time::Instant instant(std::string_view rfc3339) { return *time::parse_rfc3339(rfc3339); }

// target_app and duration_ms are pasted in as raw SQL, so callers pass a quoted string or NULL.
std::string history_row(const std::string& id, const std::string& created_at, const std::string& target_app,
                        const std::string& duration_ms, const std::string& content) {
  return "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, content, target_app, "
         "duration_ms) VALUES ('" + id + "', 'history', '" + created_at + "', 'u', 'synced', '" + content + "', " +
         target_app + ", " + duration_ms + ");";
}

// Only exact lower-case spellings, plus the alias "week", pick a range. Absent, empty or
// differently cased text falls back to 7 days.
TEST(StatsRanges, OnlyTheFiveSpellingsNameARange) {
  using R = sc::StatsRange;
  struct Case {
    std::optional<std::string_view> text;
    R range;
  };
  for (const Case& c : {Case{std::nullopt, R::Days7}, Case{"", R::Days7}, Case{"7D", R::Days7},
                        Case{"week", R::Days7}, Case{"7d", R::Days7}, Case{"30d", R::Days30}, Case{"90d", R::Days90},
                        Case{"month", R::Month}, Case{"prev_month", R::PrevMonth}, Case{"Month", R::Days7}}) {
    EXPECT_EQ(sc::parse_range(c.text), c.range) << c.text.value_or("(none)");
  }
}

// Day ranges end today and start N-1 days earlier, and the previous window is the N days just
// before. The 90-day range buckets its chart by 7 days. Month runs from the first of the month to
// today, and its previous window runs from the first of the prior month to the same day of the
// month, clamped to that month's last day (the 31st maps to the 29th in a leap year, to the 28th
// otherwise). PrevMonth covers the whole prior month and the month before it.
TEST(StatsRanges, WindowsFollowTheCalendar) {
  using R = sc::StatsRange;
  struct Case {
    R range;
    const char* today;
    const char* start;
    const char* end;
    const char* prev_start;
    const char* prev_end;
    std::uint32_t bucket;
  };
  const Case cases[] = {
      {R::Days7, "2026-03-10", "2026-03-04", "2026-03-10", "2026-02-25", "2026-03-03", 1},
      {R::Days30, "2026-03-10", "2026-02-09", "2026-03-10", "2026-01-10", "2026-02-08", 1},
      {R::Days90, "2026-03-10", "2025-12-11", "2026-03-10", "2025-09-12", "2025-12-10", 7},
      {R::Month, "2026-03-10", "2026-03-01", "2026-03-10", "2026-02-01", "2026-02-10", 1},
      {R::Month, "2026-03-01", "2026-03-01", "2026-03-01", "2026-02-01", "2026-02-01", 1},
      {R::Month, "2024-03-31", "2024-03-01", "2024-03-31", "2024-02-01", "2024-02-29", 1},
      {R::Month, "2025-03-31", "2025-03-01", "2025-03-31", "2025-02-01", "2025-02-28", 1},
      {R::PrevMonth, "2026-01-15", "2025-12-01", "2025-12-31", "2025-11-01", "2025-11-30", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sc::range_text(c.range)) + " on " + c.today);
    EXPECT_EQ(sc::range_windows(c.range, day(c.today)),
              (sc::StatsWindows{day(c.start), day(c.end), day(c.prev_start), day(c.prev_end), c.bucket}));
  }
}

// With a +1 hour offset the local date is already the next day, yet date_days_ago and
// window_start_date count from the UTC date. window_start_date(n) starts n-1 days back, so 0 and 1
// both give today and 30 gives 29 days back. A huge n clamps to the earliest day. Only local_today
// uses the offset.
TEST(StatsRanges, DateHelpersCountUtcDays) {
  time::FixedClock clock(instant("2026-03-01T23:30:00Z"), 3600);  // March 2 at home
  EXPECT_EQ(sc::date_days_ago(0, clock), "2026-03-01");
  EXPECT_EQ(sc::date_days_ago(1, clock), "2026-02-28");
  EXPECT_EQ(sc::window_start_date(0, clock), "2026-03-01");
  EXPECT_EQ(sc::window_start_date(1, clock), "2026-03-01");
  EXPECT_EQ(sc::window_start_date(30, clock), "2026-01-31");
  EXPECT_EQ(sc::window_start_date(4294967295u, clock), "0000-01-01");
  EXPECT_EQ(sc::format_day(sc::local_today(clock)), "2026-03-02");
}

// A day with a positive duration total uses it; otherwise words cost 400 ms each. For example, 300
// words give 120000, 1 word gives 400, and a zero duration with words falls back to the estimate.
TEST(StatsRanges, DictationTimePrefersDurationsOverTheWordEstimate) {
  const std::vector<DailyWords> days = {{"d1", 300}, {"d2", 300}, {"d3", 300}, {"d4", 0}, {"d5", 1}};
  const std::map<std::string, std::int64_t, std::less<>> durations = {{"d2", 45000}, {"d3", 0}, {"d4", 0}};
  // 120000 (words) + 45000 (durations) + 120000 (no positive duration) + 0 + 400
  EXPECT_EQ(sc::total_dictation_ms(days, durations), 285400);
  // The sum saturates at the largest int64 instead of overflowing.
  EXPECT_EQ(sc::total_dictation_ms({{"d", std::numeric_limits<std::int64_t>::max()}, {"e", 1}}, {}),
            std::numeric_limits<std::int64_t>::max());
}

class Dashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_sqlite_cli()) GTEST_SKIP() << "the sqlite3 program is not installed";
    conn = open_ok();
  }
  // The call with a clock lets each test fix today and the local offset.
  DashboardStats stats(sc::StatsRange range, const time::Clock& clock) {
    auto out = get_dashboard_stats(conn, range, clock);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out ? *out : DashboardStats{};
  }
  TempConfigDir dir;
  db::Connection conn;
};

// The week window is zero-filled; the previous window picks up the 75-word day. Blank and NULL
// target_app both count as "(unknown)", and an entry before the window is left out. Time this week
// is the duration of 45000 plus 1000 = 46000. The previous week has 75 words × 400 = 30000 plus a
// 5 ms duration on a day with no words, giving 30005. Session lengths list the positive durations
// in ascending order. Average words per dictation is 2+0+1 words over 3 entries = 1.0. Average
// latency is 900/3 = 300.0. The streak is 2 and the total is 300+150+75 = 525 words.
TEST_F(Dashboard, EveryFigureOfAWeek) {
  ASSERT_NO_FATAL_FAILURE(sqlite_cli(
      "INSERT INTO daily_stats VALUES ('2026-03-09', 2, 300, 600, 2, 250, 'u'), ('2026-03-10', 1, 150, 300, 1, 300, "
      "'u'), ('2026-03-02', 1, 75, 0, 0, NULL, 'u');" +
      history_row("h1", "2026-03-09T08:00:00+00:00", "'slack.exe'", "45000", "two   words") +
      history_row("h2", "2026-03-10T09:30:00+00:00", "'  '", "1000", "") +
      history_row("h3", "2026-03-10T10:00:00+00:00", "NULL", "NULL", "x") +
      history_row("h0", "2026-03-03T23:59:59+00:00", "'old.exe'", "5", "before the window")));
  time::FixedClock clock(instant("2026-03-10T12:00:00Z"));
  EXPECT_EQ(
      compact(stats(sc::StatsRange::Days7, clock)),
      R"({"range":"7d","window_start":"2026-03-04","window_end":"2026-03-10","prev_window_start":"2026-02-25",)"
      R"("prev_window_end":"2026-03-03","chart_bucket_days":1,)"
      R"("words_dictated_7d":[{"date":"2026-03-04","words":0},{"date":"2026-03-05","words":0},)"
      R"({"date":"2026-03-06","words":0},{"date":"2026-03-07","words":0},{"date":"2026-03-08","words":0},)"
      R"({"date":"2026-03-09","words":300},{"date":"2026-03-10","words":150}],)"
      R"("words_dictated_prev_7d":[{"date":"2026-02-25","words":0},{"date":"2026-02-26","words":0},)"
      R"({"date":"2026-02-27","words":0},{"date":"2026-02-28","words":0},{"date":"2026-03-01","words":0},)"
      R"({"date":"2026-03-02","words":75},{"date":"2026-03-03","words":0}],)"
      R"j("top_apps_7d":[{"app":"(unknown)","count":2},{"app":"slack.exe","count":1}],)j"
      R"("total_time_dictating_7d_ms":46000,"total_time_dictating_prev_7d_ms":30005,)"
      R"("dictation_flow_7d":[{"created_at":"2026-03-09T08:00:00+00:00","target_app":"slack.exe"},)"
      R"({"created_at":"2026-03-10T09:30:00+00:00","target_app":"  "},)"
      R"({"created_at":"2026-03-10T10:00:00+00:00","target_app":null}],)"
      R"("session_lengths_7d_ms":[1000,45000],"avg_words_per_dictation_7d":1.0,"avg_latency_7d_ms":300.0,)"
      R"("activity_heatmap_14d":[{"date":"2026-02-25","count":0},{"date":"2026-02-26","count":0},)"
      R"({"date":"2026-02-27","count":0},{"date":"2026-02-28","count":0},{"date":"2026-03-01","count":0},)"
      R"({"date":"2026-03-02","count":0},{"date":"2026-03-03","count":1},{"date":"2026-03-04","count":0},)"
      R"({"date":"2026-03-05","count":0},{"date":"2026-03-06","count":0},{"date":"2026-03-07","count":0},)"
      R"({"date":"2026-03-08","count":0},{"date":"2026-03-09","count":1},{"date":"2026-03-10","count":2}],)"
      R"("streak_days":2,"total_words":525})");
}

// With no data, the 90-day range still gives 90 zero daily entries even though its chart bucket is
// 7, empty lists, null averages and 14 zero heatmap days.
TEST_F(Dashboard, NothingRecordedYet) {
  time::FixedClock clock(instant("2026-03-10T12:00:00Z"));
  const DashboardStats s = stats(sc::StatsRange::Days90, clock);
  EXPECT_EQ(s.range, "90d");
  EXPECT_EQ(s.chart_bucket_days, 7u);
  ASSERT_EQ(s.words_dictated_7d.size(), 90u);
  for (const auto& d : s.words_dictated_7d) EXPECT_EQ(d.words, 0);
  EXPECT_TRUE(s.top_apps_7d.empty());
  EXPECT_TRUE(s.dictation_flow_7d.empty());
  EXPECT_TRUE(s.session_lengths_7d_ms.empty());
  EXPECT_EQ(s.avg_words_per_dictation_7d, std::nullopt);
  EXPECT_EQ(s.avg_latency_7d_ms, std::nullopt);
  ASSERT_EQ(s.activity_heatmap_14d.size(), 14u);
  for (const auto& d : s.activity_heatmap_14d) EXPECT_EQ(d.count, 0);
}

// At -5 hours, an entry at 04:30 UTC falls at 23:30 local on the previous day, which is today's
// cell. At +10 hours, 19:00 UTC is 05:00 local on the next day, the first of the 14 cells.
// 13:59:59 UTC is one second before that local day, so it falls outside and the total stays 1.
TEST_F(Dashboard, TheHeatmapCountsLocalDays) {
  ASSERT_NO_FATAL_FAILURE(sqlite_cli(
      // 23:30 at -05:00 on March 10, already March 11 in UTC.
      history_row("west", "2026-03-11T04:30:00+00:00", "NULL", "NULL", "") +
      // 05:00 at +10:00 on February 25, the first day, still February 24 in UTC;
      history_row("east", "2026-02-24T19:00:00+00:00", "NULL", "NULL", "") +
      // and one second before that day began there.
      history_row("before", "2026-02-24T13:59:59+00:00", "NULL", "NULL", "")));

  time::FixedClock west(instant("2026-03-11T04:45:00Z"), -5 * 3600);
  auto heatmap = stats(sc::StatsRange::Days7, west).activity_heatmap_14d;
  ASSERT_EQ(heatmap.size(), 14u);
  EXPECT_EQ(heatmap.back(), (ActivityDay{"2026-03-10", 1}));

  time::FixedClock east(instant("2026-03-10T02:00:00Z"), 10 * 3600);
  heatmap = stats(sc::StatsRange::Days7, east).activity_heatmap_14d;
  ASSERT_EQ(heatmap.size(), 14u);
  EXPECT_EQ(heatmap.front(), (ActivityDay{"2026-02-25", 1}));
  std::int64_t total = 0;
  for (const auto& d : heatmap) total += d.count;
  EXPECT_EQ(total, 1);
}

// A failing statement ends the whole call with SQLite's message and no partial stats; this call
// uses the default clock.
TEST_F(Dashboard, AFailingStatementEndsTheOperation) {
  ASSERT_NO_FATAL_FAILURE(sqlite_cli("DROP TABLE entries;"));
  auto out = get_dashboard_stats(conn, sc::StatsRange::Days7);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "no such table: entries");
}

}  // namespace
}  // namespace dikto::history
