/*
 * Checks the history query layer against a fresh database: get_entries_by_type with its scope and
 * paging arguments, the dictionary listing and term lookup, and the dictionary JSON writer. The
 * fixture seeds entries through insert_entry and dictionary rows through raw SQL. Each test then
 * compares only the ids or terms that come back, so every expectation pins down which rows a query
 * selects and in what order.
 */
#include "history/entry_queries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/entry_store.hpp"
#include "sample_entries.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::exec;
using testing::minimal_entry;
using testing::open_ok;
using testing::TempConfigDir;

// Records a failed query as a test failure and then yields an empty list, so the comparison that
// follows also fails instead of dereferencing an error.
std::vector<std::string> ids(const Result<std::vector<Entry>>& entries) {
  EXPECT_TRUE(entries.has_value()) << entries.error();
  std::vector<std::string> out;
  if (entries) {
    for (const Entry& e : *entries) out.push_back(e.id);
  }
  return out;
}

class EntryQueries : public ::testing::Test {
 protected:
  TempConfigDir dir;
  db::Connection conn = open_ok();

  // updated is whole seconds. deleted and archived only need a non-null instant, so the fixed
  // value 1 is enough to move a row into the trash or archive scope.
  void add(const std::string& id, const std::string& type, std::int64_t updated, bool deleted = false,
           bool archived = false, bool pinned = false, std::int64_t order = 0) {
    Entry e = minimal_entry(id, type);
    e.updated_at = {updated, 0};
    if (deleted) e.deleted_at = time::Instant{1, 0};
    if (archived) e.archived_at = time::Instant{1, 0};
    e.is_pinned = pinned;
    e.note_order = order;
    auto st = insert_entry(conn, e);
    ASSERT_TRUE(st.has_value()) << st.error();
  }
};

// Snippets are sorted by updated_at descending, deleted and archived alike: s2 (300), s3 (200), s1
// (100). The note n1 is filtered out by type. With limit 1 and offset 1 the page holds only the
// second of these.
TEST_F(EntryQueries, SnippetsIgnoreTheScopeAndListEveryEntryNewestUpdateFirstWithinThePage) {
  add("s1", "snippet", 100);
  add("s2", "snippet", 300, /*deleted=*/true);
  add("s3", "snippet", 200, false, /*archived=*/true);
  add("n1", "note", 400);
  EXPECT_EQ(ids(get_entries_by_type(conn, "snippet", std::nullopt, 500, 0)),
            (std::vector<std::string>{"s2", "s3", "s1"}));
  EXPECT_EQ(ids(get_entries_by_type(conn, "snippet", "trash", 500, 0)), (std::vector<std::string>{"s2", "s3", "s1"}));
  EXPECT_EQ(ids(get_entries_by_type(conn, "snippet", std::nullopt, 1, 1)), (std::vector<std::string>{"s3"}));
}

// Among active notes the pinned b comes first, and c and a, which share order 2, come newest
// update first. Among tasks the pinned t1 still follows t2, so pinning does not lift it the way it
// does for notes.
TEST_F(EntryQueries, NotesAndTasksFollowTheirScopeAndOrder) {
  add("a", "note", 100, false, false, false, 2);
  add("b", "note", 200, false, false, /*pinned=*/true, 5);
  add("c", "note", 300, false, false, false, 2);
  add("arch", "note", 300, false, /*archived=*/true);
  add("del", "note", 300, /*deleted=*/true);
  add("t1", "task", 100, false, false, true, 3);
  add("t2", "task", 200, false, false, false, 1);
  EXPECT_EQ(ids(get_entries_by_type(conn, "note", std::nullopt, 100, 0)), (std::vector<std::string>{"b", "c", "a"}));
  // Each named scope returns only its own rows: archived notes for "archived" and deleted notes
  // for "trash".
  EXPECT_EQ(ids(get_entries_by_type(conn, "note", "archived", 100, 0)), (std::vector<std::string>{"arch"}));
  EXPECT_EQ(ids(get_entries_by_type(conn, "note", "trash", 100, 0)), (std::vector<std::string>{"del"}));
  // Scope names are exact: "Trash" is any other text, so the active notes.
  EXPECT_EQ(ids(get_entries_by_type(conn, "note", "Trash", 100, 0)), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(ids(get_entries_by_type(conn, "task", std::nullopt, 100, 0)), (std::vector<std::string>{"t2", "t1"}));
}

// Row 2 is oldest and comes first. Row 4 is deleted, and row 3 matches the product name once
// spaces are trimmed and case is ignored, so neither is listed.
TEST_F(EntryQueries, DictionaryListsLiveTermsOldestFirstWithoutTheProductName) {
  exec(conn,
       "INSERT INTO dictionary (id, term, created_at, deleted_at) VALUES "
       "('1', 'Zeta', '2024-01-03', NULL), ('2', 'Alpha', '2024-01-01', NULL), "
       "('3', '  dIKTO ', '2024-01-02', NULL), ('4', 'Gone', '2024-01-01', '2024-02-01'), "
       "('5', char(9) || 'Dikto', '2024-01-04', NULL)");
  auto rows = list_dictionary_entries(conn);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  std::vector<std::string> terms;
  for (const auto& r : *rows) terms.push_back(r.term);
  // Only spaces are trimmed by the query: the tab-led name stays.
  EXPECT_EQ(terms, (std::vector<std::string>{"Alpha", "Zeta", "\tDikto"}));
  // DictionaryEntry compares as id, term and created_at, with the stored date text passed through
  // unchanged.
  EXPECT_EQ(rows->front(), (DictionaryEntry{"2", "Alpha", "2024-01-01"}));
}

TEST_F(EntryQueries, DictionaryTermExistsAmongLiveRowsIgnoringAsciiCase) {
  // The product's name is always present, without reading the table.
  EXPECT_EQ(dictionary_term_exists(conn, "  dikto  "), Result<bool>(true));
  // The third argument is an id to leave out of the match, and it has no effect on the product
  // name.
  EXPECT_EQ(dictionary_term_exists(conn, "\tDIKTO\n", "any"), Result<bool>(true));
  exec(conn,
       "INSERT INTO dictionary (id, term, created_at, deleted_at) VALUES "
       "('h', 'Hello', '2024-01-01', NULL), ('g', 'Gone', '2024-01-01', '2024-02-01'), "
       "('s', ' Spaced', '2024-01-01', NULL), ('u', '\u00c9t\u00e9', '2024-01-01', NULL)");
  // excluded names an id whose own row is skipped when matching.
  struct Row {
    const char* term;
    std::optional<std::string_view> excluded;
    bool exists;
  };
  const Row rows[] = {
      {"hello", std::nullopt, true},
      {"hello", "h", false},  // its own term in another case
      {"hello", "other", true},
      {"gone", std::nullopt, false},  // a deleted row does not count
      {"spaced", std::nullopt, false},  // stored terms are not trimmed
      {"\u00e9t\u00e9", std::nullopt, false},  // only ASCII letters are folded
      {"Dikto!", std::nullopt, false},
  };
  // The term is streamed into the failure message so a failing row can be told apart.
  for (const Row& r : rows) EXPECT_EQ(dictionary_term_exists(conn, r.term, r.excluded), Result<bool>(r.exists)) << r.term;
}

// Quotes inside a term are escaped, keys come out as id, term, created_at, and an empty list
// writes an empty JSON array.
TEST(DictionaryEntriesJson, WritesTheKeysInOrder) {
  EXPECT_EQ(dictionary_entries_json({{"1", "K8s \"pods\"", "2024-01-01T00:00:00+00:00"}, {"2", "Zeta", "t"}}),
            R"([{"id":"1","term":"K8s \"pods\"","created_at":"2024-01-01T00:00:00+00:00"},)"
            R"({"id":"2","term":"Zeta","created_at":"t"}])");
  EXPECT_EQ(dictionary_entries_json({}), "[]");
}

}  // namespace
}  // namespace dikto::history
