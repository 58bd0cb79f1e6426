/*
 * Turns task entries into notes in memory, and once per database applies that conversion to every
 * stored task. The migration checks _dikto_migrations for its name and reads all tasks before
 * changing any of them. It then converts and updates each task with one shared updated_at and
 * finally records its name. If an update fails, the function returns before recording its name, so
 * a later run converts again. Tasks already converted are no longer of type 'task', so only the
 * remaining ones are selected.
 */
#include "history/task_to_note.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "history/entry_store.hpp"

namespace dikto::history {

// Tags are built on a copy and assigned at the end. A priority of 0 or none adds no tag, and a
// label already present, such as "priority-2", is not added twice. The completed prefix is never
// doubled. Subtasks append, for example, "\n\n## Subtasks\n- [x] a\n" to the content.
void task_to_note(Entry& e) {
  if (e.entry_type != "task") return;
  std::vector<std::string> tags = e.tags;
  if (e.priority && *e.priority != 0) {
    std::string label = "priority-" + std::to_string(*e.priority);
    if (std::find(tags.begin(), tags.end(), label) == tags.end()) tags.push_back(std::move(label));
  }
  constexpr std::string_view kCompleted = "[completed] ";
  if (e.is_completed.value_or(false) && e.title && !e.title->starts_with(kCompleted)) {
    e.title = std::string(kCompleted) + *e.title;
  }
  if (e.subtasks && !e.subtasks->empty()) {
    std::string text = "\n\n## Subtasks\n";
    for (const auto& s : *e.subtasks) {
      text += s.is_completed ? "- [x] " : "- [ ] ";
      text += s.title;
      text += '\n';
    }
    e.content += text;
  }
  e.entry_type = "note";
  e.priority.reset();
  e.subtasks.reset();
  e.is_completed.reset();
  e.tags = std::move(tags);
  e.sync_status = "pending";
}

namespace detail {

Status migrate_tasks_to_notes(db::Connection& conn, const time::Clock& clock) {
  constexpr const char* kName = "workspace_tasks_to_notes_v1";
  {
    auto done = conn.prepare("SELECT COUNT(1) FROM _dikto_migrations WHERE name = ?1");
    if (!done) return std::unexpected(done.error());
    done->bind(1, kName);
    auto row = done->step();
    if (!row) return std::unexpected(row.error());
    // Returns early once the name is recorded, so later starts skip the scan entirely.
    if (*row && done->column_int64(0) > 0) return ok();
  }
  const time::Instant now = clock.now();
  std::vector<Entry> tasks;
  {
    auto select = conn.prepare(std::string(kEntrySelect) + " FROM entries WHERE entry_type = 'task'");
    if (!select) return std::unexpected(select.error());
    auto rows = read_entries(*select);
    if (!rows) return std::unexpected(rows.error());
    tasks = std::move(*rows);
  }
  for (auto& task : tasks) {
    task_to_note(task);
    task.updated_at = now;
    if (auto r = update_entry(conn, task, true); !r) return std::unexpected(r.error());
  }
  if (!tasks.empty()) {
    log::info("dikto_voice::db", "Migrated {} task row(s) to notes (workspace_tasks_to_notes_v1)", tasks.size());
  }
  // The name is recorded even when there were no tasks, so the migration never runs again.
  auto mark = conn.prepare("INSERT INTO _dikto_migrations (name) VALUES (?1)");
  if (!mark) return std::unexpected(mark.error());
  mark->bind(1, kName);
  return mark->run();
}

}  // namespace detail
}  // namespace dikto::history
