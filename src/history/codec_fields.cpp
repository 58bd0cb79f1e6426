/*
 * Tables and message builders that the entry readers share, keyed by a field's number from 0 to
 * 38. A reader asks field_class for the kind of value to read, and is_required and may_end_early
 * for whether the field may be absent. For the text of a failure it uses expected_for with the
 * found_* helpers and the invalid_* builders. A value that was read then goes through store into
 * its Entry member. The functions keep no state, so they may be called in any order.
 */
#include "history/codec_fields.hpp"

#include <charconv>
#include <cmath>

#include "history/json_out.hpp"

namespace dikto::history::codec {

// Every number not listed (5, 9, 16, 19, 20, 24 to 27, 29, 30, 32 and 34 to 37) is optional text,
// and so is any number outside 0 to 38.
FieldClass field_class(int field) {
  using enum FieldClass;
  switch (field) {
    case 0: case 1: case 4: case 6: return Text;
    case 2: case 3: return Time;
    case 7: case 8: return TextList;
    case 10: return Bool;
    case 11: return OptU8;
    case 12: case 15: case 17: case 18: return OptTime;
    case 13: return OptSubtasks;
    case 14: case 31: case 33: case 38: return OptBool;
    case 21: case 22: case 23: return OptU32;
    case 28: return I64;
    default: return OptText;
  }
}

// Nine fields are required; note_order (28) has the plain I64 class but is not among them.
bool is_required(int field) {
  switch (field) {
    case 0: case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 10: return true;
    default: return false;
  }
}

// True for 20 to 24 and for 27 onward; 25 and 26 in between, and every field below 20, return
// false.
bool may_end_early(int field) { return (field >= 20 && field <= 24) || field >= 27; }

// Maps each class to the wording a wrong-kind message ends with; the integer classes name their
// width, as u32 for OptU32.
std::string_view expected_for(FieldClass c) {
  using enum FieldClass;
  switch (c) {
    case Text: case OptText: return kExpectString;
    case TextList: case OptSubtasks: return kExpectSeq;
    case Bool: case OptBool: return kExpectBool;
    case OptU8: return "u8";
    case OptU32: return "u32";
    case I64: return "i64";
    case Time: case OptTime: return kExpectTime;
  }
  // Reached only by a FieldClass value outside the eleven enumerators, which the switch covers in
  // full.
  return "";
}

// std::get throws std::bad_variant_access when the alternative does not match the field's class,
// and a number outside 0 to 38 is ignored. String, list and subtask alternatives are taken from
// the rvalue so their buffers move; the scalar ones are copied.
void store(Entry& e, int field, FieldValue&& v) {
  using S = std::string;
  using OS = std::optional<std::string>;
  using OB = std::optional<bool>;
  using OT = std::optional<Instant>;
  using OU = std::optional<std::uint32_t>;
  switch (field) {
    case 0: e.id = std::get<S>(std::move(v)); break;
    case 1: e.entry_type = std::get<S>(std::move(v)); break;
    case 2: e.created_at = std::get<Instant>(v); break;
    case 3: e.updated_at = std::get<Instant>(v); break;
    case 4: e.sync_status = std::get<S>(std::move(v)); break;
    case 5: e.title = std::get<OS>(std::move(v)); break;
    case 6: e.content = std::get<S>(std::move(v)); break;
    case 7: e.attachments = std::get<std::vector<S>>(std::move(v)); break;
    case 8: e.tags = std::get<std::vector<S>>(std::move(v)); break;
    case 9: e.color = std::get<OS>(std::move(v)); break;
    case 10: e.is_pinned = std::get<bool>(v); break;
    case 11: e.priority = std::get<std::optional<std::uint8_t>>(v); break;
    case 12: e.due_date = std::get<OT>(v); break;
    case 13: e.subtasks = std::get<std::optional<std::vector<Subtask>>>(std::move(v)); break;
    case 14: e.is_completed = std::get<OB>(v); break;
    case 15: e.reminder_at = std::get<OT>(v); break;
    case 16: e.rrule = std::get<OS>(std::move(v)); break;
    case 17: e.archived_at = std::get<OT>(v); break;
    case 18: e.deleted_at = std::get<OT>(v); break;
    case 19: e.target_app = std::get<OS>(std::move(v)); break;
    case 20: e.target_app_name = std::get<OS>(std::move(v)); break;
    case 21: e.duration_ms = std::get<OU>(v); break;
    case 22: e.word_count = std::get<OU>(v); break;
    case 23: e.stt_latency_ms = std::get<OU>(v); break;
    case 24: e.stt_mode = std::get<OS>(std::move(v)); break;
    case 25: e.dictation_language = std::get<OS>(std::move(v)); break;
    case 26: e.session_mode = std::get<OS>(std::move(v)); break;
    case 27: e.stt_provider = std::get<OS>(std::move(v)); break;
    case 28: e.note_order = std::get<std::int64_t>(v); break;
    case 29: e.active_mode_id = std::get<OS>(std::move(v)); break;
    case 30: e.active_mode_name = std::get<OS>(std::move(v)); break;
    case 31: e.improve_active = std::get<OB>(v); break;
    case 32: e.context_sources = std::get<OS>(std::move(v)); break;
    case 33: e.auto_activated = std::get<OB>(v); break;
    case 34: e.pipeline_timing = std::get<OS>(std::move(v)); break;
    case 35: e.raw_stt = std::get<OS>(std::move(v)); break;
    case 36: e.stt_replies = std::get<OS>(std::move(v)); break;
    case 37: e.stt_words = std::get<OS>(std::move(v)); break;
    case 38: e.fidelity_flag = std::get<OB>(v); break;
    default: break;
  }
}

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string found_integer(std::string_view digits) { return "integer `" + std::string(digits) + "`"; }

// Example: 3.0 prints as 3 in to_chars' shortest form, gets .0 appended and gives floating point
// `3.0`; 1e+20 already holds an e and stays as it is. inf and nan get no suffix.
std::string found_float(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return "floating point `" + s + "`";
}

// The text is appended by append_json_string, so the message shows it in its JSON string form
// after the word string.
std::string found_string(std::string_view s) {
  std::string out = "string ";
  append_json_string(out, s);
  return out;
}

// Example: invalid_type(found_integer("5"), kExpectString) gives invalid type: integer `5`,
// expected a string.
std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

// Example: invalid_length(3, kExpectSubtaskLen) gives invalid length 3, expected struct Subtask
// with 2 elements.
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

}  // namespace dikto::history::codec
