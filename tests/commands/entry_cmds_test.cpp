// Single entries, the notes trash and attachment files through the
// dispatcher, with data.db written and read by other programs.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "db_tools.hpp"
#include "harness.hpp"
#include "history/database.hpp"

namespace dikto::commands {
namespace {

namespace fs = std::filesystem;
using testing::error;
using testing::Harness;
using testing::ok;
using testing::python_rows;
using testing::sqlite3_cli;

struct EntryCommands : ::testing::Test {
  // The program creates the schema through open_db, so rows written later by the sqlite3 command
  // line land in the same tables the commands read.
  EntryCommands() {
    // The schema, as the program makes it; the rows then come from sqlite3.
    EXPECT_TRUE(history::open_db(dir()).has_value());
  }
  const fs::path& dir() const { return h.t.dir.path(); }
  fs::path db() const { return dir() / "data.db"; }
  // Rows as Python prints them (text quoted, numbers bare, NULL as None), read
  // in this process: starting Python for every look costs seconds.
  std::string rows(const std::string& sql) const {
    // A fresh connection on each look sees what the dispatcher and the sqlite3 command line have
    // committed.
    auto conn = history::open_db(dir());
    auto select = conn->prepare(sql);
    EXPECT_TRUE(select.has_value()) << sql;
    std::string out;
    // If the statement failed to prepare, the loop never runs and the empty result fails the
    // caller's comparison after the EXPECT above has reported the SQL.
    while (select && *select->step()) {
      for (int col = 0; col < select->column_count(); ++col) {
        if (col > 0) out += '|';
        switch (select->column_type(col)) {
          case db::ColumnType::Null: out += "None"; break;
          case db::ColumnType::Text: out += "'" + std::string(select->column_text(col)) + "'"; break;
          default: out += std::to_string(select->column_int64(col));
        }
      }
      out += '\n';
    }
    return out;
  }
  // The vector rows of an id: how many, and whether all 384 values are 0.
  std::string embedding(const std::string& id) const {
    auto conn = history::open_db(dir());
    auto select = conn->prepare("SELECT embedding FROM vec_entries WHERE entry_id = ?1");
    select->bind(1, id);
    std::string out;
    while (*select->step()) {
      const auto blob = select->column_blob(0);
      // The count is the blob size divided by 4 bytes per value, so a blob of 1536 zero bytes
      // prints "384 zeros;".
      out += std::to_string(blob.size() / 4) + (blob.find_first_not_of('\0') == std::string_view::npos ? " zeros;" : ";");
    }
    return out;
  }

  Harness h;
};

// Builds the {"entry": {...}} payload that create_entry and update_entry take; the content "text
// of <id>" lets a test tell which call wrote a row.
std::string entry_json(const std::string& id, const std::string& type, const std::string& sync = "synced") {
  return nlohmann::json{{"entry",
                         {{"id", id},
                          {"entry_type", type},
                          {"created_at", "2026-03-01T10:00:00+00:00"},
                          {"updated_at", "2026-03-01T10:00:00+00:00"},
                          {"sync_status", sync},
                          {"content", "text of " + id},
                          {"attachments", nlohmann::json::array()},
                          {"tags", nlohmann::json::array()},
                          {"is_pinned", false}}}}
      .dump();
}

TEST_F(EntryCommands, CreateWritesTheRowAndAZeroEmbeddingOnce) {
  EXPECT_EQ(h.call("create_entry", entry_json("n1", "note")), ok("null"));
  EXPECT_EQ(embedding("n1"), "384 zeros;");
  EXPECT_EQ(rows("SELECT id, entry_type, content FROM entries"), "'n1'|'note'|'text of n1'\n");
  // A taken id: the database's message, row and vector as they were.
  sqlite3_cli(db(), "UPDATE entries SET content = 'kept' WHERE id = 'n1'");
  EXPECT_EQ(h.call("create_entry", entry_json("n1", "task")), error("UNIQUE constraint failed: entries.id"));
  // The same row is read by Python, so another program sees the first entry unchanged.
  EXPECT_EQ(python_rows(db(), "SELECT id, entry_type, content, sync_status FROM entries"),
            "'n1'|'note'|'kept'|'synced'\n");
  EXPECT_EQ(embedding("n1"), "384 zeros;");
  // An entry with only an id is refused rather than stored with defaults.
  EXPECT_EQ(h.call("create_entry", R"({"entry":{"id":"x"}})").ok, false);
}

TEST_F(EntryCommands, UpdateMarksOnlyNotesTasksAndSnippetsPending) {
  struct Case {
    const char* type;
    const char* stored;
  };
  // Only the history kind keeps the synced status it was stored with; the other three kinds become
  // pending after an update.
  for (const Case c : {Case{"note", "pending"}, Case{"task", "pending"}, Case{"snippet", "pending"},
                       Case{"history", "synced"}}) {
    SCOPED_TRACE(c.type);
    const std::string id = std::string("u-") + c.type;
    // Rows inserted by sqlite3 have no vector row, so the empty embedding check below shows that
    // update does not add one.
    sqlite3_cli(db(), "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, content) VALUES ('" + id +
                          "', '" + c.type + "', 'c', 'u', 'synced', '')");
    EXPECT_EQ(h.call("update_entry", entry_json(id, c.type, "synced")), ok("true"));
    EXPECT_EQ(rows("SELECT sync_status, content FROM entries WHERE id = '" + id + "'"),
              std::string("'") + c.stored + "'|'text of " + id + "'\n");
    EXPECT_EQ(embedding(id), "");  // the vector row is not touched
  }
  // An unknown id answers false and, as the count shows, does not insert the entry.
  EXPECT_EQ(h.call("update_entry", entry_json("nobody", "note")), ok("false"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM entries WHERE id = 'nobody'"), "0\n");
}

TEST_F(EntryCommands, GetAnswersTheEntryOrNull) {
  EXPECT_EQ(h.call("get_entry", R"({"id":"n1"})"), ok("null"));
  ASSERT_EQ(h.call("create_entry", entry_json("n1", "note")), ok("null"));
  const auto reply = h.call("get_entry", R"({"id":"n1"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto entry = nlohmann::json::parse(reply.json);
  EXPECT_EQ(entry.at("id"), "n1");
  EXPECT_EQ(entry.at("content"), "text of n1");
  EXPECT_EQ(entry.at("sync_status"), "synced");
}

TEST_F(EntryCommands, DeleteRemovesRowVectorAndRecordingAndRecordsSyncedKindsOnly) {
  const fs::path recordings = dir() / "recordings";
  fs::create_directories(recordings);
  // h1 has two recordings with different extensions, and both must go when h1 is deleted.
  for (const char* file : {"h1.opus", "h1.flac", "n1.opus"}) std::ofstream(recordings / file) << "audio";
  // This file sits where recordings/../x.opus resolves, so it shows whether an id like "../x"
  // reaches outside the recordings folder.
  std::ofstream(dir() / "x.opus") << "not a recording";
  ASSERT_EQ(h.call("create_entry", entry_json("h1", "history")), ok("null"));
  ASSERT_EQ(h.call("create_entry", entry_json("n1", "note")), ok("null"));

  EXPECT_EQ(h.call("delete_entry", R"({"id":"h1"})"), ok("true"));
  EXPECT_EQ(rows("SELECT id FROM entries"), "'n1'\n");
  EXPECT_EQ(embedding("h1"), "");
  EXPECT_FALSE(fs::exists(recordings / "h1.opus") || fs::exists(recordings / "h1.flac"));
  // A deleted history entry is not queued for sync, while the note below is.
  EXPECT_EQ(rows("SELECT id FROM sync_pending_deletes"), "");

  EXPECT_EQ(h.call("delete_entry", R"({"id":"n1"})"), ok("true"));
  EXPECT_EQ(rows("SELECT id FROM sync_pending_deletes"), "'n1'\n");
  EXPECT_FALSE(fs::exists(recordings / "n1.opus"));

  EXPECT_EQ(h.call("delete_entry", R"({"id":"nobody"})"), ok("false"));
  // The id "../x" matches no row, answers false, leaves the file beside the folder and queues
  // nothing.
  EXPECT_EQ(h.call("delete_entry", R"({"id":"../x"})"), ok("false"));
  EXPECT_TRUE(fs::exists(dir() / "x.opus"));
  EXPECT_EQ(rows("SELECT id FROM sync_pending_deletes"), "'n1'\n");
}

TEST_F(EntryCommands, EmptyTrashRemovesTrashedNotesOnly) {
  // With no trashed notes, the answer is the count 0, not an error.
  EXPECT_EQ(h.call("empty_trash"), ok("0"));
  sqlite3_cli(db(),
              "INSERT INTO entries (id, entry_type, created_at, updated_at, content, deleted_at) VALUES "
              "('a', 'note', 'c', 'u', '', 'd'), ('b', 'note', 'c', 'u', '', 'd'), ('c', 'note', 'c', 'u', '', 'd'), "
              "('t', 'task', 'c', 'u', '', 'd'), ('k', 'note', 'c', 'u', '', NULL)");
  // Of five rows, only the three notes with deleted_at set are removed; the trashed task and the
  // note with a NULL deleted_at stay.
  EXPECT_EQ(h.call("empty_trash"), ok("3"));
  EXPECT_EQ(rows("SELECT id FROM entries ORDER BY id"), "'k'\n't'\n");
  EXPECT_EQ(rows("SELECT id FROM sync_pending_deletes ORDER BY id"), "'a'\n'b'\n'c'\n");
}

TEST_F(EntryCommands, AttachmentsKeepASafeNameInsideTheirFolder) {
  struct Case {
    std::string filename;
    std::string stored;  // "uuid": a fresh "<uuid>.bin"
  };
  // Each character outside the kept set becomes one underscore, not one per byte: "Ärger.txt"
  // loses its two-byte Ä to a single '_', and the two three-byte characters of "日本.png" give
  // "__.png".
  const Case cases[] = {{"Report 2024 (final).pdf", "Report_2024__final_.pdf"},
                        {"../x", ".._x"},
                        {"a\\b:c", "a_b_c"},
                        {"Ärger.txt", "_rger.txt"},
                        {"日本.png", "__.png"},
                        {"", "uuid"},
                        {"", "uuid"}};
  const fs::path folder = dir() / "attachments";
  std::set<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    const auto reply =
        h.call("save_attachment", nlohmann::json{{"bytes", {0, 1, 255}}, {"filename", c.filename}}.dump());
    ASSERT_TRUE(reply.ok) << reply.json;
    const std::string name = nlohmann::json::parse(reply.json);
    if (c.stored == "uuid") {
      // An empty filename gets a version 4 UUID in lowercase hex followed by ".bin".
      EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.bin")))
          << name;
    } else {
      EXPECT_EQ(name, c.stored);
    }
    names.insert(name);
    EXPECT_EQ(fs::file_size(folder / name), 3u);
  }
  // Five distinct sanitized names plus two different generated ones make 7, so the two empty
  // filenames did not share a name.
  EXPECT_EQ(names.size(), 7u);  // two fresh names
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Only the owner may read, write or enter the attachments folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(dir() / "x"));

  // The same name again replaces the file.
  EXPECT_EQ(h.call("save_attachment", R"({"bytes":[7],"filename":"../x"})"), ok(R"(".._x")"));
  EXPECT_EQ(fs::file_size(folder / ".._x"), 1u);
  // ".." names the folder above: the system's error, and nothing written.
  EXPECT_EQ(h.call("save_attachment", R"({"bytes":[7],"filename":".."})"), error("Is a directory"));
  // Still seven files: the failed save and the replacing save added none.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 7);
}

TEST_F(EntryCommands, AttachmentArgumentsAreCheckedFirst) {
  const std::string prefix = "invalid args `";
  struct Case {
    const char* payload;
    const char* key;
  };
  // A base64 string, a value of 256, a value of -1 and a missing filename are each rejected by
  // argument parsing, with the offending key named in the message.
  for (const Case c : {Case{R"({"bytes":"AAE=","filename":"a"})", "bytes"}, Case{R"({"bytes":[256],"filename":"a"})", "bytes"},
                       Case{R"({"bytes":[-1],"filename":"a"})", "bytes"}, Case{R"({"bytes":[1]})", "filename"}}) {
    SCOPED_TRACE(c.payload);
    const auto reply = h.call("save_attachment", c.payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.json.starts_with("\"" + prefix + c.key + "` for command `save_attachment`: ")) << reply.json;
  }
  // No file named "a" exists because each case failed before anything was written.
  EXPECT_FALSE(fs::exists(dir() / "attachments" / "a"));
}

}  // namespace
}  // namespace dikto::commands
