/*
 * Tests build_workspace_export, which reads the entries stored under a configuration folder,
 * writes one pretty-printed JSON document piece by piece through a caller-supplied sink, and
 * returns a WorkspaceExportInfo with the file name and counts. The fixture inserts entries through
 * insert_entry on a connection opened in the TempConfigDir, fixes the clock so the timestamps are
 * known, and gathers the sink's pieces into one string. check_with_python then parses that string
 * with Python's json to check the layout, the key order and the entry order independently of the
 * C++ writer.
 */
#include "history/workspace_export.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "history/entry_store.hpp"
#include "sample_entries.hpp"
#include "support/log_capture.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::minimal_entry;
using testing::open_ok;
using testing::TempConfigDir;

// Reads the document with Python's json and answers "ok" when writing it back
// pretty (two blanks, members in the order read) gives the same text, then the
// top-level keys and each entry's type:id.
constexpr const char* kCheckDocument = R"(
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
doc = json.loads(text)
print("ok" if json.dumps(doc, indent=2, ensure_ascii=False) == text else "layout differs")
print(",".join(doc.keys()))
print(",".join(e["entry_type"] + ":" + e["id"] for e in doc["entries"]))
print(doc["counts"], doc["exportedAt"], doc["configVersion"], doc["includeHistory"])
)";

// Each test gets its own configuration folder, and the fixed clock makes exportedAt and the file
// name predictable.
class WorkspaceExport : public ::testing::Test {
 protected:
  TempConfigDir dir;
  // The export takes its time from this clock; the 250 ms fraction appears as ".250" in exportedAt
  // but not in the file name.
  time::FixedClock clock{time::Instant{1767225600, 250000000}};  // 2026-01-01T00:00:00.250Z

  // Each entry gets updated_at in whole seconds, the value the newest-first order is tested on;
  // three ids also get extra fields, so one call can add an archived entry, a deleted entry, or
  // content that needs JSON escapes (a non-ASCII letter, quotes, a newline and a tab).
  void add(const std::string& id, const std::string& type, std::int64_t updated) {
    Entry e = minimal_entry(id, type);
    e.updated_at = {updated, 0};
    if (id == "arch") e.archived_at = time::Instant{1, 0};
    if (id == "gone") e.deleted_at = time::Instant{2, 0};
    if (id == "n1") e.content = "caf\u00e9 \"quoted\"\nline\ttab";
    // A connection is opened for each insert; open_ok finds the database through DIKTO_CONFIG_DIR,
    // which TempConfigDir has set.
    auto conn = open_ok();
    ASSERT_TRUE(insert_entry(conn, e).has_value());
  }

  // The sink appends every piece and returns an empty Status (success), so text ends up as the
  // whole document; info, when given, receives the complete Result.
  std::string export_text(bool include_history, Result<WorkspaceExportInfo>* info = nullptr) {
    std::string text;
    auto got = build_workspace_export(dir.path(), "1.2.3-beta.1+7", 4, include_history,
                                      [&](std::string_view piece) -> Status {
                                        text += piece;
                                        return {};
                                      },
                                      clock);
    EXPECT_TRUE(got.has_value()) << got.error();
    if (info) *info = got;
    return text;
  }

  // Removing the old log first means a failed Python run cannot leave an earlier run's output to
  // be read back as this one's.
  std::string check_with_python(const std::string& text) {
    const auto doc = dir.path() / "doc.json", log = dir.path() / "py.log";
    std::ofstream(doc, std::ios::binary) << text;
    std::filesystem::remove(log);
    EXPECT_EQ(test_audio::run_to_log({"python3", "-c", kCheckDocument, doc.string()}, log.string()), 0);
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(WorkspaceExport, AnEmptyDatabaseGivesTheGoldenDocument) {
  // info starts out as an error, so a value in it afterwards proves export_text wrote to it.
  Result<WorkspaceExportInfo> info = std::unexpected(std::string("unset"));
  // In attachmentsNote each "\\\\" in the C++ literal is two backslashes in the text, which is
  // JSON's escape for a single backslash in the Windows path.
  EXPECT_EQ(export_text(true, &info),
            "{\n"
            "  \"formatVersion\": 1,\n"
            "  \"exportedAt\": \"2026-01-01T00:00:00.250+00:00\",\n"
            "  \"appVersion\": \"1.2.3-beta.1+7\",\n"
            "  \"configVersion\": 4,\n"
            "  \"plannedTaskMigration\": \"policy_a_applied\",\n"
            "  \"includeHistory\": true,\n"
            "  \"counts\": {\n"
            "    \"note\": 0,\n"
            "    \"task\": 0,\n"
            "    \"snippet\": 0,\n"
            "    \"history\": 0\n"
            "  },\n"
            "  \"attachmentsNote\": \"Binary files live in ~/.dikto/attachments/ (or "
            "%USERPROFILE%\\\\.dikto\\\\attachments on Windows); this JSON lists attachment filenames only.\",\n"
            "  \"entries\": []\n"
            "}");
  ASSERT_TRUE(info.has_value());
  // The file name is the clock's UTC time to the second, without the fraction.
  EXPECT_EQ(info->file_name, "dikto-workspace-20260101-000000.json");
  EXPECT_EQ(info->counts, WorkspaceEntryCounts{});
}

// Entries are expected in type order history, note, snippet, task, and newest first within a type:
// arch (updated 300) comes before n1 (updated 100). Archived and deleted entries are still
// exported and counted.
TEST_F(WorkspaceExport, EntriesComeByTypeNewestFirstInThePrettyLayout) {
  if (!test_audio::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
  add("h1", "history", 100);
  add("n1", "note", 100);
  add("arch", "note", 300);
  add("gone", "snippet", 50);
  add("t1", "task", 10);
  // The capture is installed before the export so the summary line it logs is recorded.
  dikto::testing::LogCapture logs;
  EXPECT_EQ(check_with_python(export_text(true)),
            "ok\n"
            "formatVersion,exportedAt,appVersion,configVersion,plannedTaskMigration,includeHistory,counts,"
            "attachmentsNote,entries\n"
            "history:h1,note:arch,note:n1,snippet:gone,task:t1\n"
            "{'note': 2, 'task': 1, 'snippet': 1, 'history': 1} 2026-01-01T00:00:00.250+00:00 4 True\n");
  EXPECT_EQ(logs.lines().back().level_target_and_message(),
            "INFO dikto_voice::workspace_export: workspace export: notes=2 tasks=1 snippets=1 history=1 "
            "include_history=true");
  // Without history the count of history entries stays.
  EXPECT_EQ(check_with_python(export_text(false)),
            "ok\n"
            "formatVersion,exportedAt,appVersion,configVersion,plannedTaskMigration,includeHistory,counts,"
            "attachmentsNote,entries\n"
            "note:arch,note:n1,snippet:gone,task:t1\n"
            "{'note': 2, 'task': 1, 'snippet': 1, 'history': 1} 2026-01-01T00:00:00.250+00:00 4 False\n");
}

TEST_F(WorkspaceExport, ASinkErrorStopsTheExportWithIt) {
  add("n1", "note", 100);
  // A sink that always fails: the first write error must end the export and come back unchanged as
  // its error.
  auto got = build_workspace_export(dir.path(), "1.0.0", 1, true,
                                    [](std::string_view) -> Status { return std::unexpected(std::string("No space left on device")); },
                                    clock);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "No space left on device");
}

TEST(ExportFileStamp, IsTheUtcTimeWithoutSeparators) {
  // The added 3 h 4 min 5 s become "030405", and the 999 ms fraction is dropped, not rounded up.
  EXPECT_EQ(export_file_stamp({1767225600 + 3 * 3600 + 4 * 60 + 5, 999000000}), "20260101-030405");
}

}  // namespace
}  // namespace dikto::history
