// The log shown and saved, the latency trace from the page and the polish
// capture commands, through the dispatcher.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/store.hpp"
#include "core/log.hpp"
#include "db_tools.hpp"
#include "diagnostics/env_guard.hpp"
#include "diagnostics/polish_capture.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/test_rows.hpp"
#include "harness.hpp"
#include "history/database.hpp"
#include "platform/sim/sim_file_dialogs.hpp"
#include "platform/sim/sim_shell.hpp"

namespace dikto::commands {
namespace {

namespace fs = std::filesystem;
using testing::error;
using testing::Harness;
using testing::ok;
using testing::sqlite3_cli;

// Reads the whole file as raw bytes, so the saved log and CSV are compared exactly.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct LogCommands : ::testing::Test {
  // Registers the simulated dialogs and opener with the app and opens the history database in the
  // temp folder, so the logs table exists for the CSV tests.
  LogCommands() {
    h.t.app->manage(std::shared_ptr<platform::FileDialogs>(dialogs));
    h.t.app->manage<platform::Opener>(opener);
    EXPECT_TRUE(history::open_db(h.t.dir.path()).has_value());
  }
  // Turns the state's logger on at Debug level; until this is called the shown log stays empty.
  void enable_logging() { h.t.state->logger->reconfigure({true, config::LogLevel::Debug, 1000, false}); }
  // Clears the secrets registered with the logging layer so masking from one test does not reach
  // the next.
  ~LogCommands() override { log::set_secrets({}); }
  void log_line(std::string_view message) { h.t.state->logger->write({log::Level::Info, "dikto_voice::t", message}); }
  fs::path out(std::string_view name) const { return h.t.dir.path() / name; }
  fs::path capture_dir() const { return h.t.dir.path() / "diagnostics" / "llm-polish"; }

  Harness h;
  std::shared_ptr<platform::sim::SimFileDialogs> dialogs = std::make_shared<platform::sim::SimFileDialogs>();
  std::shared_ptr<platform::sim::SimOpener> opener = std::make_shared<platform::sim::SimOpener>();
};

TEST_F(LogCommands, TheLogIsShownAndSavedWhereTheUserPicks) {
  // With nothing logged the log is an empty string, and saving is refused before any dialog opens.
  EXPECT_EQ(h.call("get_app_log"), ok(R"("")"));
  EXPECT_EQ(h.call("save_log_to_file"),
            error("No log entries to download. Enable logging and use the app to capture entries."));
  EXPECT_TRUE(dialogs->requests().empty()) << "no dialog for an empty log";

  enable_logging();
  log_line("first");
  log_line("mail ana@example.com");
  const auto shown = h.call("get_app_log");
  ASSERT_TRUE(shown.ok);
  const std::string text = nlohmann::json::parse(shown.json);
  EXPECT_NE(text.find(" INFO [dikto_voice::t] first\n"), std::string::npos) << text;

  dialogs->cancel();
  EXPECT_EQ(h.call("save_log_to_file"), error("Save cancelled"));
  dialogs->choose(out("app.log"));
  // A file already named like a temporary sibling of the target must survive the save unchanged.
  std::ofstream(out("app.log.tmp")) << "the user's own";
  EXPECT_EQ(h.call("save_log_to_file"), ok("null"));
  EXPECT_EQ(read_all(out("app.log")), text);
  EXPECT_EQ(read_all(out("app.log.tmp")), "the user's own");
  const auto request = dialogs->requests().back();
  EXPECT_EQ(request.filter_name, "Log");
  EXPECT_EQ(request.extension, "log");
  EXPECT_EQ(request.suggested_name.rfind("dikto-log-", 0), 0u);
  // Only the prefix and the length of the suggested name are checked, since the rest is a
  // timestamp that changes between runs.
  EXPECT_EQ(request.suggested_name.size(), std::string("dikto-log-20260301-213000.log").size());

  // A target inside a missing folder fails, and the error carries the system's message.
  dialogs->choose(out("missing") / "app.log");
  const auto failed = h.call("save_log_to_file");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.json.find("No such file or directory"), std::string::npos) << failed.json;
}

TEST_F(LogCommands, TheTableIsSavedAsCsvUnlessItIsEmpty) {
  // An empty logs table is refused before any dialog opens, as with the text log.
  EXPECT_EQ(h.call("save_logs_csv_to_file"), error("No log entries in database."));
  EXPECT_TRUE(dialogs->requests().empty());

  sqlite3_cli(h.t.dir.path() / "data.db",
              "INSERT INTO logs (id, level, message, module, timestamp) VALUES "
              "('1', 'INFO', 'he said \"hi\"', 'm\"x', '2026-03-01T10:00:01+00:00')");
  dialogs->cancel();
  EXPECT_EQ(h.call("save_logs_csv_to_file"), error("Save cancelled"));
  dialogs->choose(out("logs.csv"));
  EXPECT_EQ(h.call("save_logs_csv_to_file"), ok("null"));
  // A header row comes first; the id column is written bare and the remaining columns in quotes.
  EXPECT_EQ(read_all(out("logs.csv")), "id,level,message,module,timestamp\n"
                                       "1,\"INFO\",\"he said \"\"hi\"\"\",\"m\"x\",\"2026-03-01T10:00:01+00:00\"\n");
  const auto request = dialogs->requests().back();
  EXPECT_EQ(request.filter_name, "CSV");
  EXPECT_EQ(request.extension, "csv");
  EXPECT_EQ(request.suggested_name.rfind("dikto-logs-", 0), 0u);
}

TEST_F(LogCommands, ThePageMarksTheLatencyTrace) {
  // EnvGuard restores the variable when the test ends; the trace is written only while it is set.
  diagnostics::testing::EnvGuard env;
  env.set("DIKTO_LATENCY_DEBUG", "1");
  const fs::path trace = h.t.dir.path() / "latency-trace.log";
  // The timestamp is cut to its whole part (1712.9 gives 1712), a null or missing one adds no
  // field, and a negative one is written as 0.
  for (const char* payload : {R"({"event":"a","jsTimestamp":1712.9})", R"({"event":"b","jsTimestamp":null})",
                              R"({"event":"c"})", R"({"event":"d","jsTimestamp":-3})"}) {
    EXPECT_EQ(h.call("trace_latency", payload), ok("null")) << payload;
  }
  std::istringstream lines(read_all(trace));
  std::vector<std::string> tails;
  // Only the part from the first tab on is compared, since what comes before it differs between
  // runs.
  for (std::string line; std::getline(lines, line);) tails.push_back(line.substr(line.find('\t')));
  EXPECT_EQ(tails, (std::vector<std::string>{"\ta\t1712", "\tb", "\tc", "\td\t0"}));
  // A payload without an event is rejected.
  EXPECT_FALSE(h.call("trace_latency", R"({"jsTimestamp":1})").ok) << "the event is required";

  fs::remove(trace);
  // With the variable unset the command still succeeds but creates no trace file.
  env.set("DIKTO_LATENCY_DEBUG", std::nullopt);
  EXPECT_EQ(h.call("trace_latency", R"({"event":"off"})"), ok("null"));
  EXPECT_FALSE(fs::exists(trace)) << "switched off: no file";
}

TEST_F(LogCommands, TheCaptureFolderIsReportedClearedAndOpened) {
  const std::string dir = capture_dir().string();
  // Builds the expected status reply; every path derives from the capture folder, and only the
  // README flag and record count change between calls.
  const auto status = [&](bool readme, int rows) {
    return ok(R"({"dir_path":")" + dir + R"(","sessions_path":")" + dir + R"(/sessions.jsonl","readme_path":")" + dir +
              R"(/README.md","readme_present":)" + (readme ? "true" : "false") +
              R"(,"record_count":)" + std::to_string(rows) + "}");
  };
  EXPECT_EQ(h.call("get_llm_polish_capture_status"), status(false, 0));

  // Opening the folder creates it with its README, as the next status shows.
  EXPECT_EQ(h.call("open_llm_polish_capture_folder"), ok("null"));
  EXPECT_EQ(opener->opened(), std::vector<std::string>{dir});
  EXPECT_EQ(h.call("get_llm_polish_capture_status"), status(true, 0));

  // Three lines, one of them blank: only the two non-empty lines count as records.
  std::ofstream(capture_dir() / "sessions.jsonl") << "{}\n\n{}\n";
  EXPECT_EQ(h.call("get_llm_polish_capture_status"), status(true, 2));
  // Clearing empties the records but keeps the README.
  EXPECT_EQ(h.call("clear_llm_polish_capture"), ok("null"));
  EXPECT_EQ(h.call("get_llm_polish_capture_status"), status(true, 0));

  // The opener's failure message is answered unchanged as the error.
  opener->fail_with("xdg-open: not found");
  EXPECT_EQ(h.call("open_llm_polish_capture_folder"), error("xdg-open: not found"));
}

TEST_F(LogCommands, TurningTheCaptureOnPreparesTheFolder) {
  // Round-trips the current settings and turns only the polish capture flag on.
  const auto settings = h.call("get_settings");
  ASSERT_TRUE(settings.ok);
  auto next = nlohmann::json::parse(settings.json);
  next["logging"]["capture_llm_polish"] = true;
  EXPECT_EQ(h.call("save_settings", nlohmann::json{{"newConfig", next}}.dump()), ok("null"));
  EXPECT_TRUE(fs::is_regular_file(capture_dir() / "README.md"));

  // Already on: a later save leaves the folder alone.
  fs::remove(capture_dir() / "README.md");
  // The capture is already on in the stored settings, so this save must not prepare the folder
  // again and the removed README stays gone.
  EXPECT_EQ(h.call("save_settings", nlohmann::json{{"newConfig", next}}.dump()), ok("null"));
  EXPECT_FALSE(fs::exists(capture_dir() / "README.md"));
}

TEST_F(LogCommands, SecretsReachNoSavedFile) {
  // Four secrets, one for each config field set below.
  const std::vector<std::string> secrets = {"sk-provider-0001", "sk-assistant-0002", "sync-secret-0003",
                                            "device-token-0004"};
  enable_logging();
  // Logged before the store knew them.
  for (const std::string& s : secrets) log_line("value " + s);
  sqlite3_cli(h.t.dir.path() / "data.db",
              "INSERT INTO logs (id, level, message, module, timestamp) VALUES "
              "('1', 'INFO', 'k=" + secrets[0] + " s=" + secrets[2] + "', 'm', '2026-03-01T10:00:01+00:00')");
  {
    // Holds the config lock only inside this block, cloning the config, setting the four secret
    // fields and saving it.
    auto store = h.t.state->config->lock_blocking();
    config::AppConfig next = config::clone_app_config(store->config);
    next.provider_keys["openai"] = secrets[0];
    next.command_config.api_keys["groq"] = secrets[1];
    next.sync_encryption_secret = secrets[2];
    next.device_token = secrets[3];
    ASSERT_TRUE(config::save_config(*store, std::move(next), false).has_value());
  }
  // Logged after.
  for (const std::string& s : secrets) log_line("again " + s);

  dialogs->choose(out("app.log"));
  ASSERT_EQ(h.call("save_log_to_file"), ok("null"));
  dialogs->choose(out("logs.csv"));
  ASSERT_EQ(h.call("save_logs_csv_to_file"), ok("null"));
  diagnostics::PolishCaptureSession row;
  row.stt.transcript = "my key " + secrets[0];
  row.llm.user_message = secrets[1] + secrets[3];
  // The capture row also carries secrets, in both its transcript and its user message.
  ASSERT_TRUE(diagnostics::write_llm_polish_session(h.t.dir.path(), row).has_value());

  // Each saved file must be non-empty and contain none of the four secrets.
  for (const fs::path& file : {out("app.log"), out("logs.csv"), capture_dir() / "sessions.jsonl"}) {
    const std::string bytes = read_all(file);
    EXPECT_FALSE(bytes.empty()) << file;
    for (const std::string& s : secrets) EXPECT_EQ(bytes.find(s), std::string::npos) << s << " in " << file;
  }
}

}  // namespace
}  // namespace dikto::commands

namespace dikto::commands {
namespace {

// Reuses the log fixture; taking the test rows before and after empties the shared row list, so
// rows pushed by one test never reach another.
struct ReportCommands : LogCommands {
  ReportCommands() { (void)diagnostics::take_test_rows(); }
  ~ReportCommands() override { (void)diagnostics::take_test_rows(); }
  // Pushes one passing row with the given name; only the name is checked in the saved report.
  void push(std::string name) { diagnostics::push_test_row({std::move(name), "pass", 1, "d", {}, {}}); }
  // The save answers the report's path as a JSON string.
  fs::path saved(const platform::InvokeResponse& reply) const { return fs::path(nlohmann::json::parse(reply.json)); }
};

TEST_F(ReportCommands, SavingTakesTheRowsAndAFailedWriteGivesThemBack) {
  for (const char* name : {"one", "two", "three"}) push(name);
  // Generating a report attaches none of the three pushed rows and leaves them in place for the
  // save below.
  const auto shown = h.call("generate_diagnostics_report");
  ASSERT_TRUE(shown.ok) << shown.json;
  const auto body = nlohmann::ordered_json::parse(shown.json);
  EXPECT_EQ(body["tests"], nlohmann::json::array());
  EXPECT_EQ(body["summary"], std::string(diagnostics::kGeneratedReportSummary));
  EXPECT_EQ(body["system_info"]["os_name"], "linux");

  // A file where the folder should be: the rows stay for the next save.
  std::ofstream(h.t.dir.path() / "diagnostics") << "x";
  EXPECT_EQ(h.call("save_diagnostics_report_to_file"),
            error("Failed to create diagnostics dir: Not a directory"));
  fs::remove(h.t.dir.path() / "diagnostics");

  // The state's logger is the one behind the logging facade, as in the program.
  log::set_sink(h.t.state->logger);
  // The current level is kept so it can be restored after the save.
  const log::Level level = log::max_level();
  log::set_max_level(log::Level::Debug);
  enable_logging();
  log_line("before the save");
  const auto first = h.call("save_diagnostics_report_to_file");
  ASSERT_TRUE(first.ok) << first.json;
  const std::string md = read_all(saved(first));
  // The saved report must hold all three rows, the log excerpt with both the earlier line and the
  // save's own line, and the saved summary.
  for (const char* part : {"### one\n", "### two\n", "### three\n", "## Log excerpt\n", "] [INFO] before the save\n",
                           "] [INFO] Saving diagnostic report (3 structured test row(s))\n",
                           diagnostics::kSavedReportSummary.data()}) {
    EXPECT_NE(md.find(part), std::string::npos) << part << "\n" << md;
  }
  log::set_max_level(level);
  log::reset_sinks();
  const auto second = h.call("save_diagnostics_report_to_file");
  ASSERT_TRUE(second.ok) << second.json;
  // The first save took the rows, so the second report is written to a new file and says that no
  // rows were attached.
  EXPECT_NE(saved(first), saved(second)) << "a second report never replaces the first";
  EXPECT_NE(read_all(saved(second)).find("_No structured test rows were attached._"), std::string::npos);
}

}  // namespace
}  // namespace dikto::commands
