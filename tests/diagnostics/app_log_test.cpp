/*
 * Tests of the application logger. Each record written through an AppLogger goes to four places: a
 * console callback, an in-memory ring of formatted lines, a beta-lines callback and a LogWriter
 * that stores rows in data.db. The LoggingConfig passed to start or reconfigure decides which of
 * these it reaches. The Logger fixture captures every destination and pins the clock, so each
 * expected line can be spelled out in full, and stored() flushes the writer before reading the
 * table. Further tests cover pre-release forcing, the JSON form of the logging state, loading
 * settings from config.json and the single process-wide installation through init_logging.
 */
#include "diagnostics/app_log.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "config/codec/app_config_codec.hpp"
#include "core/encoding.hpp"
#include "config/store.hpp"
#include "diagnostics/redact.hpp"
#include "history/test_db.hpp"

namespace dikto::diagnostics::app_log {
namespace {

using history::testing::column;
using history::testing::open_ok;
using history::testing::scalar;
using history::testing::TempConfigDir;
using log::Level;

// A time of day on the first day of the epoch: 9*3600 + 5*60 + 3 = 32703 seconds plus 7 ms.
// Formatted lines show it as 09:05:03.007 and the stored timestamp as
// 1970-01-01T09:05:03.007+00:00.
constexpr time::Instant kNine{9 * 3600 + 5 * 60 + 3, 7'000'000};  // 09:05:03.007

// One logger with every destination captured, storing in a fresh data.db.
class Logger : public ::testing::Test {
 protected:
  // PreReleaseLogger passes true here, so every config it starts with is forced the way
  // PreReleaseForcing checks.
  explicit Logger(bool pre_release = false) {
    LoggerOptions o;
    o.pre_release = pre_release;
    o.clock = &clock_;
    // The line arrives as a string_view and is copied into a std::string at once, so the captured
    // text does not depend on the view after the call.
    o.console = [this](std::string_view line) { console_.emplace_back(line); };
    o.beta_lines = [this](const std::string& line) { beta_.push_back(line); };
    // The fixture keeps the same writer, so stored() can flush it directly before reading the
    // table.
    o.writer = writer_;
    logger_ = std::make_unique<AppLogger>(std::move(o));
  }

  // The default target appears in brackets in every expected line that does not name another one.
  void log(Level level, std::string_view message, std::string_view target = "dikto_voice::test") {
    logger_->write(log::Record{level, target, message});
  }
  // Flushes first so queued records reach the table. A missing database file means nothing was
  // stored, and it yields an empty list without opening a connection. The fixed clock gives every
  // row the same timestamp, so rowid decides the order among them.
  std::vector<std::string> stored() {
    writer_->flush();
    if (!std::filesystem::exists(dir_.db_file())) return {};
    auto c = open_ok();
    return column(c, "SELECT message FROM logs ORDER BY timestamp, rowid");
  }

  TempConfigDir dir_;
  time::FixedClock clock_{kNine};
  // The writer gets a factory rather than an open connection; the lambda copies the temporary
  // folder's path, and the factory opens data.db there.
  std::shared_ptr<LogWriter> writer_ =
      std::make_shared<LogWriter>([dir = dir_.path()] { return history::open_db(dir); });
  std::vector<std::string> console_;
  std::vector<std::string> beta_;
  // Declared last so it is destroyed first, while console_ and beta_, which its callbacks append
  // to, still exist.
  std::unique_ptr<AppLogger> logger_;
};

TEST_F(Logger, EachLevelReachesItsDestinations) {
  struct Case {
    const char* name;
    LoggingConfig config;
    Level level;
    bool console, kept, beta;
  };
  const LoggingConfig info_on{true, LogLevel::Info, 100, false};
  const LoggingConfig warn_on{true, LogLevel::Warn, 100, false};
  const LoggingConfig debug_on{true, LogLevel::Debug, 100, false};
  const LoggingConfig level_off{true, LogLevel::Off, 100, false};
  const LoggingConfig disabled{false, LogLevel::Debug, 100, false};
  // Read down the columns: the console gets every info, warn and error line whatever the config,
  // and never debug or trace. The ring and the table keep a record only when logging is enabled
  // and its level passes the configured one, so Off keeps nothing. The beta sink takes only warn
  // and error, also when disabled.
  const std::vector<Case> cases = {
      {"error, Info", info_on, Level::Error, true, true, true},
      {"warn, Info", info_on, Level::Warn, true, true, true},
      {"info, Info", info_on, Level::Info, true, true, false},
      {"debug, Info", info_on, Level::Debug, false, false, false},
      {"info, Warn", warn_on, Level::Info, true, false, false},
      {"debug, Debug", debug_on, Level::Debug, false, true, false},
      {"trace, Debug", debug_on, Level::Trace, false, false, false},
      {"error, Off", level_off, Level::Error, true, false, true},
      {"info, Off", level_off, Level::Info, true, false, false},
      {"warn, disabled", disabled, Level::Warn, true, false, true},
      {"debug, disabled", disabled, Level::Debug, false, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same logger and database serve every case. lines() is expected to hold at most this
    // case's line, so each start must leave the ring empty; the console and beta captures are
    // cleared by hand.
    logger_->start(c.config);
    console_.clear();
    beta_.clear();
    // Numbered messages keep the table check per case, because rows from earlier cases stay
    // stored.
    const std::string message = "case " + std::to_string(++n);
    log(c.level, message);
    // Format: time, upper-case level name, target in brackets, then the message.
    const std::string line = "09:05:03.007 " + std::string(log::level_name(c.level)) + " [dikto_voice::test] " + message;
    EXPECT_EQ(console_, c.console ? std::vector{line} : std::vector<std::string>{});
    EXPECT_EQ(logger_->lines(), c.kept ? std::vector{line} : std::vector<std::string>{});
    EXPECT_EQ(beta_, c.beta ? std::vector{line} : std::vector<std::string>{});
    auto rows = stored();
    EXPECT_EQ(std::find(rows.begin(), rows.end(), message) != rows.end(), c.kept);
  }
}

TEST_F(Logger, StoredRecordCarriesItsParts) {
  logger_->start({true, LogLevel::Info, 100, false});
  log(Level::Warn, "Sync failed for zoe@example.com ✓", "dikto_voice::sync");
  writer_->flush();
  auto c = open_ok();
  // The row joins level, redacted message, the record's target stored as module, and an ISO
  // timestamp with a +00:00 offset. The e-mail address is already replaced in the stored text.
  EXPECT_EQ(scalar(c, "SELECT level || '|' || message || '|' || module || '|' || timestamp FROM logs"),
            "WARN|Sync failed for [email redacted] ✓|dikto_voice::sync|1970-01-01T09:05:03.007+00:00");
  log(Level::Warn, "again");
  writer_->flush();
  // Each id must be a distinct version-4 UUID: character 14 is the version digit 4, and character
  // 19 is one of 8, 9, a or b, as that standard requires.
  const auto ids = column(c, "SELECT id FROM logs");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  for (const auto& id : ids) {
    EXPECT_TRUE(encoding::is_uuid(id)) << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
  }
  // The ring line carries the same redacted message as the table.
  EXPECT_EQ(logger_->lines()[0], "09:05:03.007 WARN [dikto_voice::sync] Sync failed for [email redacted] ✓");
}

TEST_F(Logger, SecretsReachNoDestination) {
  logger_->start({true, LogLevel::Debug, 100, false});
  // Secrets are process-wide, so they are cleared right after the one record to leave later tests
  // unaffected.
  log::set_secrets({"sk-proj-SECRET-0123456789"});
  log(Level::Error, "401 with key sk-proj-SECRET-0123456789 at title=\"Inbox\"");
  log::set_secrets({});
  // Both the registered secret and the quoted title value are replaced, and all four destinations
  // must show the same text.
  const std::string expected = "401 with key [secret redacted] at title=\"[redacted]\"";
  ASSERT_EQ(console_.size(), 1u);
  EXPECT_TRUE(console_[0].ends_with(expected)) << console_[0];
  EXPECT_TRUE(beta_[0].ends_with(expected));
  EXPECT_TRUE(logger_->lines()[0].ends_with(expected));
  EXPECT_EQ(stored(), std::vector{expected});
}

TEST_F(Logger, ZeroLimitKeepsNothing) {
  // With max_records 0 neither the ring nor the table keeps anything, yet the console still prints
  // both lines.
  logger_->start({true, LogLevel::Info, 0, false});
  log(Level::Info, "one");
  EXPECT_TRUE(logger_->is_buffer_empty());
  log(Level::Info, "two");
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(console_.size(), 2u);
}

TEST_F(Logger, ReconfigureTrimsTheRingAndAnnouncesEnabling) {
  logger_->start({false, LogLevel::Info, 0, false});
  EXPECT_EQ(logger_->text(), "");
  // Switching logging on writes an INFO line from target app_log. That line is kept even with a
  // limit of 0, and it must match the pattern that log_line_regex checks.
  logger_->reconfigure({true, LogLevel::Warn, 0, false});
  const std::string enabled = "09:05:03.007 INFO [app_log] Logging enabled (level=Warn, max_records=0)";
  EXPECT_EQ(logger_->lines(), std::vector{enabled});  // kept although the limit is 0
  EXPECT_TRUE(log_line_regex().full_match(enabled));

  logger_->reconfigure({true, LogLevel::Info, 3, false});  // already enabled: no second line
  for (const char* m : {"a", "b", "c"}) log(Level::Info, m);
  // Lowering the limit from 3 to 2 drops the oldest ring line, a, at once.
  logger_->reconfigure({true, LogLevel::Info, 2, false});
  EXPECT_EQ(logger_->lines(), (std::vector<std::string>{"09:05:03.007 INFO [dikto_voice::test] b",
                                                        "09:05:03.007 INFO [dikto_voice::test] c"}));
  EXPECT_EQ(logger_->text(), "09:05:03.007 INFO [dikto_voice::test] b\n09:05:03.007 INFO [dikto_voice::test] c");
  // The table still holds a, b and c; only the next stored record trims it to the newest two, c
  // and d. The announcement line was never stored, since the limit was 0 then.
  EXPECT_EQ(stored().size(), 3u);  // the table shrinks with the next record
  log(Level::Info, "d");
  EXPECT_EQ(stored(), (std::vector<std::string>{"c", "d"}));
}

TEST(LoggingConfig, PreReleaseForcing) {
  struct Case {
    LoggingConfig in;
    bool pre_release;
    LoggingConfig out;
  };
  // Pre-release forces logging on at Debug and raises max_records to at least 2000: 10 becomes
  // 2000 and 5000 stays. The fourth field is left as it was. Without pre-release the config passes
  // through unchanged.
  const std::vector<Case> cases = {
      {{false, LogLevel::Off, 10, true}, true, {true, LogLevel::Debug, 2000, true}},
      {{false, LogLevel::Warn, 5000, false}, true, {true, LogLevel::Debug, 5000, false}},
      {{false, LogLevel::Warn, 10, true}, false, {false, LogLevel::Warn, 10, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(forced(c.in, c.pre_release), c.out);
}

class PreReleaseLogger : public Logger {
 protected:
  PreReleaseLogger() : Logger(/*pre_release=*/true) {}
};

TEST_F(PreReleaseLogger, AlwaysStoresDebug) {
  logger_->start({false, LogLevel::Off, 10, false});
  // start keeps the forced config, so current_config reports that rather than the one passed in.
  EXPECT_EQ(logger_->current_config(), (LoggingConfig{true, LogLevel::Debug, 2000, false}));
  log(Level::Debug, "detail");
  EXPECT_EQ(stored(), std::vector<std::string>{"detail"});
  // The debug record is stored but not printed, because the console takes only info and above.
  EXPECT_TRUE(console_.empty());
}

TEST(LoggingState, ReplyKeysInOrder) {
  // The keys must appear in this order, not just with these values.
  EXPECT_EQ(serialize_logging_state({true, LogLevel::Debug, 2000, true}),
            R"({"enabled":true,"level":"Debug","max_records":2000,"forced":true})");
}

// --- the settings at start ---------------------------------------------------

TEST(StartupSettings, LoadReadsTheFileOfTheConfigurationFolder) {
  TempConfigDir dir;
  const LoggingConfig defaults{false, LogLevel::Info, 2000, false};
  // Whether this build is pre-release is fixed by the build, so expectations go through forced
  // with that flag instead of fixed values.
  const bool pre = config::is_prerelease_build();
  EXPECT_EQ(load_logging_config(dir.path(), defaults), forced(defaults, pre));  // no file yet
  // Without any folder the defaults come back too, forced in the same way.
  EXPECT_EQ(load_logging_config(std::nullopt, defaults), forced(defaults, pre));
  std::ofstream(dir.path() / "config.json")
      << R"({"logging":{"enabled":false,"level":"Warn","max_records":5000,"capture_llm_polish":true}})";
  EXPECT_EQ(load_logging_config(dir.path(), defaults), forced({false, LogLevel::Warn, 5000, true}, pre));
}

// The one test that installs the process's logger (once per process).
TEST(InitLogging, InstallsOnceWithTheStartupSettings) {
  TempConfigDir dir;
  config::AppConfig settings;
  settings.logging = {true, LogLevel::Info, 50, false};
  // This token later shows up redacted when a message contains it.
  settings.device_token = "tok-abcdef-123";
  std::string text;
  config::serialize_app_config_pretty(settings, text);
  std::ofstream(dir.path() / "config.json") << text;
  std::vector<std::string> console;
  LoggerOptions o = default_logger_options(dir.path());
  o.pre_release = false;
  o.console = [&console](std::string_view line) { console.emplace_back(line); };
  // With an empty first argument the settings come from config.json in the folder, giving enabled,
  // Info and 50.
  auto installed = init_logging({}, dir.path(), o);
  EXPECT_EQ(installed, process_logger());
  EXPECT_EQ(current_logging_config(), (LoggingConfig{true, LogLevel::Info, 50, false}));
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_TRUE(log_lines()[0].ends_with("INFO [dikto_voice::app_log] App logging active at startup (level=Info, "
                                       "max_records=50)"));
  EXPECT_EQ(console, log_lines());
  EXPECT_FALSE(get_app_log_empty());

  // Every facade record reaches the logger, redacted, DEBUG included once enabled.
  reconfigure_logging({true, LogLevel::Debug, 50, false});
  log::debug("dikto_voice::test", "token {} sent", "tok-abcdef-123");
  log_injection_success(12, 3, "paste");
  auto lines = log_lines();
  EXPECT_TRUE(lines[lines.size() - 2].ends_with("DEBUG [dikto_voice::test] token [secret redacted] sent"));
  EXPECT_TRUE(lines.back().ends_with("INFO [dikto_voice::app_log] Injection success: chars=12 words=3 method=paste"));
  EXPECT_EQ(get_logging_state(), (LoggingState{true, LogLevel::Debug, 50, false}));

  // A second init_logging returns the same logger and ignores its settings, and install_logger
  // refuses a further sink.
  EXPECT_EQ(init_logging({true, LogLevel::Warn, 1, false}, dir.path(), o), installed);  // changes nothing
  EXPECT_EQ(current_logging_config().max_records, 50u);
  EXPECT_FALSE(log::install_logger(log::make_terminal_sink()));
  installed->flush();
  auto c = open_ok();
  // Three rows: the startup line, the debug record and the injection line.
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM logs"), "3");

  // Undoes the process-wide facade state this test changed; the installed logger itself stays for
  // the rest of the process.
  log::set_secrets({});
  log::set_max_level(Level::Info);
  log::reset_sinks();
}

}  // namespace
}  // namespace dikto::diagnostics::app_log
