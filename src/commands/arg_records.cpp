/*
 * Defines, for each argument record, the field table the JSON record reader uses: each field's
 * member, its codec and its camelCase key, in the order the array form reads them. Each table is a
 * function-local static built on the first call and returned by reference, so the header's arg::
 * descriptors can take the function as a template argument and every decode shares one table.
 * Optional fields are marked none_when_absent so a missing key yields none; only includeHistory
 * falls back to a value instead.
 */
#include "commands/arg_records.hpp"

namespace dikto::commands {
namespace {

using OptionalText = json::OptionalCodec<json::StringCodec>;
using OptionalWhole = json::OptionalCodec<json::IntCodec<std::uint64_t>>;

}  // namespace

// Only entryType is required. The field order here is the positional order: the array form
// ["note", null, 10, 0] reads entryType "note", scope none, limit 10 and offset 0.
const json::RecordDef<GetEntriesByTypeArgs>& get_entries_by_type_args_def() {
  static const json::RecordDef<GetEntriesByTypeArgs> def{
      "GetEntriesByTypeArgs",
      {
          json::field<&GetEntriesByTypeArgs::entry_type, json::StringCodec>("entryType"),
          json::field<&GetEntriesByTypeArgs::scope, OptionalText>("scope").none_when_absent(),
          json::field<&GetEntriesByTypeArgs::limit, OptionalWhole>("limit").none_when_absent(),
          json::field<&GetEntriesByTypeArgs::offset, OptionalWhole>("offset").none_when_absent(),
      }};
  return def;
}

const json::RecordDef<GetEntriesWithReminderArgs>& get_entries_with_reminder_args_def() {
  static const json::RecordDef<GetEntriesWithReminderArgs> def{
      "GetEntriesWithReminderArgs",
      {
          json::field<&GetEntriesWithReminderArgs::limit, OptionalWhole>("limit").none_when_absent(),
          json::field<&GetEntriesWithReminderArgs::offset, OptionalWhole>("offset").none_when_absent(),
      }};
  return def;
}

const json::RecordDef<GetRemindersDueOnArgs>& get_reminders_due_on_args_def() {
  static const json::RecordDef<GetRemindersDueOnArgs> def{
      "GetRemindersDueOnArgs",
      {
          json::field<&GetRemindersDueOnArgs::day_start, json::StringCodec>("dayStart"),
          json::field<&GetRemindersDueOnArgs::day_end, json::StringCodec>("dayEnd"),
          json::field<&GetRemindersDueOnArgs::limit, OptionalWhole>("limit").none_when_absent(),
      }};
  return def;
}

const json::RecordDef<SearchNotesArgs>& search_notes_args_def() {
  static const json::RecordDef<SearchNotesArgs> def{
      "SearchNotesArgs",
      {
          json::field<&SearchNotesArgs::query, OptionalText>("query").none_when_absent(),
          json::field<&SearchNotesArgs::label, OptionalText>("label").none_when_absent(),
          json::field<&SearchNotesArgs::scope, json::StringCodec>("scope"),
          json::field<&SearchNotesArgs::limit, OptionalWhole>("limit").none_when_absent(),
          json::field<&SearchNotesArgs::offset, OptionalWhole>("offset").none_when_absent(),
      }};
  return def;
}

// or_value<true> makes an absent includeHistory read as true, the same as the struct's own
// default, rather than none.
const json::RecordDef<WorkspaceExportArgs>& workspace_export_args_def() {
  static const json::RecordDef<WorkspaceExportArgs> def{
      "WorkspaceExportArgs",
      {
          json::field<&WorkspaceExportArgs::include_history, json::BoolCodec>("includeHistory").or_value<true>(),
      }};
  return def;
}

}  // namespace dikto::commands
