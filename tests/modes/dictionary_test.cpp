/*
 * Exercises the dictionary commands against a real database in a temporary configuration folder,
 * checking each command's reply and the raw rows it leaves behind. The fixture reads the table
 * directly, and optionally through Python's sqlite3 as a second reader. It wraps refused commands
 * so that every refusal also proves the table unchanged. A fixed clock, advanced by hand between
 * steps, makes every stored timestamp exact, so rows can be compared as whole strings.
 */
#include "modes/dictionary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/encoding.hpp"
#include "history/database.hpp"
#include "support/audio_tools.hpp"

namespace dikto::modes {
namespace {

using ::testing::StartsWith;

class Dictionary : public ::testing::Test {
 protected:
  // Every row of the table in insertion order:
  // "term|created_at|updated_at|sync_status|deleted_at" (None for NULL).
  std::string table() {
    // Each snapshot opens its own connection, so it reads only what the commands have written to
    // the file.
    auto conn = history::open_db(dir.path());
    EXPECT_TRUE(conn.has_value());
    if (!conn) return {};
    // IFNULL turns a NULL deleted_at into 'None', the text Python's str() gives for NULL, so this
    // snapshot and table_read_by_python() produce identical strings.
    auto rows = conn->prepare(
        "SELECT term, created_at, updated_at, sync_status, IFNULL(deleted_at, 'None') FROM dictionary ORDER BY rowid");
    std::string out;
    // A failed step ends the loop just as the last row does, leaving a shorter string that then
    // fails the comparison.
    while (rows && rows->step().value_or(false)) {
      // Columns are joined with '|' and each row ends with a line feed, matching what the Python
      // reader prints.
      for (int c = 0; c < 5; ++c) out.append(rows->column_text(c)).append(c < 4 ? "|" : "\n");
    }
    return out;
  }
  // The same as Python's sqlite3 reads the file.
  std::string table_read_by_python() {
    const auto out = dir.path() / "rows.txt";
    const std::string code =
        "import sqlite3,sys\n"
        "c=sqlite3.connect(sys.argv[1])\n"
        "for r in c.execute('SELECT term,created_at,updated_at,sync_status,deleted_at FROM dictionary ORDER BY "
        "rowid'): print('|'.join(str(v) for v in r))\n";
    // With sh -c, the first argument after the script becomes $0, so $0 is the output file, $1 the
    // Python code and $2 the database path at data.db. Quoting them in the script keeps spaces in
    // the temporary path intact.
    EXPECT_EQ(test_audio::run({"sh", "-c", "python3 -c \"$1\" \"$2\" > \"$0\"", out.string(), code,
                               (dir.path() / "data.db").string()}),
              0);
    std::ifstream f(out);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::vector<std::string> terms() {
    auto entries = get_dictionary_entries(dir.path());
    EXPECT_TRUE(entries.has_value()) << entries.error();
    std::vector<std::string> out;
    // On failure an empty list is returned, after the expectation above has already reported the
    // error.
    for (const auto& e : entries.value_or(std::vector<history::DictionaryEntry>{})) out.push_back(e.term);
    return out;
  }
  std::string add(std::string_view term) {
    // Every add uses the fixture's clock, so its current instant becomes the row's created_at and
    // updated_at.
    auto id = add_dictionary_entry(dir.path(), term, clock);
    EXPECT_TRUE(id.has_value()) << term << ": " << id.error();
    // Returns an empty id when the add failed, after reporting the failure.
    return id.value_or("");
  }
  // The error of a refused command, which must leave the table as it was.
  template <class F>
  std::string refused(F command) {
    // The snapshots before and after must be equal, so a refusal that wrote anything fails here.
    const std::string before = table();
    const auto outcome = command();
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(table(), before);
    // An unexpected success returns an empty string, which never equals an expected message, so
    // the caller's check fails as well.
    return outcome ? std::string() : outcome.error();
  }

  test_audio::TempDir dir;
  // Checked once per test so that the Python comparison can be skipped where python3 is absent.
  bool have_python = test_audio::have_program("python3");
  // kT0 is this instant as stored. Each advance_millis moves later stored times by the same
  // amount: 1000 ms turns seconds 07.500 into 08.500.
  time::FixedClock clock{time::Instant{1772600767, 500'000'000}};
};

// The refusal shared by add and update for a term already present, ignoring case.
constexpr const char* kDuplicate = "That word or phrase is already in your dictionary";
constexpr const char* kT0 = "2026-03-04T05:06:07.500+00:00";

TEST_F(Dictionary, AddsRenamesAndDeletesRowsForSync) {
  // Even an empty table refuses " dIKTO ": once trimmed and compared ignoring case, it counts as
  // already present.
  EXPECT_EQ(refused([&] { return add_dictionary_entry(dir.path(), " dIKTO ", clock); }), kDuplicate);
  // White space alone trims to nothing, which is refused with its own message before any duplicate
  // test.
  EXPECT_EQ(refused([&] { return add_dictionary_entry(dir.path(), " \t\n", clock); }), "Term cannot be empty");

  // Surrounding spaces and the line feed are trimmed before storing. A new row starts pending,
  // with no deleted_at and with equal created_at and updated_at.
  const std::string kube = add("  Kubernetes \n");
  EXPECT_TRUE(encoding::is_uuid(kube)) << kube;
  EXPECT_EQ(table(), std::string("Kubernetes|") + kT0 + "|" + kT0 + "|pending|None\n");
  // Duplicates are found ignoring case.
  EXPECT_EQ(refused([&] { return add_dictionary_entry(dir.path(), "kubernetes", clock); }), kDuplicate);

  clock.advance_millis(1000);
  const std::string alpha = add("Alpha");
  EXPECT_NE(alpha, kube);
  EXPECT_EQ(terms(), (std::vector<std::string>{"Kubernetes", "Alpha"}));  // by creation, not by term

  // A rename marks the row pending again and keeps its place.
  auto conn = history::open_db(dir.path());
  ASSERT_TRUE(conn.has_value());
  // Marking every row synced by hand shows below that only the renamed row goes back to pending.
  ASSERT_TRUE(conn->exec("UPDATE dictionary SET sync_status = 'synced'"));
  clock.advance_millis(1000);
  // Two seconds after kT0, so updated_at ends in 09.500 while created_at stays kT0.
  ASSERT_TRUE(update_dictionary_entry(dir.path(), kube, " Zeta ", clock));
  EXPECT_EQ(terms(), (std::vector<std::string>{"Zeta", "Alpha"}));
  EXPECT_EQ(table(), std::string("Zeta|") + kT0 + "|2026-03-04T05:06:09.500+00:00|pending|None\n" +
                         "Alpha|2026-03-04T05:06:08.500+00:00|2026-03-04T05:06:08.500+00:00|synced|None\n");
  // An entry's own term never counts as a duplicate of itself.
  EXPECT_TRUE(update_dictionary_entry(dir.path(), kube, "ZETA", clock));  // its own term in another case

  EXPECT_EQ(refused([&] { return update_dictionary_entry(dir.path(), kube, "alpha", clock); }), kDuplicate);
  EXPECT_EQ(refused([&] { return update_dictionary_entry(dir.path(), kube, "\t", clock); }), "Term cannot be empty");
  EXPECT_EQ(refused([&] { return update_dictionary_entry(dir.path(), "no-such-id", "Beta", clock); }),
            "Dictionary entry not found");
  // The duplicate test comes first.
  EXPECT_EQ(refused([&] { return update_dictionary_entry(dir.path(), "no-such-id", "ALPHA", clock); }), kDuplicate);

  // A deletion keeps the row, hidden from the list and from the duplicate test.
  clock.advance_millis(1000);
  // Three seconds after kT0: the row stays, with deleted_at and updated_at both ending in 10.500
  // and its status pending.
  ASSERT_TRUE(delete_dictionary_entry(dir.path(), kube, clock));
  EXPECT_EQ(terms(), (std::vector<std::string>{"Alpha"}));
  EXPECT_THAT(table(), StartsWith(std::string("ZETA|") + kT0 +
                                  "|2026-03-04T05:06:10.500+00:00|pending|2026-03-04T05:06:10.500+00:00\n"));
  // A deleted row counts as not found for both delete and rename.
  EXPECT_EQ(refused([&] { return delete_dictionary_entry(dir.path(), kube, clock); }), "Dictionary entry not found");
  EXPECT_EQ(refused([&] { return update_dictionary_entry(dir.path(), kube, "Omega", clock); }),
            "Dictionary entry not found");
  // The deleted ZETA no longer blocks the same term, and the new row gets a fresh id. It is listed
  // after Alpha because it was created later.
  const std::string again = add("zeta");
  EXPECT_NE(again, kube);
  EXPECT_EQ(terms(), (std::vector<std::string>{"Alpha", "zeta"}));

  // The file holds all three rows, the deleted one included.
  const std::string file = std::string("ZETA|") + kT0 +
                           "|2026-03-04T05:06:10.500+00:00|pending|2026-03-04T05:06:10.500+00:00\n"
                           "Alpha|2026-03-04T05:06:08.500+00:00|2026-03-04T05:06:08.500+00:00|synced|None\n"
                           "zeta|2026-03-04T05:06:10.500+00:00|2026-03-04T05:06:10.500+00:00|pending|None\n";
  EXPECT_EQ(table(), file);
  if (!have_python) GTEST_SKIP() << "python3 is not installed: the file was not read by another reader";
  // A second reader sees the same rows, values and NULL as the fixture does.
  EXPECT_EQ(table_read_by_python(), file);
}

TEST_F(Dictionary, DatabaseErrorsAreReturned) {
  // The configuration folder is a regular file: data.db cannot be opened.
  std::ofstream(dir.path() / "file") << "x";
  // A path beneath a regular file cannot hold data.db, so every database call fails.
  const auto under_file = dir.path() / "file";
  auto listed = get_dictionary_entries(under_file);
  ASSERT_FALSE(listed.has_value());
  // The message itself is not fixed, only required to be non-empty.
  EXPECT_FALSE(listed.error().empty());
  EXPECT_FALSE(add_dictionary_entry(under_file, "Term", clock).has_value());
  EXPECT_EQ(add_dictionary_entry(under_file, " ", clock).error(), "Term cannot be empty");  // before the database
}

TEST(ReplacementPattern, IsValidatedLikeTheFormattingPass) {
  struct Row {
    const char* pattern;
    bool is_regex;
    const char* error_start;  // null: accepted
  };
  // "foo(" is an unclosed group as an expression but plain text as a literal. Blank patterns are
  // refused in either kind after trimming. Surrounding blanks leave a valid expression valid,
  // while a lookbehind is refused by the expression engine the validation uses.
  const Row rows[] = {
      {"foo(", true, "Invalid pattern: "}, {"foo(", false, nullptr},
      {"   ", true, "Word or phrase cannot be empty"}, {" \t", false, "Word or phrase cannot be empty"},
      {R"( (\w+)@(\w+) )", true, nullptr}, {R"((?<=a)b)", true, "Invalid pattern: "},
  };
  for (const Row& r : rows) {
    const Status s = validate_replacement_pattern(r.pattern, r.is_regex);
    if (r.error_start == nullptr) {
      EXPECT_TRUE(s.has_value()) << r.pattern << ": " << s.error();
    } else {
      ASSERT_FALSE(s.has_value()) << r.pattern;
      // Only the prefix is checked, since further text follows it in the message.
      EXPECT_THAT(s.error(), StartsWith(r.error_start)) << r.pattern;
    }
  }
}

}  // namespace
}  // namespace dikto::modes
