// The argument records under `args`: object and array forms, required and
// optional fields, whole numbers, and the refusals as argument errors.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/arg_records.hpp"
#include "core/json/writer.hpp"
#include "harness.hpp"

namespace dikto::commands {
namespace {

// The record read from the payload, written back as compact JSON, or the
// argument error.
template <class D>
std::string read(platform::WindowHost& app, D descriptor, std::string_view command, std::string_view payload) {
  // Builds the bridge message from the payload and decodes it through the descriptor. On success
  // it writes the record back with the codec's field definitions, so absent optional fields come
  // out as null.
  const platform::InvokeMessage m = testing::message(std::string(command), payload);
  auto record = descriptor.decode({command, m, app});
  // An error comes back as text with an "error: " prefix, so both outcomes compare as plain
  // strings.
  if (!record) return "error: " + record.error();
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  json::write_record(w, *record, D::codec::def());
  return out;
}

TEST(ArgRecords, ObjectAndArrayFormsWithTheirRefusals) {
  auto app = state::testing::build_app(nullptr);
  using Reader = std::function<std::string(std::string_view payload)>;
  // Each Reader copies its descriptor and keeps the command name as a view of a string literal.
  // app is captured by reference and is used only while this test runs.
  const auto reader = [&app](auto descriptor, std::string_view command) -> Reader {
    return [&app, descriptor, command](std::string_view payload) { return read(*app, descriptor, command, payload); };
  };
  const Reader by_type = reader(arg::get_entries_by_type_args(), "get_entries_by_type");
  const Reader reminders = reader(arg::get_entries_with_reminder_args(), "get_entries_with_reminder");
  const Reader due_on = reader(arg::get_reminders_due_on_args(), "get_reminders_due_on");
  const Reader notes = reader(arg::search_notes_args(), "search_notes");
  const Reader export_json = reader(arg::workspace_export_args(), "export_workspace_json");
  // The full text of an argument error: the command's name followed by the decoder's reason.
  const auto refused = [](std::string_view command, std::string_view reason) {
    return fmt::format("error: invalid args `args` for command `{}`: {}", command, reason);
  };
  // In object form, fields go by their camelCase names, so entry_type counts as missing. Unknown
  // keys such as extra are dropped, and absent optional fields read as null. limit and offset must
  // be non-negative whole numbers: -1, 10.0 and "10" are refused, while 18446744073709551615, the
  // largest u64, is kept. In array form get_entries_by_type needs all four elements, so one or
  // five elements are refused.
  const struct {
    const Reader& read;
    // The raw JSON given to the command; SCOPED_TRACE also prints it when a case fails.
    const char* payload;
    // Either the record written back as compact JSON or the full refusal text built by refused().
    std::string expected;
  } cases[] = {
      {by_type, R"({"args":{"entryType":"note"}})", R"({"entryType":"note","scope":null,"limit":null,"offset":null})"},
      {by_type, R"({"args":{"entryType":"task","scope":"archived","limit":0,"offset":7,"extra":[1]}})",
       R"({"entryType":"task","scope":"archived","limit":0,"offset":7})"},
      {by_type, R"({"args":{}})", refused("get_entries_by_type", "missing field `entryType`")},
      {by_type, R"({"args":{"entry_type":"note"}})", refused("get_entries_by_type", "missing field `entryType`")},
      // SQLite would read a negative LIMIT as no limit at all.
      {by_type, R"({"args":{"entryType":"note","limit":-1}})",
       refused("get_entries_by_type", "invalid value: integer `-1`, expected u64")},
      {by_type, R"({"args":["note",null,5,-3]})",
       refused("get_entries_by_type", "invalid value: integer `-3`, expected u64")},
      {by_type, R"({"args":{"entryType":"note","limit":10.0}})",
       refused("get_entries_by_type", "invalid type: floating point `10.0`, expected u64")},
      {by_type, R"({"args":{"entryType":"note","limit":"10"}})",
       refused("get_entries_by_type", R"(invalid type: string "10", expected u64)")},
      {by_type, R"({"args":{"entryType":"note","offset":18446744073709551615}})",
       R"({"entryType":"note","scope":null,"limit":null,"offset":18446744073709551615})"},
      {by_type, R"({"args":["note",null,20,40]})", R"({"entryType":"note","scope":null,"limit":20,"offset":40})"},
      {by_type, R"({"args":["note"]})",
       refused("get_entries_by_type", "invalid length 1, expected struct GetEntriesByTypeArgs with 4 elements")},
      {by_type, R"({"args":["note",null,20,40,1]})",
       refused("get_entries_by_type", "invalid length 5, expected fewer elements in array")},
      {by_type, R"({"args":[null,null,20,40]})",
       refused("get_entries_by_type", "invalid type: null, expected a string")},
      {by_type, "{}", refused("get_entries_by_type", "command get_entries_by_type missing required key args")},
      {reminders, R"({"args":{}})", R"({"limit":null,"offset":null})"},
      {reminders, R"({"args":{"limit":-1}})",
       refused("get_entries_with_reminder", "invalid value: integer `-1`, expected u64")},
      {reminders, R"({"args":{"offset":-1}})",
       refused("get_entries_with_reminder", "invalid value: integer `-1`, expected u64")},
      {reminders, R"({"args":[5]})",
       refused("get_entries_with_reminder", "invalid length 1, expected struct GetEntriesWithReminderArgs with 2 elements")},
      {due_on, R"({"args":{}})", refused("get_reminders_due_on", "missing field `dayStart`")},
      {due_on, R"({"args":{"dayStart":"a","dayEnd":"b","limit":-1}})",
       refused("get_reminders_due_on", "invalid value: integer `-1`, expected u64")},
      {due_on, R"({"args":["2026-01-01T00:00:00Z","2026-01-01T23:59:59Z",null]})",
       R"({"dayStart":"2026-01-01T00:00:00Z","dayEnd":"2026-01-01T23:59:59Z","limit":null})"},
      {notes, R"({"args":{"query":"milk"}})", refused("search_notes", "missing field `scope`")},
      {notes, R"({"args":{"scope":"active","limit":-1}})",
       refused("search_notes", "invalid value: integer `-1`, expected u64")},
      {notes, R"({"args":{"scope":"active","offset":-1}})",
       refused("search_notes", "invalid value: integer `-1`, expected u64")},
      {notes, R"({"args":{"query":"milk","scope":null}})",
       refused("search_notes", "invalid type: null, expected a string")},
      {notes, R"({"args":[null,"work","active",10,0]})",
       R"({"query":null,"label":"work","scope":"active","limit":10,"offset":0})"},
      {notes, R"({"args":"milk"})", refused("search_notes", R"(invalid type: string "milk", expected struct SearchNotesArgs)")},
      {export_json, R"({"args":{}})", R"({"includeHistory":true})"},
      {export_json, R"({"args":[]})", R"({"includeHistory":true})"},
      {export_json, R"({"args":[false]})", R"({"includeHistory":false})"},
      {export_json, R"({"args":{"include_history":false}})", R"({"includeHistory":true})"},
      {export_json, R"({"args":{"includeHistory":null}})",
       refused("export_workspace_json", "invalid type: null, expected a boolean")},
      {export_json, R"({"args":[true,false]})",
       refused("export_workspace_json", "invalid length 2, expected fewer elements in array")},
      {export_json, R"({"args":null})",
       refused("export_workspace_json", "invalid type: null, expected struct WorkspaceExportArgs")},
      {export_json, "{}", refused("export_workspace_json", "command export_workspace_json missing required key args")},
  };
  // export_workspace_json behaves differently: includeHistory defaults to true when it is absent
  // from an object and when the array is too short, yet an explicit null is refused. A payload
  // with no args key fails for every command.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(c.read(c.payload), c.expected);
  }
}

}  // namespace
}  // namespace dikto::commands
