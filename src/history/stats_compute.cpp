/*
 * Computes calendar days as sys_days held within kFirstDay..kLastDay, the current and previous
 * windows of each dashboard range, and an estimate of dictation time. day_of turns Unix seconds
 * into a day by floor division. utc_today and local_today feed day_of the clock's time, the local
 * one shifted by the UTC offset. range_windows hands the rolling ranges to rolling_windows and
 * builds the month ranges from first_of_month and days_before. Because every step back goes
 * through days_before, no window bound falls before kFirstDay.
 */
#include "history/stats_compute.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "history/daily_stats.hpp"

namespace dikto::history::stats_compute {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The span from which a chart groups its days by week: 31 days.
constexpr std::chrono::days kWeeklyChartSpan{31};

// Floors rather than truncates: -1 second gives 0 days with remainder -1, so days becomes -1,
// which is 1969-12-31 and not 1970-01-01. The clamp keeps far-off instants inside the
// ten-character calendar.
Date day_of(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  if (seconds % kSecondsPerDay < 0) --days;
  return std::clamp(Date(std::chrono::days(days)), kFirstDay, kLastDay);
}

// The difference is counted from start to end. A 30-day rolling window differs by 29 days, so it
// charts daily. A 90-day window differs by 89 days, so it charts weekly. A month range differs by
// at most 30 days, so it is always daily.
std::uint32_t bucket_days(Date start, Date end) { return end - start >= kWeeklyChartSpan ? 7 : 1; }

}  // namespace

// The year is formatted as an int padded to four digits, so year 0 prints as "0000". The clamped
// calendar keeps every day at ten characters.
std::string format_day(Date day) {
  const std::chrono::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// Any day outside kFirstDay..kLastDay is rejected, so every accepted day formats back to ten
// characters.
std::optional<Date> parse_day(std::string_view text) {
  auto midnight = time::parse_date(text);
  if (!midnight) return std::nullopt;
  const Date day = Date(std::chrono::days(midnight->seconds / kSecondsPerDay));
  if (day < kFirstDay || day > kLastDay) return std::nullopt;
  return day;
}

// n is compared with the distance to kFirstDay before subtracting. For example, 0000-01-05 with n
// = 10 has a distance of 4 and yields kFirstDay.
Date days_before(Date day, std::int64_t n) {
  if (n >= (day - kFirstDay).count()) return kFirstDay;
  return day - std::chrono::days(n);
}

// At kLastDay this returns nothing, so a loop that walks forward day by day stops there.
std::optional<Date> next_day(Date day) {
  if (day >= kLastDay) return std::nullopt;
  return day + std::chrono::days(1);
}

Date first_of_month(Date day) {
  const std::chrono::year_month_day ymd(day);
  return ymd.year() / ymd.month() / 1;
}

Date utc_today(const time::Clock& clock) { return day_of(clock.now().seconds); }

// The offset is added before flooring. 23:30 UTC with an offset of +3600 lands on the next local
// day.
Date local_today(const time::Clock& clock) {
  const time::Instant now = clock.now();
  return day_of(now.seconds + clock.utc_offset_seconds(now));
}

// A negative n counts as 0, which is today.
std::string date_days_ago(std::int64_t n, const time::Clock& clock) {
  return format_day(days_before(utc_today(clock), std::max<std::int64_t>(0, n)));
}

// n = 7 gives 6 days ago, which makes today the seventh day. n = 0 maps to today, the same as n =
// 1.
std::string window_start_date(std::uint32_t n, const time::Clock& clock) {
  return date_days_ago(n == 0 ? 0 : static_cast<std::int64_t>(n) - 1, clock);
}

std::string_view range_text(StatsRange range) {
  switch (range) {
    case StatsRange::Days7:
      return "7d";
    case StatsRange::Days30:
      return "30d";
    case StatsRange::Days90:
      return "90d";
    case StatsRange::Month:
      return "month";
    case StatsRange::PrevMonth:
      return "prev_month";
  }
  // Reached only by a value outside the enumerators, which reads as "7d".
  return "7d";
}

StatsRange parse_range(std::optional<std::string_view> text) {
  if (!text) return StatsRange::Days7;
  // Days7 is absent from the loop because it is already the default. The match is exact and
  // case-sensitive, so "7D" also falls back to Days7.
  for (StatsRange r : {StatsRange::PrevMonth, StatsRange::Month, StatsRange::Days30, StatsRange::Days90}) {
    if (*text == range_text(r)) return r;
  }
  return StatsRange::Days7;
}

// With n = 7 and today D: start D-6, end D, prev_end D-7, prev_start D-13, so each window has
// seven days.
StatsWindows rolling_windows(Date today, std::uint32_t n) {
  StatsWindows w;
  w.end = today;
  w.start = days_before(today, static_cast<std::int64_t>(n) - 1);
  w.prev_end = days_before(today, n);
  w.prev_start = days_before(today, 2 * static_cast<std::int64_t>(n) - 1);
  w.chart_bucket_days = bucket_days(w.start, w.end);
  return w;
}

StatsWindows range_windows(StatsRange range, Date today) {
  switch (range) {
    case StatsRange::Days7:
      return rolling_windows(today, 7);
    case StatsRange::Days30:
      return rolling_windows(today, 30);
    case StatsRange::Days90:
      return rolling_windows(today, 90);
    case StatsRange::Month: {
      StatsWindows w;
      const Date first = first_of_month(today);
      w.start = first;
      w.end = today;
      w.prev_end = days_before(first, 1);
      w.prev_start = first_of_month(w.prev_end);
      // The same offset into the previous month caps prev_end. On March 10, same_day is February
      // 10, which becomes prev_end. On March 31, same_day would be March 3, which is past February
      // 28, so prev_end stays at the month's last day.
      const Date same_day = w.prev_start + (today - first);
      if (same_day < w.prev_end) w.prev_end = same_day;
      w.chart_bucket_days = bucket_days(w.start, w.end);
      return w;
    }
    case StatsRange::PrevMonth: {
      StatsWindows w;
      // In March, the current window is all of February and the previous one is all of January.
      w.end = days_before(first_of_month(today), 1);
      w.start = first_of_month(w.end);
      w.prev_end = days_before(w.start, 1);
      w.prev_start = first_of_month(w.prev_end);
      w.chart_bucket_days = bucket_days(w.start, w.end);
      return w;
    }
  }
  return rolling_windows(today, 7);
}

// Durations are looked up by the day's date text. A recorded value counts only when positive. For
// example, 300 words with no duration gives 300 / 150 × 60000 = 120000 ms.
std::int64_t total_dictation_ms(const std::vector<DailyWords>& days,
                                const std::map<std::string, std::int64_t, std::less<>>& durations) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t total = 0;
  for (const DailyWords& day : days) {
    std::int64_t ms = 0;
    if (auto it = durations.find(day.date); it != durations.end() && it->second > 0) {
      ms = it->second;
    } else if (day.words > 0) {
      const double estimate = std::round(static_cast<double>(day.words) / 150.0 * 60000.0);
      // The double literal rounds to 2^63, so any estimate at or past it becomes INT64_MAX instead
      // of an out-of-range cast.
      ms = estimate >= 9223372036854775807.0 ? kMax : static_cast<std::int64_t>(estimate);
    }
    // The sum saturates at INT64_MAX instead of overflowing.
    total = ms > kMax - total ? kMax : total + ms;
  }
  return total;
}

}  // namespace dikto::history::stats_compute
