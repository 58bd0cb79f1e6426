#pragma once
// The JSON form of Entry and Subtask: keys are the snake_case field names in
// declaration order; seventeen fields also accept a camelCase alias when read.
// Both readers accept the object form and the positional array form.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/text_reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/result.hpp"
#include "history/entry.hpp"

namespace dikto::history {

// The snake_case key of field 0..38.
std::string_view entry_field_name(int field);
// Field number 0..38 for a key (snake_case or alias, byte-exact), 39 for any other.
int entry_field_from_name(std::string_view key);
inline constexpr int kNoField = 39;

// Codecs (json::Writer / json::TextReader / parsed values) for embedding the
// records in other documents. Writing: raw_stt, stt_replies, stt_words and
// fidelity_flag are left out when absent; every other key is always written
// (null when absent); times in RFC 3339 UTC with "Z".
struct EntryCodec {
  using type = Entry;
  static Result<Entry> read_text(json::TextReader& r);
  static Result<Entry> read_value(const json::Value& v, json::ValueContext ctx = {});
  static void write(json::Writer& w, const Entry& entry);
};

struct SubtaskCodec {
  using type = Subtask;
  static Result<Subtask> read_text(json::TextReader& r);
  static Result<Subtask> read_value(const json::Value& v, json::ValueContext ctx = {});
  static void write(json::Writer& w, const Subtask& subtask);
};

std::string serialize_entry(const Entry& entry, json::Layout layout = json::Layout::Compact);
std::string serialize_subtask(const Subtask& subtask, json::Layout layout = json::Layout::Compact);

// Reads one entry from JSON text; only whitespace may follow. Errors end with
// " at line L column C".
Result<Entry> parse_entry_json(std::string_view text);

// Reads an entry from a parsed value (members met in ascending byte order of
// their keys); messages carry no position.
Result<Entry> entry_from_value(const json::Value& value);

// The optional subtask list and date-time of a parsed value.
Result<std::optional<std::vector<Subtask>>> optional_subtask_list_from_value(const json::Value& value);
Result<std::optional<Instant>> optional_datetime_from_value(const json::Value& value);

// Compact JSON texts of the entry's lists as the entries table keeps them, and
// their readers.
std::string string_list_json(const std::vector<std::string>& list);
std::string subtasks_json(const std::vector<Subtask>& list);
Result<std::vector<std::string>> parse_string_list_json(std::string_view text);
Result<std::vector<Subtask>> parse_subtasks_json(std::string_view text);

}  // namespace dikto::history
