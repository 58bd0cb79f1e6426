/*
 * Snippets are stored as entries rows of type "snippet", with the trigger in title and the
 * expansion in content. Listing, replacing and removing all work on a window of at most
 * kSnippetWindow such entries from get_entries_by_type, so snippets outside it are never touched
 * here. Triggers match without regard to ASCII case, after trimming the lookup text. The one-time
 * move from settings and the per-type counts with their JSON form share the same entry helpers.
 */
#include "history/snippets.hpp"

#include <utility>

#include "core/encoding.hpp"
#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "history/database.hpp"
#include "history/embedding.hpp"
#include "history/entry_queries.hpp"
#include "history/entry_store.hpp"

namespace dikto::history {
namespace {

// Built once on first call. The field names become the JSON keys.
const json::RecordDef<WorkspaceEntryCounts>& workspace_entry_counts_def() {
  using R = WorkspaceEntryCounts;
  using I64 = json::IntCodec<std::int64_t>;
  static const json::RecordDef<R> def{"WorkspaceEntryCounts", {
      json::field<&R::note, I64>("note"),
      json::field<&R::task, I64>("task"),
      json::field<&R::snippet, I64>("snippet"),
      json::field<&R::history, I64>("history"),
  }};
  return def;
}

// Writes the entry row and then its embedding row. Both callers run this inside in_transaction, so
// an embedding failure also undoes the entry.
Status insert_snippet(db::Connection& conn, const config::Snippet& snippet, time::Instant now) {
  auto id = encoding::uuid_v4();
  if (!id) return std::unexpected(std::move(id.error()));
  Entry e;
  e.id = std::move(*id);
  e.entry_type = "snippet";
  e.created_at = now;
  e.updated_at = now;
  e.sync_status = "pending";
  e.title = snippet.trigger;
  e.content = snippet.expansion;
  if (auto st = insert_entry(conn, e); !st) return st;
  return upsert_entry_embedding(conn, e.id);
}

// Only the lookup trigger is trimmed. A stored title "Sig" matches " sig ", while an entry without
// a title never matches.
bool matches_trigger(const Entry& e, std::string_view trigger) {
  return e.title && text::equals_ascii_ci(*e.title, text::trim(trigger));
}

Result<std::vector<Entry>> snippet_window(db::Connection& conn) {
  return get_entries_by_type(conn, "snippet", std::nullopt, kSnippetWindow, 0);
}

}  // namespace

// Built by hand. out.size() > 1 means an element follows "[", so a comma is needed. A missing
// title is written as an empty string.
Result<std::string> get_snippets_json(db::Connection& conn) {
  auto window = snippet_window(conn);
  if (!window) return std::unexpected(std::move(window.error()));
  std::string out = "[";
  for (const Entry& e : *window) {
    if (out.size() > 1) out += ',';
    out += "{\"trigger\":";
    json::append_quoted(out, e.title.value_or(""));
    out += ",\"expansion\":";
    json::append_quoted(out, e.content);
    out += '}';
  }
  return out + "]";
}

// The window is read before the transaction. Every snippet with a matching trigger is deleted,
// ignoring the result, and then the new one is inserted, so repeated adds leave a single entry.
Status add_snippet(db::Connection& conn, std::string_view trigger, std::string_view expansion,
                   const time::Clock& clock) {
  auto window = snippet_window(conn);
  if (!window) return std::unexpected(std::move(window.error()));
  return in_transaction(conn, [&]() -> Status {
    for (const Entry& e : *window) {
      if (matches_trigger(e, trigger)) (void)delete_entry(conn, e.id, true, clock);
    }
    return insert_snippet(conn, {std::string(trigger), std::string(expansion)}, clock.now());
  });
}

// Deletes only the first match and returns delete_entry's answer. Returns false when no trigger
// matches.
Result<bool> remove_snippet(db::Connection& conn, std::string_view trigger, const time::Clock& clock) {
  auto window = snippet_window(conn);
  if (!window) return std::unexpected(std::move(window.error()));
  for (const Entry& e : *window) {
    if (matches_trigger(e, trigger)) return delete_entry(conn, e.id, true, clock);
  }
  return false;
}

Result<bool> migrate_snippets_from_config(const std::filesystem::path& dir,
                                          const std::vector<config::Snippet>& snippets, const time::Clock& clock) {
  if (snippets.empty()) return false;
  auto conn = open_db(dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Counts every snippet row regardless of archived or deleted state, so any earlier snippet stops
  // the move.
  auto present = count_rows(*conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'snippet'");
  if (!present) return std::unexpected(std::move(present.error()));
  if (*present > 0) return false;
  // Taken once, so every inserted snippet shares the same created_at.
  const time::Instant now = clock.now();
  Status moved = in_transaction(*conn, [&]() -> Status {
    for (const config::Snippet& s : snippets) {
      if (auto st = insert_snippet(*conn, s, now); !st) return st;
    }
    return {};
  });
  if (!moved) return std::unexpected(std::move(moved.error()));
  log::info("dikto_voice::db", "Migrated {} snippets from config to DB", snippets.size());
  return true;
}

// One query per type, and the first failure aborts. Entry types other than these four are not
// counted.
Result<WorkspaceEntryCounts> count_entries_by_type(db::Connection& conn) {
  WorkspaceEntryCounts counts;
  for (auto [sql, out] : {std::pair{"SELECT COUNT(*) FROM entries WHERE entry_type = 'note'", &counts.note},
                          {"SELECT COUNT(*) FROM entries WHERE entry_type = 'task'", &counts.task},
                          {"SELECT COUNT(*) FROM entries WHERE entry_type = 'snippet'", &counts.snippet},
                          {"SELECT COUNT(*) FROM entries WHERE entry_type = 'history'", &counts.history}}) {
    auto n = count_rows(conn, sql);
    if (!n) return std::unexpected(std::move(n.error()));
    *out = *n;
  }
  return counts;
}

std::string workspace_entry_counts_json(const WorkspaceEntryCounts& counts) {
  using Codec = json::RecordCodec<WorkspaceEntryCounts, &workspace_entry_counts_def>;
  return json::write_text<Codec>(counts, json::Layout::Compact);
}

}  // namespace dikto::history
