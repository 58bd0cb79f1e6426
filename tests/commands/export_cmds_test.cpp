// The exports that go to a file the user picks in the save dialog: the
// workspace document and the page's history export.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "harness.hpp"
#include "history/database.hpp"
#include "platform/sim/sim_file_dialogs.hpp"

namespace dikto::commands {
namespace {

namespace fs = std::filesystem;
using testing::error;
using testing::Harness;
using testing::ok;

// Reads the whole file in binary mode, so CR, LF and NUL bytes come back exactly.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a program in another language reads: Python's json, members in file order.
std::string python_members(const fs::path& p) {
  const std::string command =
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "print(\",\".join(d), \",\".join(e[\"id\"] for e in d[\"entries\"]))' '" + p.string() + "'";
  std::string out;
  // If the pipe cannot be opened, the result is "", which fails the comparison that uses it.
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

struct ExportFixture : ::testing::Test {
  // The fixture and the application share one simulated dialog, so a test can script its next
  // answer and inspect every request made to it.
  ExportFixture() { h.t.app->manage(std::shared_ptr<platform::FileDialogs>(dialogs)); }
  fs::path out() const { return h.t.dir.path() / "out"; }
  std::string last_suggested() const {
    const auto requests = dialogs->requests();
    // Returns "" when no dialog has been requested yet.
    return requests.empty() ? "" : requests.back().suggested_name;
  }
  // Takes the config lock for a copy of the settings the application holds in memory, which may
  // differ from config.json on disk.
  config::AppConfig settings() { return h.t.state->config->lock_blocking()->config; }

  Harness h;
  std::shared_ptr<platform::sim::SimFileDialogs> dialogs = std::make_shared<platform::sim::SimFileDialogs>();
};

using HistoryExport = ExportFixture;

TEST_F(HistoryExport, FormatsChooseTheExtensionAndTheFilter) {
  struct Case {
    const char* format;
    const char* filter;  // nullptr: refused before any dialog
    const char* extension;
  };
  // Formats are trimmed and matched without regard to case; txt, csv and the empty format are
  // refused.
  const Case cases[] = {{" JSON ", "JSON", "json"}, {"Json", "JSON", "json"},   {"MD", "Markdown", "md"},
                        {"markdown", "Markdown", "md"}, {"txt", nullptr, ""}, {"csv", nullptr, ""},
                        {"", nullptr, ""}};
  fs::create_directories(out());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const auto before = dialogs->requests().size();
    const fs::path target = out() / (std::string("export.") + c.extension);
    dialogs->choose(target);
    const auto reply = h.call("save_history_export_to_file",
                              nlohmann::json{{"contents", "# Today\n"}, {"format", c.format}}.dump());
    if (c.filter == nullptr) {
      EXPECT_EQ(reply, error("Unknown export format"));
      // The request count is unchanged, so a refused format never opened a dialog.
      EXPECT_EQ(dialogs->requests().size(), before);
      continue;
    }
    EXPECT_EQ(reply, ok("null"));
    const auto request = dialogs->requests().back();
    EXPECT_EQ(request.filter_name, c.filter);
    EXPECT_EQ(request.extension, c.extension);
    EXPECT_TRUE(request.suggested_name.starts_with("dikto-history-")) << request.suggested_name;
    EXPECT_TRUE(request.suggested_name.ends_with(std::string(".") + c.extension)) << request.suggested_name;
    // The suggested name is the prefix, a fixed-width stamp of the time and the extension: the
    // 30-character pattern plus 2 gives 32 for "md".
    EXPECT_EQ(request.suggested_name.size(), std::string("dikto-history-20260301-101500.").size() +
                                                 std::string(c.extension).size());
    EXPECT_EQ(read(target), "# Today\n");
  }
}

TEST_F(HistoryExport, ContentsAreWrittenByteForByteOverAnyOldFile) {
  fs::create_directories(out());
  const fs::path target = out() / "h.md";
  std::ofstream(target) << "an older and much longer export";
  dialogs->choose(target);
  // The explicit length of 7 (é is 2 bytes, CR LF 2, NUL 1, x 1, quote 1) keeps the embedded NUL
  // that a plain C string would cut off.
  const std::string contents = std::string("é\r\n\0x\"", 7);
  // The empty string shows that the file is truncated, not partly overwritten, since the older
  // file is longer.
  for (const std::string& text : {contents, std::string()}) {
    nlohmann::json payload{{"contents", text}, {"format", "md"}};
    EXPECT_EQ(h.call("save_history_export_to_file", payload.dump()), ok("null"));
    EXPECT_EQ(read(target), text);
  }
}

TEST_F(HistoryExport, NoPathMeansNothingIsWritten) {
  const std::string payload = R"({"contents":"x","format":"json"})";
  dialogs->cancel();
  EXPECT_EQ(h.call("save_history_export_to_file", payload), error("Save cancelled"));
  // A failing dialog is reported like a cancelled one.
  dialogs->fail_with("no portal");
  EXPECT_EQ(h.call("save_history_export_to_file", payload), error("Save cancelled"));
  dialogs->choose(out() / "missing" / "h.json");
  // A chosen path in a missing folder gives the system's error, and the folder is not created.
  EXPECT_EQ(h.call("save_history_export_to_file", payload), error("No such file or directory"));
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_EQ(h.call("save_history_export_to_file", R"({"format":"json"})"),
            error("invalid args `contents` for command `save_history_export_to_file`: "
                  "command save_history_export_to_file missing required key contents"));
}

// With no file dialogs managed by the application, a save is answered as cancelled.
TEST(HistoryExportWithoutDialogs, IsCancelled) {
  Harness h;
  EXPECT_EQ(h.call("save_history_export_to_file", R"({"contents":"x","format":"json"})"), error("Save cancelled"));
}

using WorkspaceExport = ExportFixture;

// The ASSERTs in this void helper only end the helper, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void add_rows(Harness& h) {
  auto conn = history::open_db(h.t.state->config_dir);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  ASSERT_TRUE(conn->exec("INSERT INTO entries (id, entry_type, created_at, updated_at, content) VALUES "
                         "('n1', 'note', 'c', '2026-01-02', 'a'), ('n2', 'note', 'c', '2026-01-03', 'b'), "
                         "('h1', 'history', 'c', '2026-01-01', 'said')")
                  .has_value());
}

TEST_F(WorkspaceExport, TheChosenFileGetsTheDocumentAndTheSettingsTheTime) {
  ASSERT_NO_FATAL_FAILURE(add_rows(h));
  fs::create_directories(out());
  const fs::path target = out() / "workspace.json";
  std::ofstream(target) << "an older export";
  // This file has the name a temporary twin of the target might use; the export must neither
  // overwrite it nor delete it.
  std::ofstream(out() / "workspace.json.tmp") << "a file of the user's own";
  dialogs->choose(target);
  EXPECT_EQ(h.call("save_workspace_export_to_file", R"({"args":{}})"),
            ok(R"({"note":2,"task":0,"snippet":0,"history":1})"));
  const auto request = dialogs->requests().back();
  EXPECT_EQ(request.filter_name, "JSON");
  EXPECT_EQ(request.extension, "json");
  EXPECT_TRUE(request.suggested_name.starts_with("dikto-workspace-")) << request.suggested_name;
  EXPECT_EQ(python_members(target),
            "formatVersion,exportedAt,appVersion,configVersion,plannedTaskMigration,includeHistory,counts,"
            "attachmentsNote,entries h1,n2,n1\n");
  // No twin is left beside it, and the user's own file of the twin's old name stays.
  EXPECT_EQ(read(out() / "workspace.json.tmp"), "a file of the user's own");
  // The two entries are the export and the user's file, so no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 2);

  const auto saved = nlohmann::json::parse(read(h.t.dir.path() / "config.json"));
  const std::string at = saved.at("workspace_last_export_at");
  EXPECT_TRUE(at.ends_with("+00:00")) << at;
  // Saving the export time also sets sync_settings_rev, and both times carry a +00:00 offset.
  EXPECT_TRUE(saved.at("sync_settings_rev").get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(settings().workspace_last_export_at, at);
  // The export updates the settings without sending the page a settings_updated event.
  EXPECT_TRUE(h.t.pages->events_named("settings_updated").empty());

  // Without history the entries leave it out and its count stays.
  EXPECT_EQ(h.call("save_workspace_export_to_file", R"({"args":{"includeHistory":false}})"),
            ok(R"({"note":2,"task":0,"snippet":0,"history":1})"));
  const auto doc = nlohmann::json::parse(read(target));
  // Only the two notes remain in the entries list, while counts still reports the single history
  // row.
  EXPECT_EQ(doc.at("entries").size(), 2u);
  EXPECT_EQ(doc.at("counts").at("history"), 1);
}

TEST_F(WorkspaceExport, WithoutAPathNothingChanges) {
  const auto before = read(h.t.dir.path() / "config.json");
  dialogs->cancel();
  EXPECT_EQ(h.call("save_workspace_export_to_file", R"({"args":{}})"), error("Save cancelled"));
  dialogs->choose(out() / "missing" / "w.json");
  EXPECT_EQ(h.call("save_workspace_export_to_file", R"({"args":{}})"), error("No such file or directory"));
  EXPECT_FALSE(fs::exists(out()));
  // config.json is byte for byte what it was before the cancelled and the failed saves.
  EXPECT_EQ(read(h.t.dir.path() / "config.json"), before);
  EXPECT_EQ(settings().workspace_last_export_at, std::nullopt);
}

TEST_F(WorkspaceExport, AFailedRenameLeavesTheFolderAsItWas) {
  fs::create_directories(out());
  const fs::path target = out() / "w.json";
  std::ofstream(target) << "an older export";
  std::ofstream(out() / "w.json.tmp") << "a file of the user's own";
  dialogs->choose(target);
  // Every rename fails while this hook is in scope, so the finished temporary file can never
  // replace the target.
  files::ScopedRenameHook refuse([](const fs::path&, const fs::path&) -> Status { return fail("Disk full"); });
  const auto reply = h.call("save_workspace_export_to_file", R"({"args":{}})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find("Disk full"), std::string::npos) << reply.json;
  EXPECT_EQ(read(target), "an older export");
  EXPECT_EQ(read(out() / "w.json.tmp"), "a file of the user's own");
  // Two files remain, so the temporary file was removed after the rename failed.
  EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 2);
}

TEST_F(WorkspaceExport, AFailedSettingsSaveKeepsTheFileAndTheOldSettings) {
  fs::create_directories(out());
  const fs::path target = out() / "w.json";
  dialogs->choose(target);
  const auto before = read(h.t.dir.path() / "config.json");
  // Only the rename onto config.json fails; other renames go through std::rename, so the export
  // file is still put in place.
  files::ScopedRenameHook refuse_settings([](const fs::path& from, const fs::path& to) -> Status {
    if (to.filename() == "config.json") return fail("Disk full");
    return std::rename(from.c_str(), to.c_str()) == 0 ? dikto::ok() : fail("rename failed");
  });
  const auto reply = h.call("save_workspace_export_to_file", R"({"args":{}})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find("Disk full"), std::string::npos) << reply.json;
  // The export file exists even though the call reports the settings failure.
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(read(h.t.dir.path() / "config.json"), before);
  EXPECT_EQ(settings().workspace_last_export_at, std::nullopt);
}

}  // namespace
}  // namespace dikto::commands
