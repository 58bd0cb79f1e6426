// The media pause sentinel file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/temp_config_dir.hpp"
#include "media_control/sentinel.hpp"
#include "support/log_capture.hpp"

namespace dikto::media_control {
namespace {

namespace fs = std::filesystem;
using config::testing::TempConfigDir;

// Writing twice leaves media_pause_active in the config folder holding exactly "1", so a repeated
// write replaces the content rather than appending to it; clearing then makes sentinel_exists
// report false again.
TEST(Sentinel, WrittenTwiceHoldsOneByte) {
  TempConfigDir dir;
  EXPECT_FALSE(sentinel_exists(dir.dir()));
  write_sentinel(dir.dir());
  write_sentinel(dir.dir());
  EXPECT_TRUE(sentinel_exists(dir.dir()));
  EXPECT_EQ(TempConfigDir::read(dir.dir() / "media_pause_active"), "1");
  clear_sentinel(dir.dir());
  EXPECT_FALSE(sentinel_exists(dir.dir()));
}

// Clearing when no sentinel file exists logs no line at all, so an absent file is not treated as a
// failure.
TEST(Sentinel, ClearingWithoutAFileSaysNothing) {
  TempConfigDir dir;
  dikto::testing::LogCapture logs;
  clear_sentinel(dir.dir());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(Sentinel, UnresolvableFolderWarnsAndReportsAbsence) {
  TempConfigDir dir;
  fs::create_directories(dir.dir());
  // A plain file named "file" sits where a folder is expected, so creating the config folder below
  // it fails with "Not a directory".
  std::ofstream(dir.dir() / "file") << "x";
  const fs::path below = dir.dir() / "file" / "conf";
  dikto::testing::LogCapture logs;
  write_sentinel(below);
  clear_sentinel(below);
  EXPECT_FALSE(sentinel_exists(below));
  const std::string expected = "Failed to resolve media pause sentinel path: Failed to create directory " +
                               below.string() + ": Not a directory";
  const auto lines = logs.lines();
  // The write and the clear each log this same warning once under the sentinel target;
  // sentinel_exists logs nothing and reports absence.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.level, log::Level::Warn);
    EXPECT_EQ(l.target, "dikto_voice::media_control::sentinel");
    EXPECT_EQ(l.message, expected);
  }
}

TEST(Sentinel, FailedWriteIsAWarning) {
  TempConfigDir dir;
  // A directory occupying the sentinel's name makes the write fail with "Is a directory", which is
  // logged as the only message.
  fs::create_directories(dir.dir() / "media_pause_active");  // a folder in its place
  dikto::testing::LogCapture logs;
  write_sentinel(dir.dir());
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Failed to write media pause sentinel: Is a directory"});
}

}  // namespace
}  // namespace dikto::media_control
