/*
 * Builds the dashboard reply for one StatsRange from the daily_stats rows and the history entries.
 * get_dashboard_stats reads the aggregate first and derives the current and previous windows from
 * the UTC today. It then fills the reply in turn from the word series, one read of durations, the
 * latency average, the top applications, the dictation flow, the session lengths and the local-day
 * heatmap. Any failing query ends the whole call, except the latency average, which is left out.
 * The windows compare the date prefix of created_at, the flow compares whole timestamps against
 * UTC midnights, and the heatmap counts local days.
 */
#include "history/dashboard_stats.hpp"

#include <map>

#include "core/json/record.hpp"
#include "core/text.hpp"
#include "history/column_reader.hpp"
#include "history/entry_store.hpp"

namespace dikto::history {
namespace {

namespace j = json;
namespace sc = stats_compute;

// Fourteen days counting today, so the first is 13 days before it.
constexpr std::size_t kHeatmapDays = 14;

// "YYYY-MM-DDT00:00:00+00:00", the column form of a UTC midnight.
std::string utc_midnight_text(sc::Date day) { return sc::format_day(day) + "T00:00:00+00:00"; }

// The UTC instant at which the local calendar day begins.
time::Instant local_midnight(sc::Date day, const time::Clock& clock) {
  // Date counts days since the epoch, so days times 86400 is the UTC midnight in seconds.
  // Subtracting the offset in force there gives a first guess at local midnight. The offset is
  // then read again at that guess, so a change of offset between the two instants is taken into
  // account. Example: a constant +3600 gives midnight minus 3600, which is 23:00 UTC of the day
  // before.
  const std::int64_t utc_midnight = static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400;
  const std::int64_t guess = utc_midnight - clock.utc_offset_seconds({utc_midnight, 0});
  return {utc_midnight - clock.utc_offset_seconds({guess, 0}), 0};
}

Result<std::vector<TopApp>> top_apps(db::Connection& conn, const std::string& s, const std::string& e) {
  // At most eight applications over the inclusive date-prefix range s to e, with a blank or
  // missing target_app counted as (unknown); ties in count come in no set order.
  auto st = conn.prepare(
      "SELECT COALESCE(NULLIF(TRIM(target_app), ''), '(unknown)'), COUNT(*) FROM entries "
      "WHERE entry_type = 'history' AND substr(created_at, 1, 10) >= ?1 AND substr(created_at, 1, 10) <= ?2 "
      "GROUP BY 1 ORDER BY COUNT(*) DESC LIMIT 8");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, s).bind(2, e);
  return read_rows<TopApp>(*st, [](const ColumnReader& r) -> Result<TopApp> {
    auto row = text_and_int(r);
    if (!row) return std::unexpected(std::move(row.error()));
    return TopApp{std::move(row->first), row->second};
  });
}

Result<std::vector<DictationFlowItem>> dictation_flow(db::Connection& conn, const std::string& a,
                                                      const std::string& b) {
  // The range is half-open and compared as whole text: created_at from the first bound up to, but
  // not including, the second. target_app is kept as stored, with NULL as none, unlike the
  // (unknown) of top_apps.
  auto st = conn.prepare(
      "SELECT created_at, target_app FROM entries WHERE entry_type = 'history' AND created_at >= ?1 "
      "AND created_at < ?2 ORDER BY created_at ASC");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, a).bind(2, b);
  return read_rows<DictationFlowItem>(*st, [](const ColumnReader& r) -> Result<DictationFlowItem> {
    auto created = r.text(0);
    if (!created) return std::unexpected(std::move(created.error()));
    auto app = r.opt_text(1);
    if (!app) return std::unexpected(std::move(app.error()));
    return DictationFlowItem{std::move(*created), std::move(*app)};
  });
}

// The positive durations of the window's entries, shortest first, and the
// mean word count of those entries.
Status session_lengths(db::Connection& conn, const std::string& s, const std::string& e, DashboardStats& out) {
  // Rows come shortest first with LIMIT 2000, so when the window holds more entries the longest
  // are dropped and the mean word count covers only the 2000 kept.
  auto st = conn.prepare(
      "SELECT duration_ms, content FROM entries WHERE entry_type = 'history' AND substr(created_at, 1, 10) >= ?1 "
      "AND substr(created_at, 1, 10) <= ?2 AND duration_ms IS NOT NULL AND duration_ms > 0 "
      "ORDER BY duration_ms ASC LIMIT 2000");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, s).bind(2, e);
  std::int64_t words = 0;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    // Each length is appended to whatever the list already holds; get_dashboard_stats passes a
    // fresh reply.
    out.session_lengths_7d_ms.push_back(st->column_int64(0));
    words += text::count_words(st->column_text(1));
  }
  if (!out.session_lengths_7d_ms.empty()) {
    // Example: three entries of 10, 20 and 30 words give 20.0; with no entries the mean stays
    // none.
    out.avg_words_per_dictation_7d =
        static_cast<double>(words) / static_cast<double>(out.session_lengths_7d_ms.size());
  }
  return ok();
}

// The 14 local days up to the local today with their history entries. The
// read starts at the UTC instant of the first day's local midnight.
Result<std::vector<ActivityDay>> activity_heatmap(db::Connection& conn, const time::Clock& clock) {
  const sc::Date today = sc::local_today(clock);
  const sc::Date first = sc::days_before(today, kHeatmapDays - 1);
  // The query has only a lower bound, so every later entry is read; days past the local today are
  // counted into the map but not walked by the loop below.
  auto st = conn.prepare("SELECT created_at FROM entries WHERE entry_type = 'history' AND created_at >= ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, column_time(local_midnight(first, clock)));
  std::map<std::string, std::int64_t, std::less<>> per_day;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto when = time::parse_rfc3339(st->column_text(0));
    // A created_at that does not parse is skipped, not treated as an error.
    if (!when) continue;
    // Each instant is dated with the offset in force at that instant, so entries on either side of
    // an offset change land on their own local days.
    ++per_day[time::format_date(*when, clock.utc_offset_seconds(*when))];
  }
  std::vector<ActivityDay> out;
  out.reserve(kHeatmapDays);
  // Walks from first to today inclusive, giving 14 elements, with 0 for days without entries.
  for (sc::Date day = first;;) {
    std::string key = sc::format_day(day);
    const auto found = per_day.find(key);
    out.push_back({std::move(key), found == per_day.end() ? 0 : found->second});
    if (day >= today) return out;
    auto next = sc::next_day(day);
    if (!next) return fail("heatmap date overflow");
    day = *next;
  }
}

const j::RecordDef<DictationFlowItem>& flow_item_def() {
  static const j::RecordDef<DictationFlowItem> def{
      "DictationFlowItem",
      {j::field<&DictationFlowItem::created_at, j::StringCodec>("created_at"),
       j::field<&DictationFlowItem::target_app, j::OptionalCodec<j::StringCodec>>("target_app")}};
  return def;
}

const j::RecordDef<ActivityDay>& activity_day_def() {
  static const j::RecordDef<ActivityDay> def{
      "ActivityDay",
      {j::field<&ActivityDay::date, j::StringCodec>("date"),
       j::field<&ActivityDay::count, j::IntCodec<std::int64_t>>("count")}};
  return def;
}

}  // namespace

void write_json(json::Writer& w, const DashboardStats& stats) {
  using I64 = j::IntCodec<std::int64_t>;
  using OptF64 = j::OptionalCodec<j::F64Codec>;
  using Days = j::ListCodec<j::RecordCodec<DailyWords, &daily_words_def>>;
  using D = DashboardStats;
  // Keys are written in this order; the two word series share the Days list codec built on
  // daily_words_def.
  static const j::RecordDef<D> def{
      "DashboardStats",
      {j::field<&D::range, j::StringCodec>("range"),
       j::field<&D::window_start, j::StringCodec>("window_start"),
       j::field<&D::window_end, j::StringCodec>("window_end"),
       j::field<&D::prev_window_start, j::StringCodec>("prev_window_start"),
       j::field<&D::prev_window_end, j::StringCodec>("prev_window_end"),
       j::field<&D::chart_bucket_days, j::IntCodec<std::uint32_t>>("chart_bucket_days"),
       j::field<&D::words_dictated_7d, Days>("words_dictated_7d"),
       j::field<&D::words_dictated_prev_7d, Days>("words_dictated_prev_7d"),
       j::field<&D::top_apps_7d, j::ListCodec<j::RecordCodec<TopApp, &top_app_def>>>("top_apps_7d"),
       j::field<&D::total_time_dictating_7d_ms, I64>("total_time_dictating_7d_ms"),
       j::field<&D::total_time_dictating_prev_7d_ms, I64>("total_time_dictating_prev_7d_ms"),
       j::field<&D::dictation_flow_7d, j::ListCodec<j::RecordCodec<DictationFlowItem, &flow_item_def>>>(
           "dictation_flow_7d"),
       j::field<&D::session_lengths_7d_ms, j::ListCodec<I64>>("session_lengths_7d_ms"),
       j::field<&D::avg_words_per_dictation_7d, OptF64>("avg_words_per_dictation_7d"),
       j::field<&D::avg_latency_7d_ms, OptF64>("avg_latency_7d_ms"),
       j::field<&D::activity_heatmap_14d, j::ListCodec<j::RecordCodec<ActivityDay, &activity_day_def>>>(
           "activity_heatmap_14d"),
       j::field<&D::streak_days, I64>("streak_days"),
       j::field<&D::total_words, I64>("total_words")}};
  j::write_record(w, stats, def);
}

Result<DashboardStats> get_dashboard_stats(db::Connection& conn, sc::StatsRange range, const time::Clock& clock) {
  auto aggregate = get_aggregate_stats(conn, clock);
  if (!aggregate) return std::unexpected(std::move(aggregate.error()));

  // The windows are taken from the UTC today, while the heatmap uses the local today.
  const sc::StatsWindows w = sc::range_windows(range, sc::utc_today(clock));
  const std::string s = sc::format_day(w.start);
  const std::string e = sc::format_day(w.end);
  const std::string ps = sc::format_day(w.prev_start);
  // Computed before any query, so a window ending on the calendar's last day fails early with date
  // overflow.
  const auto after_end = sc::next_day(w.end);
  if (!after_end) return fail("date overflow");

  DashboardStats out;
  out.range = std::string(sc::range_text(range));
  out.window_start = s;
  out.window_end = e;
  out.prev_window_start = ps;
  out.prev_window_end = sc::format_day(w.prev_end);
  out.chart_bucket_days = w.chart_bucket_days;

  auto words = get_daily_words_between(conn, w.start, w.end);
  if (!words) return std::unexpected(std::move(words.error()));
  out.words_dictated_7d = std::move(*words);
  auto prev_words = get_daily_words_between(conn, w.prev_start, w.prev_end);
  if (!prev_words) return std::unexpected(std::move(prev_words.error()));
  out.words_dictated_prev_7d = std::move(*prev_words);

  // One read of the durations serves both windows: the previous one is the earlier.
  auto durations = get_daily_durations_since(conn, ps);
  if (!durations) return std::unexpected(std::move(durations.error()));
  const std::map<std::string, std::int64_t, std::less<>> per_day(durations->begin(), durations->end());
  // total_dictation_ms takes each window's total from that window's own word series and the shared
  // per-day map.
  out.total_time_dictating_7d_ms = sc::total_dictation_ms(out.words_dictated_7d, per_day);
  out.total_time_dictating_prev_7d_ms = sc::total_dictation_ms(out.words_dictated_prev_7d, per_day);

  // Not worth failing the dashboard for: the figure is left out.
  if (auto st = conn.prepare("SELECT CAST(SUM(latency_sum_ms) AS REAL) / SUM(latency_count) FROM daily_stats "
                             "WHERE date >= ?1 AND date <= ?2 AND latency_count > 0")) {
    st->bind(1, s).bind(2, e);
    // The division is done in REAL, so sums of 900 and 300 over counts of 2 and 1 give 400.0. With
    // no rows where latency_count is above 0, SUM gives NULL and the figure stays none, as it does
    // when prepare or step fails.
    if (auto row = st->step(); row && *row && st->column_type(0) != db::ColumnType::Null) {
      out.avg_latency_7d_ms = st->column_double(0);
    }
  }

  auto apps = top_apps(conn, s, e);
  if (!apps) return std::unexpected(std::move(apps.error()));
  out.top_apps_7d = std::move(*apps);
  auto flow = dictation_flow(conn, utc_midnight_text(w.start), utc_midnight_text(*after_end));
  if (!flow) return std::unexpected(std::move(flow.error()));
  out.dictation_flow_7d = std::move(*flow);
  // session_lengths writes its list and its mean straight into out.
  if (auto lengths = session_lengths(conn, s, e, out); !lengths) return std::unexpected(std::move(lengths.error()));
  auto heatmap = activity_heatmap(conn, clock);
  if (!heatmap) return std::unexpected(std::move(heatmap.error()));
  out.activity_heatmap_14d = std::move(*heatmap);
  // The streak and the total come from the aggregate read at the start and are not read again.
  out.streak_days = aggregate->streak_days;
  out.total_words = aggregate->total_words;
  return out;
}

}  // namespace dikto::history
