/*
 * Tests task_to_note, which turns an entry of type "task" into a "note" in place and leaves every
 * other entry unchanged. A converted entry becomes pending for sync and loses priority, subtasks
 * and completion. Those fields are folded into the note first: the priority becomes a tag,
 * completion becomes a title prefix and the subtasks become a checklist appended to the content.
 * Each case states only what differs from these common changes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "history/task_to_note.hpp"
#include "sample_entries.hpp"

namespace dikto::history {
namespace {

using testing::full_entry;
using testing::minimal_entry;

TEST(TaskToNote, OtherKindsAreUntouched) {
  // Only the exact lowercase "task" converts; "Task", the empty type and the other kinds stay
  // equal to the full entry field for field.
  for (const char* type : {"note", "snippet", "history", "Task", ""}) {
    SCOPED_TRACE(type);
    Entry e = full_entry();
    e.entry_type = type;
    Entry before = e;
    task_to_note(e);
    EXPECT_EQ(e, before);
  }
}

TEST(TaskToNote, FoldsTaskFieldsIntoTheNote) {
  struct Case {
    const char* name;
    std::function<void(Entry&)> task;
    std::function<void(Entry&)> expected_note;  // changes on top of the common ones
  };
  using Tags = std::vector<std::string>;
  // Each case pairs a change to the task with the change it should make to the note on top of the
  // common ones; an empty expectation means only the common changes apply.
  const Case cases[] = {
      {"priority 0 adds no tag", [](Entry& e) { e.priority = 0; }, [](Entry&) {}},
      {"priority 3 adds its tag", [](Entry& e) { e.priority = 3; e.tags = {"a"}; },
       [](Entry& e) { e.tags = Tags{"a", "priority-3"}; }},
      {"existing priority tag is kept once", [](Entry& e) { e.priority = 3; e.tags = {"priority-3", "b"}; },
       [](Entry& e) { e.tags = Tags{"priority-3", "b"}; }},
      {"completed task gains the prefix", [](Entry& e) { e.is_completed = true; e.title = "Pay"; },
       [](Entry& e) { e.title = "[completed] Pay"; }},
      {"prefix is not doubled", [](Entry& e) { e.is_completed = true; e.title = "[completed] Pay"; },
       [](Entry& e) { e.title = "[completed] Pay"; }},
      {"open task keeps its title", [](Entry& e) { e.is_completed = false; e.title = "Pay"; },
       [](Entry& e) { e.title = "Pay"; }},
      {"completed task without title stays without", [](Entry& e) { e.is_completed = true; }, [](Entry&) {}},
      {"empty subtask list adds nothing", [](Entry& e) { e.subtasks = std::vector<Subtask>{}; }, [](Entry&) {}},
      {"subtasks become a checklist",
       [](Entry& e) { e.subtasks = std::vector<Subtask>{{"milk", true}, {"eggs", false}}; },
       [](Entry& e) { e.content += "\n\n## Subtasks\n- [x] milk\n- [ ] eggs\n"; }},
      {"empty content starts with the heading",
       [](Entry& e) { e.content.clear(); e.subtasks = std::vector<Subtask>{{"a", false}}; },
       [](Entry& e) { e.content = "\n\n## Subtasks\n- [ ] a\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A due date and a note order are set and left out of the expected changes, so both must
    // survive the conversion unchanged.
    Entry task = minimal_entry("t", "task");
    task.sync_status = "synced";
    task.due_date = time::Instant{5, 0};
    task.note_order = 7;
    c.task(task);
    Entry expected = task;
    expected.entry_type = "note";
    expected.sync_status = "pending";
    expected.priority.reset();
    expected.subtasks.reset();
    expected.is_completed.reset();
    c.expected_note(expected);
    task_to_note(task);
    EXPECT_EQ(task, expected);
  }
}

}  // namespace
}  // namespace dikto::history
