/*
 * Builds Entry values for round-trip tests. full_entry fills every field, many with boundary
 * values, and minimal_entry fills only the fields an entry must have, with fixed timestamps and
 * content derived from the id.
 */
#pragma once
// Entries with every field set, for round trips.

#include "history/entry.hpp"

namespace dikto::history::testing {

// The title holds a quote, a newline and non-ASCII bytes, the tags include a quote and the
// attachments an empty string, so any escaping or quoting loss in a round trip shows up as a
// mismatch.
inline Entry full_entry(const std::string& id = "e-1") {
  Entry e;
  e.id = id;
  e.entry_type = "task";
  e.created_at = {1717236000, 123456789};
  e.updated_at = {1717236001, 250000000};
  e.sync_status = "synced";
  e.title = "Tit\"le\n\xce\xb1";
  e.content = "body";
  e.attachments = {"a.png", ""};
  e.tags = {"work", "x\"y"};
  e.color = "#ff0000";
  e.is_pinned = true;
  e.priority = 255;
  e.due_date = time::Instant{253402300799, 999999999};  // 9999-12-31T23:59:59.999999999Z
  e.subtasks = std::vector<Subtask>{{"one", true}, {"two", false}};
  e.is_completed = false;
  e.reminder_at = time::Instant{-62135596800, 1500};  // 0001-01-01T00:00:00.000001500Z
  e.rrule = "FREQ=DAILY";
  // The epoch itself, zero seconds and zero nanoseconds, so a round trip must keep a zero instant
  // distinct from an unset optional.
  e.archived_at = time::Instant{0, 0};
  e.deleted_at = time::Instant{1, 1000};
  e.target_app = "slack.exe";
  e.target_app_name = "Slack";
  // The largest 32-bit unsigned value, so a narrower or signed store would change it.
  e.duration_ms = 4294967295u;
  e.word_count = 0;
  e.stt_latency_ms = 12;
  e.stt_mode = "cloud";
  e.dictation_language = "en";
  e.session_mode = "dictation";
  e.stt_provider = "groq";
  // The smallest 64-bit signed value, written as a subtraction because the literal
  // 9223372036854775808 does not fit in long long and could not be negated.
  e.note_order = -9223372036854775807LL - 1;
  e.active_mode_id = "m1";
  e.active_mode_name = "Mail";
  e.improve_active = true;
  e.context_sources = R"([{"id":"app","text":"x"}])";
  e.auto_activated = false;
  e.pipeline_timing = R"({"v":1})";
  e.raw_stt = "raw";
  e.stt_replies = R"(["a"])";
  e.stt_words = "[]";
  e.fidelity_flag = false;
  return e;
}

// Only the fields an entry must have.
inline Entry minimal_entry(const std::string& id, const std::string& type = "history") {
  // Leaves every optional field unset; the tests start from it and set only what each case needs.
  Entry e;
  e.id = id;
  e.entry_type = type;
  e.created_at = {1700000000, 0};
  e.updated_at = {1700000000, 0};
  e.sync_status = "synced";
  e.content = "text of " + id;
  return e;
}

}  // namespace dikto::history::testing
