#include "history/entry_codec.hpp"

#include <array>

namespace dikto::history {
namespace {

constexpr std::array<std::string_view, kEntryFieldCount> kFieldNames = {
    "id", "entry_type", "created_at", "updated_at", "sync_status", "title", "content",
    "attachments", "tags", "color", "is_pinned", "priority", "due_date", "subtasks",
    "is_completed", "reminder_at", "rrule", "archived_at", "deleted_at", "target_app",
    "target_app_name", "duration_ms", "word_count", "stt_latency_ms", "stt_mode",
    "dictation_language", "session_mode", "stt_provider", "note_order", "active_mode_id",
    "active_mode_name", "improve_active", "context_sources", "auto_activated", "pipeline_timing",
    "raw_stt", "stt_replies", "stt_words", "fidelity_flag"};

struct Alias {
  std::string_view key;
  int field;
};
constexpr std::array<Alias, 17> kAliases = {{
    {"targetAppName", 20}, {"durationMs", 21}, {"wordCount", 22}, {"sttLatencyMs", 23},
    {"sttMode", 24}, {"sttProvider", 27}, {"noteOrder", 28}, {"activeModeId", 29},
    {"activeModeName", 30}, {"improveActive", 31}, {"contextSources", 32}, {"autoActivated", 33},
    {"pipelineTiming", 34}, {"rawStt", 35}, {"sttReplies", 36}, {"sttWords", 37},
    {"fidelityFlag", 38},
}};

void put(JsonOut& out, const std::string& s) { out.string(s); }
void put(JsonOut& out, bool b) { out.boolean(b); }
void put(JsonOut& out, std::uint8_t v) { out.unsigned_integer(v); }
void put(JsonOut& out, std::uint32_t v) { out.unsigned_integer(v); }
void put(JsonOut& out, std::int64_t v) { out.integer(v); }
void put(JsonOut& out, const Instant& t) { out.string(time::format_rfc3339(t, time::Fraction::Auto)); }
void put(JsonOut& out, const std::vector<std::string>& list) {
  out.begin_array();
  for (const auto& s : list) out.string(s);
  out.end_array();
}
void put(JsonOut& out, const std::vector<Subtask>& list) {
  out.begin_array();
  for (const auto& s : list) write_subtask(out, s);
  out.end_array();
}
template <class T>
void put(JsonOut& out, const std::optional<T>& v) {
  if (v) {
    put(out, *v);
  } else {
    out.null();
  }
}

}  // namespace

std::string_view entry_field_name(int field) {
  return field >= 0 && field < kEntryFieldCount ? kFieldNames[static_cast<std::size_t>(field)] : "";
}

int entry_field_from_name(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == key) return static_cast<int>(i);
  }
  for (const auto& a : kAliases) {
    if (a.key == key) return a.field;
  }
  return kNoField;
}

void write_subtask(JsonOut& out, const Subtask& s) {
  out.begin_object();
  out.key("title");
  out.string(s.title);
  out.key("is_completed");
  out.boolean(s.is_completed);
  out.end_object();
}

void write_entry(JsonOut& out, const Entry& e) {
  int field = 0;
  auto member = [&](const auto& value) {
    out.key(kFieldNames[static_cast<std::size_t>(field++)]);
    put(out, value);
  };
  auto member_if_present = [&](const auto& value) {
    if (value) {
      member(value);
    } else {
      ++field;
    }
  };
  out.begin_object();
  member(e.id);
  member(e.entry_type);
  member(e.created_at);
  member(e.updated_at);
  member(e.sync_status);
  member(e.title);
  member(e.content);
  member(e.attachments);
  member(e.tags);
  member(e.color);
  member(e.is_pinned);
  member(e.priority);
  member(e.due_date);
  member(e.subtasks);
  member(e.is_completed);
  member(e.reminder_at);
  member(e.rrule);
  member(e.archived_at);
  member(e.deleted_at);
  member(e.target_app);
  member(e.target_app_name);
  member(e.duration_ms);
  member(e.word_count);
  member(e.stt_latency_ms);
  member(e.stt_mode);
  member(e.dictation_language);
  member(e.session_mode);
  member(e.stt_provider);
  member(e.note_order);
  member(e.active_mode_id);
  member(e.active_mode_name);
  member(e.improve_active);
  member(e.context_sources);
  member(e.auto_activated);
  member(e.pipeline_timing);
  member_if_present(e.raw_stt);
  member_if_present(e.stt_replies);
  member_if_present(e.stt_words);
  member_if_present(e.fidelity_flag);
  out.end_object();
}

std::string serialize_entry(const Entry& entry, JsonStyle style) {
  JsonOut out(style);
  write_entry(out, entry);
  return out.take();
}

std::string serialize_subtask(const Subtask& subtask, JsonStyle style) {
  JsonOut out(style);
  write_subtask(out, subtask);
  return out.take();
}

}  // namespace dikto::history
