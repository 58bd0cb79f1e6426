#pragma once
// The stored application log (the logs table of data.db) as CSV text.

#include <string>
#include <utility>

#include "core/result.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::commands::logs_cmds {

// The CSV text and its suggested file name "dikto-logs-YYYYMMDD-HHMMSS.csv"
// (UTC). The state's logger first stores what it still holds (waiting a
// bounded time). The text is "id,level,message,module,timestamp" and a line
// per row, oldest first: the id bare, the other values in double quotes, the
// message redacted once more with its quotes doubled; every line ends in a
// line feed. Errors: the database's text; nothing partial is returned.
Result<std::pair<std::string, std::string>> build_logs_csv(const state::AppState& state);

}  // namespace dikto::commands::logs_cmds
