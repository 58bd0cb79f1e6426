/*
 * Checks the process-wide list of diagnostic test rows, DiagnosticFrame and run_diagnostic_test.
 * The list keeps rows in push order and holds at most the newest 64. A take empties it, and rows
 * given back go before newer ones. Rows come out with known secrets replaced. A frame turns on
 * debug logging in the AppLogger while it lives and restores the user's settings when the last
 * overlapping frame ends. run_diagnostic_test runs a test inside a frame and records its row. The
 * fixture empties the shared list before and after each test and clears the secrets.
 */
#include "diagnostics/test_rows.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../support/compact_json.hpp"
#include "core/log.hpp"

namespace dikto::diagnostics {
namespace {

using app_log::AppLogger;
using app_log::LoggerOptions;
using config::LoggingConfig;
using config::LogLevel;

// A minimal row whose name is the only thing the list tests look at.
DiagnosticTestRow row_named(std::string name) { return {std::move(name), "info", 1, "", {}, {}}; }

std::vector<std::string> names(const std::vector<DiagnosticTestRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.test_name);
  return out;
}

class TestRows : public ::testing::Test {
 protected:
  TestRows() {
    (void)take_test_rows();
    // Logging starts off at Warn with a ring size of 100, so each test can see a frame switch it
    // on.
    logger_.reconfigure({false, LogLevel::Warn, 100, true});
  }
  ~TestRows() override {
    (void)take_test_rows();
    log::set_secrets({});
  }
  // Logs at Debug, which is recorded only while a frame has raised the level.
  void log_debug(std::string_view message) { logger_.write({log::Level::Debug, "dikto_voice::test", message}); }
  bool ring_holds(std::string_view text) {
    for (const auto& line : logger_.lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // The console sink discards output, so tests print nothing; lines are still kept in the ring
  // read by ring_holds.
  AppLogger logger_{LoggerOptions{.console = [](std::string_view) {}}};
};

TEST_F(TestRows, TheListKeepsTheNewest64AndATakeEmptiesIt) {
  for (int i = 0; i < 64; ++i) push_test_row(row_named(std::to_string(i)));
  auto rows = take_test_rows();
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows.front().test_name, "0");
  EXPECT_TRUE(take_test_rows().empty());  // a second take in a row

  // The 65th push drops the oldest, so "0" is gone and "1".."64" remain.
  for (int i = 0; i < 65; ++i) push_test_row(row_named(std::to_string(i)));
  rows = take_test_rows();
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows.front().test_name, "1");
  EXPECT_EQ(rows.back().test_name, "64");
}

TEST_F(TestRows, RowsGivenBackGoBeforeNewerOnesWithinTheLimit) {
  push_test_row(row_named("old"));
  auto taken = take_test_rows();
  push_test_row(row_named("new"));
  // Rows given back are placed before "new", which was pushed after the take.
  return_test_rows(std::move(taken));
  EXPECT_EQ(names(take_test_rows()), (std::vector<std::string>{"old", "new"}));

  std::vector<DiagnosticTestRow> many;
  for (int i = 0; i < 64; ++i) many.push_back(row_named(std::to_string(i)));
  push_test_row(row_named("new"));
  // 64 rows given back plus "new" makes 65, so the oldest returned row "0" is dropped.
  return_test_rows(std::move(many));
  const auto rows = take_test_rows();
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows.front().test_name, "1");
  EXPECT_EQ(rows.back().test_name, "new");
}

TEST_F(TestRows, JsonFormAndSecretsTakenOut) {
  log::set_secrets({"sk-live-0123456789abcdef"});
  // The secret inside details is replaced, and the quotes inside the error are escaped in the
  // JSON.
  push_test_row({"Hotkey match (10s)", "fail", 12, "hotkey=sk-live-0123456789abcdef parsed=false",
                 {"a \"quoted\" error"}, {"advice"}});
  const auto rows = take_test_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(dikto::testing::compact(rows[0]),
            R"j({"test_name":"Hotkey match (10s)","status":"fail","duration_ms":12,)j"
            R"j("details":"hotkey=[secret redacted] parsed=false","errors":["a \"quoted\" error"],)j"
            R"j("recommendations":["advice"]})j");
}

TEST_F(TestRows, AFrameForcesDebugLoggingAndTheUserSettingsComeBack) {
  struct Case {
    const char* name;
    LoggingConfig user;
    LoggingConfig during;
  };
  // During a frame, logging is on at Debug with a ring size of at least 2000 (5000 is kept), and
  // the fourth field keeps the user's value.
  const Case cases[] = {
      {"off and small", {false, LogLevel::Warn, 100, true}, {true, LogLevel::Debug, 2000, true}},
      {"large ring kept", {true, LogLevel::Error, 5000, false}, {true, LogLevel::Debug, 5000, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logger_.reconfigure(c.user);
    {
      DiagnosticFrame frame(logger_);
      EXPECT_EQ(logger_.current_config(), c.during);
      log_debug(std::string("[DIAGNOSTIC] during ") + c.name);
    }
    EXPECT_EQ(logger_.current_config(), c.user);
    // The debug line written during the frame stays in the ring after the user's settings return.
    EXPECT_TRUE(ring_holds(std::string("[DIAGNOSTIC] during ") + c.name));
  }
}

// Frames are counted: the first to end does not switch logging off under the
// second, and a save made during a frame is what stays afterwards.
TEST_F(TestRows, OverlappingFramesAndASaveInBetween) {
  auto first = std::make_unique<DiagnosticFrame>(logger_);
  auto second = std::make_unique<DiagnosticFrame>(logger_);
  // Ending the first frame changes nothing while the second lives.
  first.reset();
  EXPECT_EQ(logger_.current_config(), (LoggingConfig{true, LogLevel::Debug, 2000, true}));
  // A save during a frame becomes the user's settings, but only its fourth field takes effect at
  // once.
  logger_.reconfigure({true, LogLevel::Info, 300, false});  // the user saves meanwhile
  EXPECT_EQ(logger_.current_config(), (LoggingConfig{true, LogLevel::Debug, 2000, false}));
  second.reset();
  EXPECT_EQ(logger_.current_config(), (LoggingConfig{true, LogLevel::Info, 300, false}));

  // The same from many threads at once: the user's settings always come back.
  logger_.reconfigure({false, LogLevel::Warn, 100, false});
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Eight threads each open and close 200 frames, so frames overlap in every order; once all are
    // joined, the count must be back to zero and the saved settings in place.
    threads.emplace_back([this] {
      for (int j = 0; j < 200; ++j) DiagnosticFrame frame(logger_);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(logger_.current_config(), (LoggingConfig{false, LogLevel::Warn, 100, false}));
}

TEST_F(TestRows, ATestLeavesItsRowAndAFailureLeavesAnErrorRow) {
  auto passed = run_diagnostic_test<int>(
      logger_, "Analyze config",
      [this]() -> Result<int> {
        EXPECT_TRUE(logger_.current_config().enabled);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 7;
      },
      [](int n) { return TestRowValues{"pass", "n=" + std::to_string(n), {}, {"r"}}; });
  ASSERT_TRUE(passed);
  // When the body fails, the mapper's "pass" is not used. The row gets status "error", and the
  // message becomes both its details and its only error, while the error is also returned.
  auto failed = run_diagnostic_test<int>(
      logger_, "Key capture", []() -> Result<int> { return fail("Capture thread failed to start"); },
      [](int) { return TestRowValues{"pass", "", {}, {}}; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Capture thread failed to start");
  EXPECT_FALSE(logger_.current_config().enabled);

  auto rows = take_test_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_GE(rows[0].duration_ms, 20u);
  // Zeroes the measured time so the rest of the row compares exactly.
  rows[0].duration_ms = 0;
  EXPECT_EQ(rows[0], (DiagnosticTestRow{"Analyze config", "pass", 0, "n=7", {}, {"r"}}));
  EXPECT_EQ(rows[1], (DiagnosticTestRow{"Key capture", "error", rows[1].duration_ms, "Capture thread failed to start",
                                        {"Capture thread failed to start"}, {}}));
}

}  // namespace
}  // namespace dikto::diagnostics
