// The statistics and dashboard views: one day's counters, the all-time
// aggregate and the dashboard of a range. Read-only, one connection per call.

#include <optional>
#include <string>

#include "commands/all_commands.hpp"
#include "commands/on_database.hpp"
#include "history/daily_stats.hpp"
#include "history/dashboard_stats.hpp"

namespace dikto::commands {

void register_stats_commands(CommandSet& set) {
  set.sync("get_daily_stats", args(arg::state(), arg::optional_text("date")),
           [](state::AppState& state, std::optional<std::string> date) {
             return on_database(state, [&](db::Connection& c) { return history::get_daily_stats(c, date); });
           });
  set.sync("get_aggregate_stats", args(arg::state()), [](state::AppState& state) {
    return on_database(state, [](db::Connection& c) { return history::get_aggregate_stats(c); });
  });
  set.sync("get_dashboard_stats", args(arg::state(), arg::optional_text("range")),
           [](state::AppState& state, std::optional<std::string> range) {
             return on_database(state, [&](db::Connection& c) {
               return history::get_dashboard_stats(c, history::stats_compute::parse_range(range));
             });
           });
}

}  // namespace dikto::commands
