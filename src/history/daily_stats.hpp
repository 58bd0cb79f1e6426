#pragma once
// The per-day usage counters of the table daily_stats: one row per UTC day,
// created by the first finished dictation of the day and only added to after.
// Both operations run one statement on the caller's connection and return
// SQLite's message (or the row reader's conversion error) unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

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

// Counts one finished dictation on `day`: one more transcription, its words
// and its latency added, the latency kept as the day's last.
Status record_daily_stats(db::Connection& conn, std::string_view day, std::uint32_t words, std::uint32_t latency_ms,
                          const time::Clock& clock = time::system_clock());

// The row of `day`, or of the local date when no day is given; none when the
// day has no row.
Result<std::optional<DailyStats>> get_daily_stats(db::Connection& conn, std::optional<std::string_view> day,
                                                  const time::Clock& clock = time::system_clock());

}  // namespace dikto::history
