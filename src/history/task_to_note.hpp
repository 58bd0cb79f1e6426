#pragma once
// Tasks are no longer a kind of their own: each becomes a note whose title,
// tags and text carry what was task-only.

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "history/entry.hpp"

namespace dikto::history {

// Converts a task in place (priority as a "priority-N" tag, "[completed] "
// before the title of a completed task, subtasks as a "## Subtasks" checklist
// appended to the content; entry_type "note", sync_status "pending"). Any
// other entry is left untouched.
void task_to_note(Entry& entry);

namespace detail {
// The one-time conversion of every stored task ("workspace_tasks_to_notes_v1").
// Run by the schema step only.
Status migrate_tasks_to_notes(db::Connection& conn, const time::Clock& clock = time::system_clock());
}  // namespace detail

}  // namespace dikto::history
