#pragma once
// The date arithmetic of the usage statistics: calendar days, the dashboard's
// ranges and their current and previous windows, and the estimate of
// dictation time from words. Usage is counted by the UTC calendar date; only
// the activity heatmap and the daily row without a day use the local date.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace dikto::history {
struct DailyWords;
}

namespace dikto::history::stats_compute {

// A calendar day.
using Date = std::chrono::sys_days;

// The calendar reaches from 0000-01-01 to 9999-12-31: the days whose text
// form "%Y-%m-%d" has ten characters.
inline constexpr Date kFirstDay = std::chrono::year{0} / 1 / 1;
inline constexpr Date kLastDay = std::chrono::year{9999} / 12 / 31;

// "%Y-%m-%d".
std::string format_day(Date day);
// "YYYY-MM-DD"; nothing for any other text.
std::optional<Date> parse_day(std::string_view text);
// The day `n` days before, clamped at the calendar's first day.
Date days_before(Date day, std::int64_t n);
// The next day; nothing after the calendar's last day.
std::optional<Date> next_day(Date day);
Date first_of_month(Date day);

Date utc_today(const time::Clock& clock);
Date local_today(const time::Clock& clock);

// The UTC date n days before today (0: today), "%Y-%m-%d".
std::string date_days_ago(std::int64_t n, const time::Clock& clock = time::system_clock());
// The first day of an n-day window ending today: n - 1 days ago (0 and 1 give today).
std::string window_start_date(std::uint32_t n, const time::Clock& clock = time::system_clock());

enum class StatsRange { Days7, Days30, Days90, Month, PrevMonth };

// "7d", "30d", "90d", "month", "prev_month".
std::string_view range_text(StatsRange range);
// One of the five texts exactly; anything else, or nothing, is "7d".
StatsRange parse_range(std::optional<std::string_view> text);

struct StatsWindows {
  Date start;
  Date end;
  Date prev_start;
  Date prev_end;
  // 7 when the current window spans 31 days or more from start to end, else 1.
  std::uint32_t chart_bucket_days = 1;

  friend bool operator==(const StatsWindows&, const StatsWindows&) = default;
};

// Current window today - (n - 1) .. today, previous window the n days before it.
StatsWindows rolling_windows(Date today, std::uint32_t n);
// The windows of a range; "month" compares with as many days of the previous
// month, "prev_month" with the month before it.
StatsWindows range_windows(StatsRange range, Date today);

// Milliseconds of dictation over the days: a day's recorded durations when
// positive, else its words at 150 words a minute (rounded half away from
// zero), else 0.
std::int64_t total_dictation_ms(const std::vector<DailyWords>& days,
                                const std::map<std::string, std::int64_t, std::less<>>& durations);

}  // namespace dikto::history::stats_compute
