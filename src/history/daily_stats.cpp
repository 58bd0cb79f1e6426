/*
 * Stores and reads per-day usage counters and turns the stats records into JSON.
 * record_daily_stats creates or grows the row of a day. get_daily_stats reads one row and derives
 * its average latency, and get_aggregate_stats builds the all-time totals, the streak and today's
 * latencies from the same table. The series readers walk daily_stats or group the history entries
 * by the date prefix of created_at. Each row goes through ColumnReader, so the first failed
 * conversion ends the call. The field tables are function-local statics built on first use.
 */
#include "history/daily_stats.hpp"

#include <limits>
#include <map>

#include "core/json/record.hpp"
#include "history/column_reader.hpp"
#include "history/entry_store.hpp"

namespace dikto::history {
namespace {

namespace j = json;
namespace sc = stats_compute;
using I64 = j::IntCodec<std::int64_t>;
using U32 = j::IntCodec<std::uint32_t>;

// Same rule as ColumnReader::opt_u32: -1 or 5000000000 become none, while 0 to 4294967295 pass.
std::optional<std::uint32_t> as_u32(std::optional<std::int64_t> v) {
  if (!v || *v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

// Built once on first call and returned by reference, so the RecordCodec of StatsItem here and of
// other replies share one table; the field order is the key order.
const j::RecordDef<TopApp>& top_app_def() {
  static const j::RecordDef<TopApp> def{
      "TopApp", {j::field<&TopApp::app, j::StringCodec>("app"), j::field<&TopApp::count, I64>("count")}};
  return def;
}

const j::RecordDef<DailyWords>& daily_words_def() {
  static const j::RecordDef<DailyWords> def{
      "DailyWords",
      {j::field<&DailyWords::date, j::StringCodec>("date"), j::field<&DailyWords::words, I64>("words")}};
  return def;
}

void write_json(json::Writer& w, const DailyStats& stats) {
  static const j::RecordDef<DailyStats> def{
      "DailyStats",
      {j::field<&DailyStats::date, j::StringCodec>("date"),
       j::field<&DailyStats::transcriptions_count, I64>("transcriptions_count"),
       j::field<&DailyStats::words_count, I64>("words_count"),
       j::field<&DailyStats::latency_avg_ms, j::OptionalCodec<I64>>("latency_avg_ms"),
       j::field<&DailyStats::latency_last_ms, j::OptionalCodec<I64>>("latency_last_ms"),
       j::field<&DailyStats::updated_at, j::StringCodec>("updated_at")}};
  j::write_record(w, stats, def);
}

void write_json(json::Writer& w, const AggregateStats& stats) {
  static const j::RecordDef<AggregateStats> def{
      "AggregateStats",
      {j::field<&AggregateStats::streak_days, I64>("streak_days"),
       j::field<&AggregateStats::total_words, I64>("total_words"),
       j::field<&AggregateStats::time_saved_hours, j::F64Codec>("time_saved_hours"),
       j::field<&AggregateStats::last_latency_ms, j::OptionalCodec<U32>>("last_latency_ms"),
       j::field<&AggregateStats::today_avg_latency_ms, j::OptionalCodec<U32>>("today_avg_latency_ms")}};
  j::write_record(w, stats, def);
}

void write_json(json::Writer& w, const DailyWords& day) { j::write_record(w, day, daily_words_def()); }

void write_json(json::Writer& w, const TopApp& app) { j::write_record(w, app, top_app_def()); }

// duration_ms and top_apps are written as held (get_daily_rows_since leaves them 0 and empty);
// each TopApp is nested through top_app_def.
void write_json(json::Writer& w, const StatsItem& item) {
  static const j::RecordDef<StatsItem> def{
      "StatsItem",
      {j::field<&StatsItem::date, j::StringCodec>("date"), j::field<&StatsItem::words, I64>("words"),
       j::field<&StatsItem::sessions, I64>("sessions"), j::field<&StatsItem::duration_ms, I64>("duration_ms"),
       j::field<&StatsItem::latency_avg_ms, j::OptionalCodec<I64>>("latency_avg_ms"),
       j::field<&StatsItem::top_apps, j::ListCodec<j::RecordCodec<TopApp, &top_app_def>>>("top_apps")}};
  j::write_record(w, item, def);
}

Status record_daily_stats(db::Connection& conn, std::string_view day, std::uint32_t words, std::uint32_t latency_ms,
                          const time::Clock& clock) {
  // The upsert needs a unique constraint on date, which ON CONFLICT(date) names. A new day starts
  // with count 1 and latency_count 1, and later calls add to the sums. Example: 10 words at 300
  // ms, then 5 words at 500 ms, give transcriptions 2, words 15, latency_sum_ms 800, latency_count
  // 2 and latency_last_ms 500.
  auto st = conn.prepare(
      "INSERT INTO daily_stats (date, transcriptions_count, words_count, latency_sum_ms, latency_count, "
      "latency_last_ms, updated_at) VALUES (?1, 1, ?2, ?3, 1, ?4, ?5) "
      "ON CONFLICT(date) DO UPDATE SET transcriptions_count = transcriptions_count + 1, "
      "words_count = words_count + ?2, latency_sum_ms = latency_sum_ms + ?3, latency_count = latency_count + 1, "
      "latency_last_ms = ?4, updated_at = ?5");
  if (!st) return std::unexpected(std::move(st.error()));
  // words and latency_ms are widened to 64 bits before binding; latency_ms is bound twice, as ?3
  // for the sum and ?4 for the last value.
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
  // Without a day, the key is the date at the clock's UTC offset for the current instant.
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
  // A key with no row gives an empty optional, not an error.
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
  // Integer division truncates: a sum of 800 over 3 gives 266. With latency_count 0 the average
  // stays none instead of dividing by zero.
  if (counters[3] > 0) out.latency_avg_ms = counters[2] / counters[3];
  out.latency_last_ms = *last;
  out.updated_at = std::move(*updated);
  return out;
}

Result<AggregateStats> get_aggregate_stats(db::Connection& conn, const time::Clock& clock) {
  AggregateStats out;
  {
    // COALESCE turns the SUM of an empty table into 0, and an aggregate without GROUP BY always
    // yields a row, so only the step error is checked.
    auto st = conn.prepare("SELECT COALESCE(SUM(words_count), 0) FROM daily_stats");
    if (!st) return std::unexpected(std::move(st.error()));
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    auto total = ColumnReader(*st).int64(0);
    if (!total) return std::unexpected(std::move(total.error()));
    out.total_words = *total;
  }
  {
    auto st = conn.prepare("SELECT date FROM daily_stats ORDER BY date DESC");
    if (!st) return std::unexpected(std::move(st.error()));
    auto keys = read_rows<std::string>(*st, [](const ColumnReader& r) { return r.text(0); });
    if (!keys) return std::unexpected(std::move(keys.error()));
    // Back from today, one day at a time, while every day has its row.
    std::string expected = sc::date_days_ago(0, clock);
    // Example: rows for today, yesterday and three days ago give 2, because the gap two days ago
    // ends the walk. A row dated after today sorts first, differs from today's key and leaves the
    // streak at 0. Reaching kFirstDay stops the walk before it steps below that day.
    for (const std::string& key : *keys) {
      if (key != expected) break;
      ++out.streak_days;
      const auto day = sc::parse_day(key);
      if (!day || *day == sc::kFirstDay) break;
      expected = sc::format_day(*day - std::chrono::days(1));
    }
  }
  // Today's row is read by its date_days_ago(0) key; if there is no row, both latencies stay none.
  auto today = get_daily_stats(conn, sc::date_days_ago(0, clock), clock);
  if (!today) return std::unexpected(std::move(today.error()));
  // At 40 words a minute, 4800 words are 120 minutes, or 2.0 hours.
  out.time_saved_hours = static_cast<double>(out.total_words) / 40.0 / 60.0;
  if (*today) {
    out.last_latency_ms = as_u32((*today)->latency_last_ms);
    out.today_avg_latency_ms = as_u32((*today)->latency_avg_ms);
  }
  return out;
}

Result<std::vector<DailyWords>> get_daily_words_between(db::Connection& conn, sc::Date first, sc::Date last) {
  // The bounds compare as text; with zero-padded %Y-%m-%d keys that order is the calendar order.
  auto st = conn.prepare("SELECT date, COALESCE(words_count, 0) FROM daily_stats WHERE date >= ?1 AND date <= ?2");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, sc::format_day(first)).bind(2, sc::format_day(last));
  auto rows = read_rows<std::pair<std::string, std::int64_t>>(*st, text_and_int);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::map<std::string, std::int64_t> words(rows->begin(), rows->end());

  std::vector<DailyWords> out;
  // Each day is pushed before the end test, so a first day after the last still gives one element.
  // Example: Monday to Wednesday with a row only on Tuesday gives Monday 0, Tuesday its words and
  // Wednesday 0.
  for (sc::Date day = first;;) {
    std::string key = sc::format_day(day);
    const auto found = words.find(key);
    out.push_back({std::move(key), found == words.end() ? 0 : found->second});
    if (day >= last) return out;
    auto next = sc::next_day(day);
    // When next_day has no following day, the call fails and the days built so far are dropped.
    if (!next) return fail("date overflow");
    day = *next;
  }
}

Result<std::vector<StatsItem>> get_daily_rows_since(db::Connection& conn, std::string_view first_day) {
  auto st = conn.prepare(
      "SELECT date, transcriptions_count, words_count, latency_sum_ms, latency_count FROM daily_stats "
      "WHERE date >= ?1 ORDER BY date ASC");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, first_day);
  return read_rows<StatsItem>(*st, [](const ColumnReader& r) -> Result<StatsItem> {
    StatsItem item;
    auto date = r.text(0);
    if (!date) return std::unexpected(std::move(date.error()));
    item.date = std::move(*date);
    std::int64_t counters[4] = {};  // transcriptions, words, latency sum, latency count
    for (int i = 0; i < 4; ++i) {
      auto v = r.int64(i + 1);
      if (!v) return std::unexpected(std::move(v.error()));
      counters[i] = *v;
    }
    item.sessions = counters[0];
    item.words = counters[1];
    // Same truncating average as get_daily_stats; duration_ms and top_apps stay 0 and empty for
    // the caller to fill.
    if (counters[3] > 0) item.latency_avg_ms = counters[2] / counters[3];
    return item;
  });
}

Result<std::vector<std::pair<std::string, std::int64_t>>> get_daily_durations_since(db::Connection& conn,
                                                                                      std::string_view first_day) {
  // The day is the first ten characters of created_at as stored, so it keeps the offset the
  // timestamp was written with. A day whose durations are all NULL sums to 0. There is no ORDER
  // BY, so the rows come in no set order.
  auto st = conn.prepare(
      "SELECT substr(created_at, 1, 10) AS day, SUM(COALESCE(duration_ms, 0)) FROM entries "
      "WHERE entry_type = 'history' AND substr(created_at, 1, 10) >= ?1 GROUP BY day");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, first_day);
  return read_rows<std::pair<std::string, std::int64_t>>(*st, text_and_int);
}

Result<std::vector<DayAppCount>> get_daily_app_counts_since(db::Connection& conn, std::string_view first_day) {
  // TRIM and then NULLIF map a NULL, empty or all-blank target_app to (unknown), and names that
  // differ only in outer spaces count as one. Among equal counts on one day, the order is
  // unspecified.
  auto st = conn.prepare(
      "SELECT substr(created_at, 1, 10) AS day, COALESCE(NULLIF(TRIM(target_app), ''), '(unknown)') AS app, "
      "COUNT(*) AS c FROM entries WHERE entry_type = 'history' AND substr(created_at, 1, 10) >= ?1 "
      "GROUP BY day, app ORDER BY day ASC, c DESC");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, first_day);
  return read_rows<DayAppCount>(*st, [](const ColumnReader& r) -> Result<DayAppCount> {
    auto day = r.text(0);
    if (!day) return std::unexpected(std::move(day.error()));
    auto app = r.text(1);
    if (!app) return std::unexpected(std::move(app.error()));
    auto count = r.int64(2);
    if (!count) return std::unexpected(std::move(count.error()));
    return DayAppCount{std::move(*day), std::move(*app), *count};
  });
}

}  // namespace dikto::history
