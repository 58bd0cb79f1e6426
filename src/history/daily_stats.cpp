#include "history/daily_stats.hpp"

#include "history/column_reader.hpp"
#include "history/entry_store.hpp"

namespace dikto::history {

Status record_daily_stats(db::Connection& conn, std::string_view day, std::uint32_t words, std::uint32_t latency_ms,
                          const time::Clock& clock) {
  auto st = conn.prepare(
      "INSERT INTO daily_stats (date, transcriptions_count, words_count, latency_sum_ms, latency_count, "
      "latency_last_ms, updated_at) VALUES (?1, 1, ?2, ?3, 1, ?4, ?5) "
      "ON CONFLICT(date) DO UPDATE SET transcriptions_count = transcriptions_count + 1, "
      "words_count = words_count + ?2, latency_sum_ms = latency_sum_ms + ?3, latency_count = latency_count + 1, "
      "latency_last_ms = ?4, updated_at = ?5");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, day)
      .bind(2, static_cast<std::int64_t>(words))
      .bind(3, static_cast<std::int64_t>(latency_ms))
      .bind(4, static_cast<std::int64_t>(latency_ms))
      .bind(5, column_time(clock.now()));
  return st->run();
}

Result<std::optional<DailyStats>> get_daily_stats(db::Connection& conn, std::optional<std::string_view> day,
                                                  const time::Clock& clock) {
  std::string key;
  if (day) {
    key = std::string(*day);
  } else {
    const time::Instant now = clock.now();
    key = time::format_date(now, clock.utc_offset_seconds(now));
  }
  auto st = conn.prepare(
      "SELECT date, transcriptions_count, words_count, latency_sum_ms, latency_count, latency_last_ms, updated_at "
      "FROM daily_stats WHERE date = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, key);
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<DailyStats>();

  const ColumnReader r(*st);
  auto date = r.text(0);
  if (!date) return std::unexpected(std::move(date.error()));
  std::int64_t counters[4] = {};  // transcriptions, words, latency sum, latency count
  for (int i = 0; i < 4; ++i) {
    auto v = r.int64(i + 1);
    if (!v) return std::unexpected(std::move(v.error()));
    counters[i] = *v;
  }
  auto last = r.opt_int(5);
  if (!last) return std::unexpected(std::move(last.error()));
  auto updated = r.text(6);
  if (!updated) return std::unexpected(std::move(updated.error()));

  DailyStats out;
  out.date = std::move(*date);
  out.transcriptions_count = counters[0];
  out.words_count = counters[1];
  if (counters[3] > 0) out.latency_avg_ms = counters[2] / counters[3];
  out.latency_last_ms = *last;
  out.updated_at = std::move(*updated);
  return out;
}

}  // namespace dikto::history
