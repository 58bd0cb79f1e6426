/*
 * Defines the JSON shape of Entry and Subtask once, as record definitions listing each field's
 * key, member and codec, and routes every reader, writer and field-name lookup through them. The
 * definitions are function-local statics, built on first use. Timestamps go through TimeCodec,
 * which reads with parse_datetime and writes RFC 3339 text. Whole-text entry parsing renames the
 * reader's null wording to "null", while value-based reading gets the same wording through
 * kNullCtx.
 */
#include "history/entry_codec.hpp"

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "history/datetime.hpp"

namespace dikto::history {
namespace {

namespace j = dikto::json;

// Passed to the string readers as the expected kind, for the messages given when a timestamp field
// holds something other than a string.
constexpr std::string_view kExpectTime = "an RFC 3339 formatted date and time string";

// Found nulls are named "null" in this record's messages.
constexpr j::ValueContext kNullCtx{j::kNullWord};

// The text reader names a found null "unit value"; this record says "null".
std::string rename_null(std::string message) {
  // Only the leading prefix is replaced: "invalid type: unit value, ..." becomes "invalid type:
  // null, ..."; any other message passes unchanged.
  constexpr std::string_view kFrom = "invalid type: unit value,";
  if (message.starts_with(kFrom)) message.replace(0, kFrom.size(), "invalid type: null,");
  return message;
}

struct TimeCodec {
  using type = Instant;
  static Result<Instant> read_text(j::TextReader& r) {
    auto s = r.read_str(kExpectTime);
    if (!s) return std::unexpected(std::move(s.error()));
    auto t = parse_datetime(*s);
    // A string that is not a valid timestamp fails through the reader's fail_last with
    // parse_datetime's message; read_value below returns that message as it is.
    if (!t) return r.fail_last(t.error());
    return *t;
  }
  static Result<Instant> read_value(const j::Value& v, j::ValueContext ctx) {
    auto s = j::value_str(v, ctx, kExpectTime);
    if (!s) return std::unexpected(std::move(s.error()));
    return parse_datetime(*s);
  }
  // parse_datetime keeps only seconds and nanos, so an input offset such as +02:00 is not carried
  // through to the written text.
  static void write(j::Writer& w, const Instant& t) { w.string(time::format_rfc3339(t, time::Fraction::Auto)); }
};

using Str = j::StringCodec;
using OptStr = j::OptionalCodec<j::StringCodec>;
using OptBool = j::OptionalCodec<j::BoolCodec>;
using OptU32 = j::OptionalCodec<j::IntCodec<std::uint32_t>>;
using OptTime = j::OptionalCodec<TimeCodec>;
using StrList = j::ListCodec<j::StringCodec>;
using SubtaskList = j::ListCodec<SubtaskCodec>;

// Subtask's two keys, in member order; SubtaskCodec and the subtask list helpers read and write
// through it.
const j::RecordDef<Subtask>& subtask_def() {
  static const j::RecordDef<Subtask> def{"Subtask",
                                         {
                                             j::field<&Subtask::title, Str>("title"),
                                             j::field<&Subtask::is_completed, j::BoolCodec>("is_completed"),
                                         }};
  return def;
}

// Keys in the order of Entry's members; a field's position here is its number in entry_field_name
// and entry_field_from_name, and the 39 entries match kEntryFieldCount. Most fields from
// target_app_name on also carry a camelCase alias key.
const j::RecordDef<Entry>& entry_def() {
  static const j::RecordDef<Entry> def{
      "Entry",
      {
          j::field<&Entry::id, Str>("id"),
          j::field<&Entry::entry_type, Str>("entry_type"),
          j::field<&Entry::created_at, TimeCodec>("created_at"),
          j::field<&Entry::updated_at, TimeCodec>("updated_at"),
          j::field<&Entry::sync_status, Str>("sync_status"),
          j::field<&Entry::title, OptStr>("title").none_when_absent(),
          j::field<&Entry::content, Str>("content"),
          j::field<&Entry::attachments, StrList>("attachments"),
          j::field<&Entry::tags, StrList>("tags"),
          j::field<&Entry::color, OptStr>("color").none_when_absent(),
          j::field<&Entry::is_pinned, j::BoolCodec>("is_pinned"),
          j::field<&Entry::priority, j::OptionalCodec<j::IntCodec<std::uint8_t>>>("priority").none_when_absent(),
          j::field<&Entry::due_date, OptTime>("due_date").none_when_absent(),
          j::field<&Entry::subtasks, j::OptionalCodec<SubtaskList>>("subtasks").none_when_absent(),
          j::field<&Entry::is_completed, OptBool>("is_completed").none_when_absent(),
          j::field<&Entry::reminder_at, OptTime>("reminder_at").none_when_absent(),
          j::field<&Entry::rrule, OptStr>("rrule").none_when_absent(),
          j::field<&Entry::archived_at, OptTime>("archived_at").none_when_absent(),
          j::field<&Entry::deleted_at, OptTime>("deleted_at").none_when_absent(),
          j::field<&Entry::target_app, OptStr>("target_app").none_when_absent(),
          j::field<&Entry::target_app_name, OptStr>("target_app_name").alias("targetAppName").or_empty(),
          j::field<&Entry::duration_ms, OptU32>("duration_ms").alias("durationMs").or_empty(),
          j::field<&Entry::word_count, OptU32>("word_count").alias("wordCount").or_empty(),
          j::field<&Entry::stt_latency_ms, OptU32>("stt_latency_ms").alias("sttLatencyMs").or_empty(),
          j::field<&Entry::stt_mode, OptStr>("stt_mode").alias("sttMode").or_empty(),
          j::field<&Entry::dictation_language, OptStr>("dictation_language").none_when_absent(),
          j::field<&Entry::session_mode, OptStr>("session_mode").none_when_absent(),
          j::field<&Entry::stt_provider, OptStr>("stt_provider").alias("sttProvider").or_empty(),
          j::field<&Entry::note_order, j::IntCodec<std::int64_t>>("note_order").alias("noteOrder").or_empty(),
          j::field<&Entry::active_mode_id, OptStr>("active_mode_id").alias("activeModeId").or_empty(),
          j::field<&Entry::active_mode_name, OptStr>("active_mode_name").alias("activeModeName").or_empty(),
          j::field<&Entry::improve_active, OptBool>("improve_active").alias("improveActive").or_empty(),
          j::field<&Entry::context_sources, OptStr>("context_sources").alias("contextSources").or_empty(),
          j::field<&Entry::auto_activated, OptBool>("auto_activated").alias("autoActivated").or_empty(),
          j::field<&Entry::pipeline_timing, OptStr>("pipeline_timing").alias("pipelineTiming").or_empty(),
          j::field<&Entry::raw_stt, OptStr>("raw_stt").alias("rawStt").or_empty().omit_if_empty(),
          j::field<&Entry::stt_replies, OptStr>("stt_replies").alias("sttReplies").or_empty().omit_if_empty(),
          j::field<&Entry::stt_words, OptStr>("stt_words").alias("sttWords").or_empty().omit_if_empty(),
          j::field<&Entry::fidelity_flag, OptBool>("fidelity_flag").alias("fidelityFlag").or_empty().omit_if_empty(),
      }};
  return def;
}

// Reads one value from the whole text: a read error gets rename_null, then finish() must also
// succeed, and its error is returned unrenamed.
template <class T>
Result<T> whole_text(std::string_view text, Result<T> (*read)(j::TextReader&)) {
  j::TextReader r(text);
  auto v = read(r);
  if (!v) return std::unexpected(rename_null(std::move(v.error())));
  if (auto st = r.finish(); !st) return std::unexpected(std::move(st.error()));
  return v;
}

}  // namespace

// Each codec entry point forwards to the shared record helpers with subtask_def(), so changing the
// definition changes reading and writing alike.
Result<Subtask> SubtaskCodec::read_text(j::TextReader& r) { return j::read_record_text(r, subtask_def()); }
Result<Subtask> SubtaskCodec::read_value(const j::Value& v, j::ValueContext ctx) {
  return j::read_record_value(v, subtask_def(), ctx);
}
void SubtaskCodec::write(j::Writer& w, const Subtask& s) { j::write_record(w, s, subtask_def()); }

Result<Entry> EntryCodec::read_text(j::TextReader& r) { return j::read_record_text(r, entry_def()); }
Result<Entry> EntryCodec::read_value(const j::Value& v, j::ValueContext ctx) {
  return j::read_record_value(v, entry_def(), ctx);
}
void EntryCodec::write(j::Writer& w, const Entry& e) { j::write_record(w, e, entry_def()); }

// Maps a field number to its key, e.g. 0 to "id" and 38 to "fidelity_flag"; any number outside
// 0..38 gives an empty view.
std::string_view entry_field_name(int field) {
  const auto& fields = entry_def().fields();
  return field >= 0 && field < kEntryFieldCount ? fields[static_cast<std::size_t>(field)].key : "";
}

// The reverse lookup: the definition's index for `key`, with the record library's kIgnoredKey
// turned into kNoField.
int entry_field_from_name(std::string_view key) {
  int i = entry_def().find(key);
  return i == j::kIgnoredKey ? kNoField : i;
}

std::string serialize_entry(const Entry& entry, j::Layout layout) { return j::write_text<EntryCodec>(entry, layout); }

std::string serialize_subtask(const Subtask& subtask, j::Layout layout) {
  return j::write_text<SubtaskCodec>(subtask, layout);
}

// The only reader here that applies rename_null; the list parsers below return read_whole_text's
// messages unchanged.
Result<Entry> parse_entry_json(std::string_view text) { return whole_text<Entry>(text, &EntryCodec::read_text); }

// Value-based readers get the null wording from kNullCtx instead of renaming messages.
Result<Entry> entry_from_value(const j::Value& value) { return EntryCodec::read_value(value, kNullCtx); }

Result<std::optional<std::vector<Subtask>>> optional_subtask_list_from_value(const j::Value& value) {
  return j::OptionalCodec<SubtaskList>::read_value(value, kNullCtx);
}

Result<std::optional<Instant>> optional_datetime_from_value(const j::Value& value) {
  return OptTime::read_value(value, kNullCtx);
}

// Compact JSON arrays, the counterparts of parse_string_list_json and parse_subtasks_json below.
std::string string_list_json(const std::vector<std::string>& list) {
  return j::write_text<StrList>(list, j::Layout::Compact);
}

std::string subtasks_json(const std::vector<Subtask>& list) {
  return j::write_text<SubtaskList>(list, j::Layout::Compact);
}

Result<std::vector<std::string>> parse_string_list_json(std::string_view text) {
  return j::read_whole_text<StrList>(text);
}

Result<std::vector<Subtask>> parse_subtasks_json(std::string_view text) { return j::read_whole_text<SubtaskList>(text); }

}  // namespace dikto::history
