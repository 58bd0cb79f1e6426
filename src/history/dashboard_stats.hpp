#pragma once
// The dashboard's figures for a selected range compared with the range before
// it, computed in one operation from daily_stats and the history entries.
// Windows follow the UTC calendar date; the activity heatmap the local one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "history/daily_stats.hpp"
#include "history/stats_compute.hpp"

namespace dikto::json {
class Writer;
}

namespace dikto::history {

// One history entry of the current window.
struct DictationFlowItem {
  std::string created_at;                 // as stored
  std::optional<std::string> target_app;  // as stored, untrimmed

  friend bool operator==(const DictationFlowItem&, const DictationFlowItem&) = default;
};

// History entries created on one local calendar day.
struct ActivityDay {
  std::string date;
  std::int64_t count = 0;

  friend bool operator==(const ActivityDay&, const ActivityDay&) = default;
};

// Figures ending in _7d describe the current window of the selected range,
// those ending in _prev_7d the previous one, whatever their length.
struct DashboardStats {
  std::string range;
  std::string window_start;
  std::string window_end;
  std::string prev_window_start;
  std::string prev_window_end;
  std::uint32_t chart_bucket_days = 1;
  std::vector<DailyWords> words_dictated_7d;
  std::vector<DailyWords> words_dictated_prev_7d;
  std::vector<TopApp> top_apps_7d;  // at most 8, most frequent first
  std::int64_t total_time_dictating_7d_ms = 0;
  std::int64_t total_time_dictating_prev_7d_ms = 0;
  std::vector<DictationFlowItem> dictation_flow_7d;  // oldest first
  std::vector<std::int64_t> session_lengths_7d_ms;   // positive durations, the 2000 shortest, ascending
  std::optional<double> avg_words_per_dictation_7d;  // of the entries behind session_lengths_7d_ms
  std::optional<double> avg_latency_7d_ms;
  std::vector<ActivityDay> activity_heatmap_14d;  // the 14 local days up to the local today
  std::int64_t streak_days = 0;
  std::int64_t total_words = 0;

  friend bool operator==(const DashboardStats&, const DashboardStats&) = default;
};

// The compact JSON object, keys in declaration order.
void write_json(json::Writer& w, const DashboardStats& stats);

// Every figure, or the first failing statement's message ("date overflow" and
// "heatmap date overflow" only at the calendar's last day). A failing
// average-latency statement only leaves that figure null.
Result<DashboardStats> get_dashboard_stats(db::Connection& conn, stats_compute::StatsRange range,
                                           const time::Clock& clock = time::system_clock());

}  // namespace dikto::history
