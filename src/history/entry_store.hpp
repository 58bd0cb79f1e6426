#pragma once
// Entries to and from rows of the table entries, and the operations on single
// entries. Every operation runs on the caller's connection in autocommit mode
// and returns SQLite's message (or the row reader's conversion error).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "history/entry.hpp"

namespace dikto::history {

// Every query that yields entries starts with this text and adds its own FROM,
// WHERE, ORDER BY and LIMIT, so row_to_entry() can read columns 0..38 by position.
inline constexpr std::string_view kEntrySelect =
    "SELECT id, entry_type, created_at, updated_at, sync_status, title, content, attachments, "
    "tags, color, is_pinned, priority, due_date, subtasks, is_completed, reminder_at, rrule, "
    "archived_at, deleted_at, target_app, target_app_name, duration_ms, word_count, "
    "stt_latency_ms, stt_mode, dictation_language, session_mode, stt_provider, note_order, "
    "active_mode_id, active_mode_name, improve_active, context_sources, auto_activated, "
    "pipeline_timing, raw_stt, fidelity_flag, stt_replies, stt_words";

// The column form of an instant: RFC 3339 UTC with "+00:00" and a fraction of
// 3, 6 or 9 digits only when not zero.
std::string column_time(time::Instant t);

// Inserts one row; an existing id fails with SQLite's primary-key error.
Status insert_entry(db::Connection& conn, const Entry& entry);

// Reads the current row of an entry select. Unreadable dates, lists and
// counters never fail the row (see the column rules in the .cpp); `clock`
// gives the time used for an unparsable created_at or updated_at.
Result<Entry> row_to_entry(const db::Statement& row, const time::Clock& clock = time::system_clock());

// Steps the prepared entry select to its end; the first unreadable row fails the list.
Result<std::vector<Entry>> read_entries(db::Statement& select);

Result<std::optional<Entry>> get_entry(db::Connection& conn, std::string_view id);

// Rewrites the row with the entry's id (not raw_stt, fidelity_flag,
// stt_replies, stt_words). With mark_pending a note, task or snippet is written
// with sync_status "pending". Returns whether the row existed.
Result<bool> update_entry(db::Connection& conn, const Entry& entry, bool mark_pending);

// Replaces the pipeline_timing column alone; an unknown id changes nothing.
Status set_pipeline_timing(db::Connection& conn, std::string_view id, std::string_view timing_json);

// Deletes the entry and its vector row. With record_pending_delete a note,
// task or snippet leaves a sync_pending_deletes row first. Returns whether an
// entry row was deleted.
Result<bool> delete_entry(db::Connection& conn, std::string_view id, bool record_pending_delete,
                          const time::Clock& clock = time::system_clock());

// Deletes every note in the trash (deleted_at set), recording each deletion
// for the sync push. Returns how many ids it found.
Result<std::uint64_t> empty_trash(db::Connection& conn, const time::Clock& clock = time::system_clock());

}  // namespace dikto::history
