#pragma once
// The JSON form of Entry and Subtask: keys are the snake_case field names in
// declaration order; seventeen fields also accept a camelCase alias when read.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "history/entry.hpp"
#include "history/json_out.hpp"

namespace dikto::history {

// The snake_case key of field 0..38.
std::string_view entry_field_name(int field);
// Field number 0..38 for a key (snake_case or alias, byte-exact), 39 for any other.
int entry_field_from_name(std::string_view key);
inline constexpr int kNoField = 39;

// Writes the entry as one JSON object at the writer's position. raw_stt,
// stt_replies, stt_words and fidelity_flag are left out when absent; every
// other key is always written (null when absent).
void write_entry(JsonOut& out, const Entry& entry);
void write_subtask(JsonOut& out, const Subtask& subtask);

std::string serialize_entry(const Entry& entry, JsonStyle style = JsonStyle::Compact);
std::string serialize_subtask(const Subtask& subtask, JsonStyle style = JsonStyle::Compact);

// Reads one entry from JSON text (object or array form); only whitespace may
// follow. Errors end with " at line L column C".
Result<Entry> parse_entry_json(std::string_view text);

}  // namespace dikto::history
