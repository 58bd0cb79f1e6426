#pragma once
// The one record kept for every history item, note, task and snippet: one row
// of the table entries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace dikto::history {

using time::Instant;

// One checklist item of a task.
struct Subtask {
  std::string title;
  bool is_completed = false;

  friend bool operator==(const Subtask&, const Subtask&) = default;
};

// Fields in declaration order; the order is that of the JSON members and of
// the array form the readers accept.
struct Entry {
  std::string id;
  std::string entry_type;  // "history", "note", "task", "snippet"
  Instant created_at;
  Instant updated_at;
  std::string sync_status;  // "pending" or "synced"
  std::optional<std::string> title;
  std::string content;
  std::vector<std::string> attachments;
  std::vector<std::string> tags;
  std::optional<std::string> color;
  bool is_pinned = false;
  std::optional<std::uint8_t> priority;
  std::optional<Instant> due_date;
  std::optional<std::vector<Subtask>> subtasks;
  std::optional<bool> is_completed;
  std::optional<Instant> reminder_at;
  std::optional<std::string> rrule;
  std::optional<Instant> archived_at;
  std::optional<Instant> deleted_at;
  std::optional<std::string> target_app;
  std::optional<std::string> target_app_name;
  std::optional<std::uint32_t> duration_ms;
  std::optional<std::uint32_t> word_count;
  std::optional<std::uint32_t> stt_latency_ms;
  std::optional<std::string> stt_mode;
  std::optional<std::string> dictation_language;
  std::optional<std::string> session_mode;
  std::optional<std::string> stt_provider;
  std::int64_t note_order = 0;
  std::optional<std::string> active_mode_id;
  std::optional<std::string> active_mode_name;
  std::optional<bool> improve_active;
  std::optional<std::string> context_sources;  // JSON text, opaque here
  std::optional<bool> auto_activated;
  std::optional<std::string> pipeline_timing;  // JSON text, opaque here
  std::optional<std::string> raw_stt;
  std::optional<std::string> stt_replies;  // JSON text, opaque here
  std::optional<std::string> stt_words;    // JSON text, opaque here
  std::optional<bool> fidelity_flag;

  friend bool operator==(const Entry&, const Entry&) = default;
};

inline constexpr int kEntryFieldCount = 39;

}  // namespace dikto::history
