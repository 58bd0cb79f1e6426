/*
 * Clears the history in order. History entries and their vector rows are deleted in one
 * transaction, then the recordings. The history-cleared event (payload "null") is sent only after
 * both succeed. The three-argument overload takes the recordings step as a callable, and the
 * two-argument one passes recording::delete_all_recordings on the same folder.
 */
#include "history/clear_history.hpp"

#include "history/database.hpp"
#include "history/recording.hpp"

namespace dikto::history {
namespace {

Status delete_history_rows(db::Connection& conn) {
  if (auto st = conn.exec("BEGIN DEFERRED"); !st) return st;
  // vec_entries rows go first, while their entries still exist for the subquery to select.
  Status st = conn.exec(
      "DELETE FROM vec_entries WHERE entry_id IN (SELECT id FROM entries WHERE entry_type = 'history');"
      "DELETE FROM entries WHERE entry_type = 'history';"
      "COMMIT");
  // A failed statement (or a failed commit) leaves the transaction open:
  // undo everything it did.
  if (!st) (void)conn.exec("ROLLBACK");
  return st;
}

}  // namespace

Status clear_history(const std::filesystem::path& dir, platform::EventSink& events) {
  return clear_history(dir, events, [&dir] { return recording::delete_all_recordings(dir); });
}

Status clear_history(const std::filesystem::path& dir, platform::EventSink& events,
                     const std::function<Status()>& delete_recordings) {
  {
    auto conn = open_db(dir);
    if (!conn) return std::unexpected(conn.error());
    if (auto st = delete_history_rows(*conn); !st) return st;
    // If this fails, the committed row deletion stays and no event is sent.
    if (auto st = delete_recordings(); !st) return st;
  }
  (void)events.emit(kHistoryClearedEvent, "null");
  return ok();
}

}  // namespace dikto::history
