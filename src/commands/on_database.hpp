#pragma once
// The skeleton of the commands over data.db: each call opens its own
// connection, runs its query on it and drops it when it returns.

#include <filesystem>
#include <utility>

#include "history/database.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {

// Runs `query` on a fresh connection to the state's database; a failure to
// open it is the answer.
template <class Query>
auto on_database(const state::AppState& state, Query query) -> decltype(query(std::declval<db::Connection&>())) {
  auto conn = history::open_db(state.config_dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return query(*conn);
}

}  // namespace dikto::commands
