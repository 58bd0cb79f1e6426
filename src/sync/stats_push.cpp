/*
 * Uploads this device's recent daily usage to the service and reads back the account's usage
 * summary for a chosen range. push_daily_stats clones the settings under the settings lock, checks
 * consent and credential, makes and saves a device id when needed, and only after the lock is
 * released reads the history database through collect_daily_rows, builds the body with push_body
 * and posts it. Each failure on that path is logged and tracked with the properties from
 * failure_properties. get_stats_summary applies the same gate under the lock, asks for the window
 * derived from the range, and checks the reply's dates against that window before handing back the
 * reply re-written from its record.
 */
#include "sync/stats_push.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "config/codec/plain_codecs.hpp"
#include "config/privacy.hpp"
#include "core/encoding.hpp"
#include "core/env.hpp"
#include "core/http/async_client.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "history/database.hpp"
#include "history/stats_compute.hpp"
#include "state/app_state.hpp"
#include "sync/analytics.hpp"
#include "sync/client.hpp"

namespace dikto::sync::stats_push {
namespace {

constexpr std::string_view kStatsSyncTarget = "dikto_voice::sync";
constexpr std::string_view kStatsTarget = "dikto_voice::sync::stats_push";
// Per day, at most this many application rows are kept, in the order the query returns them.
constexpr std::size_t kTopApps = 12;

// The event properties {"error","http_status","items"}; `http_status` is null for failures that
// never got an HTTP reply.
std::string failure_properties(std::string_view error, std::optional<int> status, std::size_t items) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("error");
  w.string(error);
  w.key("http_status");
  if (status) {
    w.signed_integer(*status);
  } else {
    w.null();
  }
  w.key("items");
  w.unsigned_integer(items);
  w.end_object();
  return out;
}

}  // namespace

std::optional<std::string> stats_credential(const config::AppConfig& settings) {
  // A token of only white space counts as no credential.
  if (!settings.device_token) return std::nullopt;
  std::string token(text::trim(*settings.device_token));
  if (token.empty()) return std::nullopt;
  return token;
}

std::optional<std::string> device_name(const EnvReader& read_env) {
  std::optional<std::string> value = read_env("COMPUTERNAME");
  // HOSTNAME is tried only when COMPUTERNAME is unset; a set but blank COMPUTERNAME gives none.
  if (!value) value = read_env("HOSTNAME");
  if (!value) return std::nullopt;
  std::string name(text::trim(*value));
  if (name.empty()) return std::nullopt;
  return name;
}

Result<std::vector<history::StatsItem>> collect_daily_rows(db::Connection& conn, const config::AppConfig& settings,
                                                           const time::Clock& clock) {
  const std::string start = history::stats_compute::window_start_date(30, clock);
  auto items = history::get_daily_rows_since(conn, start);
  // Both a read failure and an empty day list are returned as they are, skipping the duration and
  // app queries.
  if (!items || items->empty()) return items;
  std::unordered_map<std::string, std::size_t> by_day;
  // Maps each date to its row index; `emplace` keeps the first index if a date repeats.
  for (std::size_t i = 0; i < items->size(); ++i) by_day.emplace((*items)[i].date, i);

  auto durations = history::get_daily_durations_since(conn, start);
  if (!durations) return fail(std::move(durations.error()));
  for (const auto& [day, ms] : *durations) {
    // Durations for days that have no row are dropped.
    if (auto it = by_day.find(day); it != by_day.end()) (*items)[it->second].duration_ms = ms;
  }
  for (history::StatsItem& item : *items) {
    if (item.duration_ms > 0) continue;
    // Days without a recorded duration get an estimate at 150 words a minute: 300 words give 300 /
    // 150 * 60000 = 120000 ms; zero words give 0.
    item.duration_ms = item.words > 0 ? std::llround(static_cast<double>(item.words) / 150.0 * 60000.0) : 0;
  }

  auto apps = history::get_daily_app_counts_since(conn, start);
  if (!apps) return fail(std::move(apps.error()));
  const config::PrivacyConfig& privacy = settings.privacy;
  // Hiding needs both the detection switch on and at least one pattern.
  const bool hide = privacy.sensitive_app_detection && !privacy.sensitive_app_patterns.empty();
  for (history::DayAppCount& row : *apps) {
    auto it = by_day.find(row.day);
    if (it == by_day.end()) continue;
    history::StatsItem& item = (*items)[it->second];
    // Rows past the first 12 for a day are skipped, not merged.
    if (item.top_apps.size() >= kTopApps) continue;
    const bool sensitive = hide && config::privacy::matches_sensitive_app(privacy.sensitive_app_patterns, row.app, "");
    // A matching app name is replaced, but its count is still sent.
    item.top_apps.push_back({sensitive ? std::string("(private)") : std::move(row.app), row.count});
  }
  return items;
}

std::string push_body(std::string_view device_id, const std::optional<std::string>& name,
                      const std::vector<history::StatsItem>& items) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("device_fingerprint");
  w.string(device_id);
  w.key("device_name");
  if (name) {
    w.string(*name);
  } else {
    w.null();
  }
  w.key("items");
  w.begin_array();
  // Each row is written by the history module's own writer, so the items' shape is defined there.
  for (const history::StatsItem& item : items) history::write_json(w, item);
  w.end_array();
  w.end_object();
  return out;
}

boost::asio::awaitable<void> push_daily_stats(state::AppState& state, http::Client client) {
  config::AppConfig settings;
  std::string token;
  {
    // Everything that needs the settings is done inside this block; the lock ends with it, before
    // any database or network work.
    auto store = co_await state.config->lock();
    settings = config::clone_app_config(store->config);
    // Without telemetry or sync switched on, nothing is collected or sent.
    if (!settings.privacy.telemetry_enabled && !settings.sync_enabled) co_return;
    auto credential = stats_credential(settings);
    if (!credential) co_return;
    token = std::move(*credential);
    // A blank id is cleared and then replaced in the same way as a missing one.
    if (!settings.sync_device_id || text::is_blank(*settings.sync_device_id)) {
      settings.sync_device_id.reset();
      auto minted = config::ensure_sync_device_id(settings);
      // The saved settings are a clone, so `settings` stays usable after the save; a failure to
      // make the id and a failure to save are handled together.
      Status saved = minted ? config::save_config(*store, config::clone_app_config(settings), state.prerelease)
                            : fail(std::move(minted.error()));
      if (!saved) {
        log::warn(kStatsSyncTarget, "stats push: cannot mint device id: {}", saved.error());
        co_return;
      }
    }
  }
  // Trailing slashes are removed so appending "/api/stats/push" does not give a doubled slash.
  const std::string base = trim_trailing_slashes(settings.recipe_library_url);

  // Logs the failure and sends it as a "stats_push_failed" event with the settings cloned above.
  auto failed = [&](const std::string& text, std::optional<int> status, std::size_t items) {
    log::warn(kStatsTarget, "stats push: {}", text);
    beta_telemetry::track_event(state.app->runtime(), settings, state.prerelease, "stats_push_failed",
                                failure_properties(text, status, items));
  };
  auto conn = history::open_db(state.config_dir);
  if (!conn) co_return failed("cannot open db: " + conn.error(), std::nullopt, 0);
  auto items = collect_daily_rows(*conn, settings, *state.sync->clock);
  if (!items) co_return failed("collect failed: " + items.error(), std::nullopt, 0);
  // With no rows, no request is made and no event is sent.
  if (items->empty()) co_return;

  http::Request request{
      .method = http::Method::Post,
      .url = base + "/api/stats/push",
      .headers = {http::credential("authorization", "Bearer " + token)},
      .body = http::JsonBody{push_body(*settings.sync_device_id, device_name(env::read), *items)},
      .redirects = http::Redirects::SameOrigin,
  };
  auto reply = co_await http::send_async(state.app->runtime(), std::move(client), std::move(request));
  if (!reply) co_return failed("request failed: " + reply.error().message, std::nullopt, items->size());
  // A reply that is not ok is reported with its status; the number of rows that were to be sent
  // goes with the event in both failure cases.
  if (!reply->ok()) {
    co_return failed("server returned HTTP " + std::to_string(reply->status), reply->status, items->size());
  }
  log::info(kStatsTarget, "stats push: uploaded {} daily rows", items->size());
}

}  // namespace dikto::sync::stats_push

namespace dikto::sync {
namespace {

constexpr std::string_view kSummaryTarget = "dikto_voice::commands::settings_cmds";

// The totals part of the summary reply; all three fields are read as 64-bit integers.
struct StatsRollupBody {
  std::int64_t words = 0;
  std::int64_t duration_ms = 0;
  std::int64_t saved_ms = 0;
};

// The summary reply as read; `until_date` may be absent, which reads as empty.
struct StatsSummaryBody {
  std::uint32_t window_days = 0;
  std::string since_date;
  std::string until_date;
  StatsRollupBody account;
  StatsRollupBody device;
  std::uint32_t device_count = 0;
  std::string server_time;
};

const json::RecordDef<StatsRollupBody>& rollup_def();
const json::RecordDef<StatsSummaryBody>& summary_def();
using RollupCodec = json::RecordCodec<StatsRollupBody, &rollup_def>;
using SummaryCodec = json::RecordCodec<StatsSummaryBody, &summary_def>;

const json::RecordDef<StatsRollupBody>& rollup_def() {
  using R = StatsRollupBody;
  using I64 = json::IntCodec<std::int64_t>;
  static const json::RecordDef<R> def{"StatsRollupBody", {
      json::field<&R::words, I64>("words"),
      json::field<&R::duration_ms, I64>("duration_ms"),
      json::field<&R::saved_ms, I64>("saved_ms"),
  }};
  return def;
}

const json::RecordDef<StatsSummaryBody>& summary_def() {
  using R = StatsSummaryBody;
  using namespace config::plain;
  static const json::RecordDef<R> def{"StatsSummaryBody", {
      json::field<&R::window_days, U32>("window_days"),
      json::field<&R::since_date, Str>("since_date"),
      json::field<&R::until_date, Str>("until_date").or_empty(),
      json::field<&R::account, RollupCodec>("account"),
      json::field<&R::device, RollupCodec>("device"),
      json::field<&R::device_count, U32>("device_count"),
      json::field<&R::server_time, Str>("server_time"),
  }};
  return def;
}

}  // namespace

boost::asio::awaitable<void> run_stats_push(state::AppState& state) {
  // A client that cannot be built is only logged at debug level; the push is skipped.
  auto client = client::api_client(stats_push::kStatsPushTimeoutSeconds);
  if (!client) {
    log::debug("dikto_voice::sync", "stats push client build failed: {}", client.error());
    co_return;
  }
  co_await stats_push::push_daily_stats(state, std::move(*client));
}

boost::asio::awaitable<Result<std::optional<std::string>>> get_stats_summary(state::AppState& state,
                                                                             std::optional<std::string> range) {
  namespace sc = history::stats_compute;
  std::optional<std::string> token;
  std::string base;
  std::string device_id;
  {
    auto store = co_await state.config->lock();
    const config::AppConfig& settings = store->config;
    token = stats_push::stats_credential(settings);
    const bool consent = settings.privacy.telemetry_enabled || settings.sync_enabled;
    const bool has_id = settings.sync_device_id && !text::is_blank(*settings.sync_device_id);
    // A closed gate answers an empty optional, not a failure.
    if (!consent || !token || !has_id) co_return std::optional<std::string>{};
    base = trim_trailing_slashes(settings.recipe_library_url);
    device_id = *settings.sync_device_id;
  }
  // This client is built with its own summary timeout rather than the push client's.
  auto client = http::Client::build(http::ClientOptions{.timeout = std::chrono::seconds(client::kSummaryTimeoutSeconds)});
  if (!client) co_return fail(std::move(client.error()));

  const time::Clock& clock = *state.sync->clock;
  const sc::StatsWindows window = sc::range_windows(sc::parse_range(range), sc::utc_today(clock));
  const std::string since = sc::format_day(window.start);
  const std::string until = sc::format_day(window.end);
  // Inclusive day count: a window from the 1st to the 7th gives 6 + 1 = 7.
  const std::int64_t span = (window.end - window.start).count() + 1;
  // The count sent is clamped to 1..90; a span larger than the 32-bit maximum is sent as 7
  // instead.
  const std::int64_t days = span > std::numeric_limits<std::uint32_t>::max() ? 7 : std::clamp<std::int64_t>(span, 1, 90);

  http::Request request{
      .url = base + "/api/stats/summary?days=" + std::to_string(days) + "&since=" + encoding::percent_encode(since) +
             "&until=" + encoding::percent_encode(until) + "&device_fingerprint=" + encoding::percent_encode(device_id),
      .headers = {http::credential("authorization", "Bearer " + *token)},
      .redirects = http::Redirects::SameOrigin,
  };
  auto reply = co_await http::send_async(state.app->runtime(), std::move(*client), std::move(request));
  // Every reply problem is logged and answered as none, so only a client build failure reaches the
  // caller as an error.
  auto refuse = [](const std::string& line) {
    log::warn(kSummaryTarget, "get_stats_summary: {}", line);
    return std::optional<std::string>{};
  };
  if (!reply) co_return refuse(reply.error().message);
  if (!reply->ok()) co_return refuse(client::refused_text("stats_summary_", *reply));
  auto body = json::read_whole_text<SummaryCodec>(reply->body);
  if (!body) co_return refuse(body.error());
  // The since date must match exactly; a mismatch means the service counted a different window.
  if (body->since_date != since) co_return refuse("server since " + body->since_date + " != requested " + since);
  if (!body->until_date.empty() && body->until_date != until) {
    co_return refuse("server until " + body->until_date + " != requested " + until);
  }
  // The service may leave out the until date only when the requested window ends today (UTC).
  if (body->until_date.empty() && until != sc::format_day(sc::utc_today(clock))) {
    co_return refuse("server omitted until for a range that ends " + until);
  }
  // The reply is written again from the record, so only the record's fields reach the caller.
  co_return json::write_text<SummaryCodec>(*body, json::Layout::Compact);
}

}  // namespace dikto::sync
