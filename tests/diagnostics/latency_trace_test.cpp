/*
 * Tests the latency trace switch and the trace log. The switch is on when DIKTO_LATENCY_DEBUG
 * holds an accepted value or a regular file named latency-debug sits in the configuration folder.
 * While it is on, each mark is appended to latency-trace.log in that folder as a decimal stamp, a
 * tab and the rest of the line. Each test uses its own TempConfigDir and an EnvGuard that restores
 * the variable, and trace_lines reads the log back for checking.
 */
#include "diagnostics/latency_trace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config/temp_config_dir.hpp"
#include "env_guard.hpp"

namespace dikto::diagnostics {
namespace {

namespace fs = std::filesystem;
using config::testing::TempConfigDir;
using testing::EnvGuard;

// Reads the whole log in binary so line feeds stay as written, then splits it at each '\n'; text
// after the last line feed is not returned, and the EXPECT reports it. An empty file gives no
// lines.
std::vector<std::string> trace_lines(const fs::path& dir) {
  std::ifstream in(dir / "latency-trace.log", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> lines;
  std::string text = all.str();
  std::size_t start = 0;
  // start moves past each line feed: "a\nb\n" gives "a" and "b" and leaves start at 4, the text
  // size.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line ends in a line feed";
  return lines;
}

// Wall-clock microseconds since the epoch, used to bracket the stamps, so the tests expect the
// trace to stamp with this clock in this unit.
std::uint64_t micros_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST(LatencyTrace, TheSwitchIsTheVariableOrARegularMarkerFile) {
  TempConfigDir cfg;
  struct Row {
    std::optional<std::string> value;
    bool on;
  };
  // Only "1" and "true" in the three casings shown turn it on; other numbers, "yes", surrounding
  // spaces, empty and unset all leave it off.
  const Row rows[] = {{"1", true},      {"true", true},   {"TRUE", true},   {"True", true},
                      {"2", false},     {"yes", false},   {" true", false}, {"", false},
                      {"1 ", false},    {std::nullopt, false}};
  for (const Row& r : rows) {
    // A guard per row restores the variable after each case.
    EnvGuard env;
    env.set("DIKTO_LATENCY_DEBUG", r.value);
    EXPECT_EQ(latency_debug_enabled(cfg.dir()), r.on) << "value '" << r.value.value_or("<unset>") << "'";
  }

  EnvGuard env;
  // "no" leaves the variable off, so only the marker can turn the switch on.
  env.set("DIKTO_LATENCY_DEBUG", "no");
  fs::create_directories(cfg.dir() / "latency-debug");
  EXPECT_FALSE(latency_debug_enabled(cfg.dir())) << "a folder is no marker";
  fs::remove(cfg.dir() / "latency-debug");
  // An empty regular file is enough as a marker.
  std::ofstream(cfg.dir() / "latency-debug") << "";
  EXPECT_TRUE(latency_debug_enabled(cfg.dir()));
  fs::remove(cfg.dir() / "latency-debug");
  // Removing the marker turns the switch off at once, so every call checks the folder again.
  EXPECT_FALSE(latency_debug_enabled(cfg.dir())) << "nothing is cached";
}

TEST(LatencyTrace, MarksAppendTimeStampedLines) {
  TempConfigDir cfg;
  EnvGuard env;
  // Unset variable and no marker: both kinds of mark must leave no file behind.
  env.set("DIKTO_LATENCY_DEBUG", std::nullopt);
  append_latency_trace(cfg.dir(), "T0");
  append_frontend_latency_trace(cfg.dir(), "js", 1.0);
  EXPECT_FALSE(fs::exists(cfg.dir() / "latency-trace.log")) << "off: nothing written";

  env.set("DIKTO_LATENCY_DEBUG", "1");
  // Each stamp must fall between before and after.
  const std::uint64_t before = micros_now();
  append_latency_trace(cfg.dir(), "T1");
  append_latency_trace(cfg.dir(), "with\ttab");
  append_frontend_latency_trace(cfg.dir(), "click", 1712.9);
  append_frontend_latency_trace(cfg.dir(), "plain", std::nullopt);
  append_frontend_latency_trace(cfg.dir(), "neg", -3.0);
  append_frontend_latency_trace(cfg.dir(), "nan", std::numeric_limits<double>::quiet_NaN());
  append_frontend_latency_trace(cfg.dir(), "huge", 1e30);
  const std::uint64_t after = micros_now();

  const auto lines = trace_lines(cfg.dir());
  // Tabs in a mark are written unchanged, and a frontend value becomes a whole number after a tab:
  // 1712.9 gives 1712, negatives and NaN give 0, 1e30 gives the largest 64-bit value, and no value
  // writes the name alone.
  const std::vector<std::string> rests = {"T1",           "with\ttab", "click\t1712",
                                          "plain",        "neg\t0",    "nan\t0",
                                          "huge\t18446744073709551615"};
  ASSERT_EQ(lines.size(), rests.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t tab = lines[i].find('\t');
    ASSERT_NE(tab, std::string::npos) << lines[i];
    const std::string stamp = lines[i].substr(0, tab);
    ASSERT_FALSE(stamp.empty());
    // No leading zero: the stamp is plain decimal.
    EXPECT_NE(stamp[0], '0') << lines[i];
    const std::uint64_t t = std::stoull(stamp);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_EQ(lines[i].substr(tab + 1), rests[i]);
  }

  // A trace file deleted meanwhile is simply created again.
  fs::remove(cfg.dir() / "latency-trace.log");
  // A deleted log is created again holding just the new line.
  append_latency_trace(cfg.dir(), "again");
  ASSERT_EQ(trace_lines(cfg.dir()).size(), 1u);
}

TEST(LatencyTrace, AMissingConfigurationFolderDropsTheMark) {
  TempConfigDir cfg;
  EnvGuard env;
  env.set("DIKTO_LATENCY_DEBUG", "1");
  // A regular file named blocker stands where a parent folder would be needed, so the
  // configuration folder below it cannot be created.
  fs::create_directories(cfg.dir().parent_path());
  std::ofstream(cfg.dir().parent_path() / "blocker") << "";
  // Must neither throw nor create anything.
  append_latency_trace(cfg.dir().parent_path() / "blocker" / "conf", "lost");
  EXPECT_FALSE(fs::exists(cfg.dir().parent_path() / "blocker" / "conf"));
}

}  // namespace
}  // namespace dikto::diagnostics
