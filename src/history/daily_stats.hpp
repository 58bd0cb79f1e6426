#pragma once
// The per-day usage counters of the table daily_stats: one row per UTC day,
// created by the first finished dictation of the day and only added to after,
// and the reads of them and of the history entries per day. Every operation
// runs on the caller's connection and returns SQLite's message (or the row
// reader's conversion error) unchanged; nothing is returned in part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "history/stats_compute.hpp"

namespace dikto::json {
class Writer;
template <class Rec>
class RecordDef;
}

namespace dikto::history {

struct DailyStats {
  std::string date;  // "%Y-%m-%d"
  std::int64_t transcriptions_count = 0;
  std::int64_t words_count = 0;
  // latency_sum_ms / latency_count in whole milliseconds; none while no latency was counted.
  std::optional<std::int64_t> latency_avg_ms;
  std::optional<std::int64_t> latency_last_ms;
  std::string updated_at;

  friend bool operator==(const DailyStats&, const DailyStats&) = default;
};

// All time.
struct AggregateStats {
  // Consecutive days with a row, ending today (UTC); 0 when today has none.
  std::int64_t streak_days = 0;
  std::int64_t total_words = 0;
  // total_words at 40 words a minute, in hours.
  double time_saved_hours = 0;
  // Of today's row.
  std::optional<std::uint32_t> last_latency_ms;
  std::optional<std::uint32_t> today_avg_latency_ms;

  friend bool operator==(const AggregateStats&, const AggregateStats&) = default;
};

// One day of a word series.
struct DailyWords {
  std::string date;
  std::int64_t words = 0;

  friend bool operator==(const DailyWords&, const DailyWords&) = default;
};

// One application with a count.
struct TopApp {
  std::string app;
  std::int64_t count = 0;

  friend bool operator==(const TopApp&, const TopApp&) = default;
};

// One day as the statistics push sends it (the push fills the duration and
// the applications).
struct StatsItem {
  std::string date;
  std::int64_t words = 0;
  std::int64_t sessions = 0;
  std::int64_t duration_ms = 0;
  std::optional<std::int64_t> latency_avg_ms;
  std::vector<TopApp> top_apps;

  friend bool operator==(const StatsItem&, const StatsItem&) = default;
};

// History entries of one day under one application ("(unknown)" for none).
struct DayAppCount {
  std::string day;
  std::string app;
  std::int64_t count = 0;

  friend bool operator==(const DayAppCount&, const DayAppCount&) = default;
};

// The records as compact JSON objects, keys in declaration order.
void write_json(json::Writer& w, const DailyStats& stats);
void write_json(json::Writer& w, const AggregateStats& stats);
void write_json(json::Writer& w, const DailyWords& day);
void write_json(json::Writer& w, const TopApp& app);
void write_json(json::Writer& w, const StatsItem& item);
// The field tables of the records that other replies hold.
const json::RecordDef<DailyWords>& daily_words_def();
const json::RecordDef<TopApp>& top_app_def();

// Counts one finished dictation on `day`: one more transcription, its words
// and its latency added, the latency kept as the day's last.
Status record_daily_stats(db::Connection& conn, std::string_view day, std::uint32_t words, std::uint32_t latency_ms,
                          const time::Clock& clock = time::system_clock());

// The row of `day`, or of the local date when no day is given; none when the
// day has no row.
Result<std::optional<DailyStats>> get_daily_stats(db::Connection& conn, std::optional<std::string_view> day,
                                                  const time::Clock& clock = time::system_clock());

// The all-time totals with the streak and today's latencies.
Result<AggregateStats> get_aggregate_stats(db::Connection& conn, const time::Clock& clock = time::system_clock());

// One element per calendar day from `first` to `last` (only `first` when it
// is after `last`), days without a row 0. "date overflow" past the
// calendar's last day.
Result<std::vector<DailyWords>> get_daily_words_between(db::Connection& conn, stats_compute::Date first,
                                                        stats_compute::Date last);

// The rows on or after `first_day`, in date order.
Result<std::vector<StatsItem>> get_daily_rows_since(db::Connection& conn, std::string_view first_day);

// The summed duration_ms of the history entries of each day (the date of
// created_at as written) on or after `first_day`; an entry without a
// duration counts 0 but makes its day appear.
Result<std::vector<std::pair<std::string, std::int64_t>>> get_daily_durations_since(db::Connection& conn,
                                                                                      std::string_view first_day);

// History entries per day and application on or after `first_day`, days in
// order, the most frequent application of a day first.
Result<std::vector<DayAppCount>> get_daily_app_counts_since(db::Connection& conn, std::string_view first_day);

}  // namespace dikto::history
