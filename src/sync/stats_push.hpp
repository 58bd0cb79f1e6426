#pragma once
// This device's daily usage for the last 30 days, uploaded to the maker's
// service (the whole window every time), and the account's usage summary
// read back for a range. Both need an account credential and the user's
// consent: telemetry or sync switched on.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "core/db/sqlite.hpp"
#include "core/http/http.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "history/daily_stats.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::sync::stats_push {

inline constexpr std::uint64_t kStatsPushTimeoutSeconds = 60;

// `device_token` trimmed, or none when it is missing or blank.
std::optional<std::string> stats_credential(const config::AppConfig& settings);

// COMPUTERNAME, else (only when it is unset) HOSTNAME, trimmed; none when
// blank or unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> device_name(const EnvReader& read_env);

// The days of the 30-day window ending today (UTC), oldest first: each
// day's counts, its history durations (else 150 words a minute), and its 12
// most used applications, sensitive ones as "(private)".
Result<std::vector<history::StatsItem>> collect_daily_rows(db::Connection& conn, const config::AppConfig& settings,
                                                           const time::Clock& clock);

// {"device_fingerprint", "device_name", "items"}.
std::string push_body(std::string_view device_id, const std::optional<std::string>& name,
                      const std::vector<history::StatsItem>& items);

// One upload with the given client. Makes and saves a device id first when
// there is none. Failures are logged and sent as "stats_push_failed".
boost::asio::awaitable<void> push_daily_stats(state::AppState& state, http::Client client);

}  // namespace dikto::sync::stats_push

namespace dikto::sync {

// push_daily_stats with a client of its own.
boost::asio::awaitable<void> run_stats_push(state::AppState& state);

// The account's and this device's totals for a range ("7d", "30d", "90d",
// "month", "prev_month"; anything else is 7 days) as the service counted
// them, checked against the window asked for. Null (none) when the gate is
// closed or anything is amiss (logged); fails only when no HTTP client can be
// made.
boost::asio::awaitable<Result<std::optional<std::string>>> get_stats_summary(state::AppState& state,
                                                                             std::optional<std::string> range);

}  // namespace dikto::sync
