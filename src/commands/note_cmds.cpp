// The read-only lists of the notes, tasks and reminders views: scope counts,
// labels, note search, the nearest entries, pages by type and the reminders.
// Each call opens its own connection, runs one query and drops it.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/arg_records.hpp"
#include "commands/on_database.hpp"
#include "core/json/writer.hpp"
#include "history/database.hpp"
#include "history/embedding.hpp"
#include "history/entry_codec.hpp"
#include "history/entry_queries.hpp"
#include "history/snippets.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

// Passes a failed query's error on unchanged; otherwise writes the whole list as one compact JSON
// array, each entry through EntryCodec, so an empty result replies with an empty array.
Result<JsonText> entries_reply(Result<std::vector<history::Entry>> entries) {
  if (!entries) return std::unexpected(std::move(entries.error()));
  return JsonText{json::write_text<json::ListCodec<history::EntryCodec>>(*entries, json::Layout::Compact)};
}

// A limit or offset as SQLite binds it: the default when none, and past the
// largest signed value the largest (no page is that long anyway).
std::int64_t sql_count(std::optional<std::uint64_t> value, std::uint64_t fallback) {
  // Example: with no value and a fallback of 100 the bound is 100; a value of 2^64-1 is first cut
  // to 2^63-1, so the cast to the signed type never yields a negative count.
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value.value_or(fallback), std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

void register_note_commands(CommandSet& set) {
  // The counts have their own JSON writer, so the reply is built here rather than through
  // entries_reply; a failure to open the database or to count is passed on as the reply's error.
  set.sync("get_note_scope_counts", args(arg::state()), [](state::AppState& state) -> Result<JsonText> {
    auto counts = on_database(state, [](db::Connection& c) { return history::get_note_scope_counts(c); });
    if (!counts) return std::unexpected(std::move(counts.error()));
    return JsonText{history::note_scope_counts_json(*counts)};
  });
  set.sync("get_note_labels", args(arg::state(), arg::optional_text("scope")),
           [](state::AppState& state, std::optional<std::string> scope) {
             // An absent scope is handed on as nullopt, and the labels query decides what that
             // means; its result is returned as it is.
             return on_database(state, [&](db::Connection& c) { return history::get_note_labels(c, scope); });
           });
  set.sync("search_notes", args(arg::state(), arg::search_notes_args()), [](state::AppState& state, SearchNotesArgs a) {
    return entries_reply(on_database(state, [&](db::Connection& c) {
      // The page defaults to 100 entries from offset 0: a caller sending offset 200 and no limit
      // gets the third page of 100.
      return history::search_notes(c, a.query, a.label, a.scope, sql_count(a.limit, 100),
                                   sql_count(a.offset, 0));
    }));
  });
  using Count = json::IntCodec<std::uint64_t>;
  // The query embedding arrives as a JSON list of floats and is passed on as received; the default
  // asks for the 10 nearest entries.
  set.sync("search_similar",
           args(arg::state(), arg::value<json::ListCodec<json::F32Codec>>("queryEmbedding"),
                arg::optional_value<Count>("limit")),
           [](state::AppState& state, std::vector<float> query, std::optional<std::uint64_t> limit) {
             return on_database(state, [&](db::Connection& c) {
               // The reply is the ids the query returns, not whole entries, so entries_reply is
               // not used here.
               return history::search_similar_entry_ids(c, query, sql_count(limit, 10));
             });
           });
  set.sync("get_entries_by_type", args(arg::state(), arg::get_entries_by_type_args()),
           [](state::AppState& state, GetEntriesByTypeArgs a) {
             return entries_reply(on_database(state, [&](db::Connection& c) {
               // The type and scope are passed on as received, with the same paging defaults as
               // search_notes: 100 entries from offset 0.
               return history::get_entries_by_type(c, a.entry_type, a.scope, sql_count(a.limit, 100),
                                                   sql_count(a.offset, 0));
             }));
           });
  set.sync("get_entries_with_reminder", args(arg::state(), arg::get_entries_with_reminder_args()),
           [](state::AppState& state, GetEntriesWithReminderArgs a) {
             return entries_reply(on_database(state, [&](db::Connection& c) {
               // The reminders list pages larger by default, 200 entries from offset 0.
               return history::get_entries_with_reminder(c, sql_count(a.limit, 200), sql_count(a.offset, 0));
             }));
           });
  set.sync("get_reminders_due_on", args(arg::state(), arg::get_reminders_due_on_args()),
           [](state::AppState& state, GetRemindersDueOnArgs a) {
             return entries_reply(on_database(state, [&](db::Connection& c) {
               // The day's bounds go to the query as received; there is no offset, so only the
               // first page, by default 50 entries, can be read.
               return history::get_reminders_due_between(c, a.day_start, a.day_end, sql_count(a.limit, 50));
             }));
           });
  set.sync("get_snippets", args(arg::state()), [](state::AppState& state) -> Result<JsonText> {
    // The snippet list comes back from the query already as JSON text and is moved into the reply
    // without being parsed again.
    auto list = on_database(state, [](db::Connection& c) { return history::get_snippets_json(c); });
    if (!list) return std::unexpected(std::move(list.error()));
    return JsonText{std::move(*list)};
  });
  set.sync("add_snippet", args(arg::state(), arg::text("trigger"), arg::text("expansion")),
           [](state::AppState& state, std::string trigger, std::string expansion) {
             // Trigger and expansion are passed on untrimmed; what a repeated trigger does is left
             // to add_snippet.
             return on_database(state, [&](db::Connection& c) { return history::add_snippet(c, trigger, expansion); });
           });
  set.sync("remove_snippet", args(arg::state(), arg::text("trigger")), [](state::AppState& state, std::string trigger) {
    // The trigger must match as sent; whether an unknown trigger is an error is up to
    // remove_snippet.
    return on_database(state, [&](db::Connection& c) { return history::remove_snippet(c, trigger); });
  });
}

}  // namespace dikto::commands
