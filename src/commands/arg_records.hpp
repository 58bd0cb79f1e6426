#pragma once
// The argument records: commands that take their arguments as one record under
// the key `args`, as a JSON object (unknown keys ignored) or as a JSON array
// of the fields in order. Optional texts and whole numbers are none when
// absent or null; whole numbers are unsigned 64-bit (-1, 10.0 and "10" are
// refused). The records carry no defaults: each command applies its own to a
// none.
//
//   set.sync("search_notes", args(arg::search_notes_args()), [](SearchNotesArgs a) { ... });
//
// A refusal is the argument error of `args`: "invalid args `args` for command
// `search_notes`: missing field `scope`".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/args.hpp"
#include "core/json/record.hpp"

namespace dikto::commands {

struct GetEntriesByTypeArgs {
  std::string entry_type;             // "entryType", required
  std::optional<std::string> scope;   // "scope"
  std::optional<std::uint64_t> limit;  // "limit" (the command's default: 100)
  std::optional<std::uint64_t> offset;
  bool operator==(const GetEntriesByTypeArgs&) const = default;
};

struct GetEntriesWithReminderArgs {
  std::optional<std::uint64_t> limit;  // the command's default: 200
  std::optional<std::uint64_t> offset;
  bool operator==(const GetEntriesWithReminderArgs&) const = default;
};

struct GetRemindersDueOnArgs {
  std::string day_start;              // "dayStart", required
  std::string day_end;                // "dayEnd", required
  std::optional<std::uint64_t> limit;  // the command's default: 50
  bool operator==(const GetRemindersDueOnArgs&) const = default;
};

struct SearchNotesArgs {
  std::optional<std::string> query;
  std::optional<std::string> label;
  std::string scope;                  // required
  std::optional<std::uint64_t> limit;  // the command's default: 100
  std::optional<std::uint64_t> offset;
  bool operator==(const SearchNotesArgs&) const = default;
};

struct WorkspaceExportArgs {
  bool include_history = true;  // "includeHistory"; true when absent
  bool operator==(const WorkspaceExportArgs&) const = default;
};

const json::RecordDef<GetEntriesByTypeArgs>& get_entries_by_type_args_def();
const json::RecordDef<GetEntriesWithReminderArgs>& get_entries_with_reminder_args_def();
const json::RecordDef<GetRemindersDueOnArgs>& get_reminders_due_on_args_def();
const json::RecordDef<SearchNotesArgs>& search_notes_args_def();
const json::RecordDef<WorkspaceExportArgs>& workspace_export_args_def();

// The argument `args` read as each record.
namespace arg {
constexpr auto get_entries_by_type_args() {
  return record<GetEntriesByTypeArgs, &get_entries_by_type_args_def>("args");
}
constexpr auto get_entries_with_reminder_args() {
  return record<GetEntriesWithReminderArgs, &get_entries_with_reminder_args_def>("args");
}
constexpr auto get_reminders_due_on_args() {
  return record<GetRemindersDueOnArgs, &get_reminders_due_on_args_def>("args");
}
constexpr auto search_notes_args() { return record<SearchNotesArgs, &search_notes_args_def>("args"); }
constexpr auto workspace_export_args() { return record<WorkspaceExportArgs, &workspace_export_args_def>("args"); }
}  // namespace arg

}  // namespace dikto::commands
