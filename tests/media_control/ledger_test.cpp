// The duck ledger file: its exact layout, the reading rules, and what survives
// failures.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config/temp_config_dir.hpp"
#include "core/files.hpp"
#include "media_control/duck_ledger.hpp"
#include "support/audio_tools.hpp"
#include "support/log_capture.hpp"

namespace dikto::media_control {
namespace {

namespace fs = std::filesystem;
using config::testing::TempConfigDir;

// The first session id holds backslashes, a percent sign and braces that the saved JSON must
// escape. The second entry is all empty or zero, with volume 1.3 above the loaded range, so saving
// keeps it as given while loading clamps it.
const std::vector<LedgerEntry> kEntries = {
    {R"(pulse|C:\Apps\Player\player.exe%b{0.0.0.1})", 4242, 0.8f, "player.exe"},
    {"", 0, 1.3f, ""},
};

// These are the exact bytes save_ledger must write: two-space indents, keys in this order, each
// backslash doubled, and no newline after the last brace. The float 0.8f must appear as 0.8, not
// as a longer expansion.
constexpr std::string_view kGolden = R"({
  "version": 1,
  "entries": [
    {
      "session_id": "pulse|C:\\Apps\\Player\\player.exe%b{0.0.0.1}",
      "pid": 4242,
      "original_volume": 0.8,
      "app_name": "player.exe"
    },
    {
      "session_id": "",
      "pid": 0,
      "original_volume": 1.3,
      "app_name": ""
    }
  ]
})";

// This is the path the ledger functions are expected to use inside the configuration folder.
fs::path ledger_file(const TempConfigDir& dir) { return dir.dir() / "media_duck_ledger.json"; }

// Missing parent folders are created first. Binary mode lets bytes such as a case's "\r\n" reach
// the disk unchanged, and the temporary stream closes the file at the end of the statement.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Collects standard output in 512-byte chunks and returns an empty string when popen fails.
// Standard error and the exit status are ignored.
std::string run_and_read(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST(DuckLedger, SavedFileMatchesTheLayoutByteForByte) {
  TempConfigDir dir;
  save_ledger(dir.dir(), kEntries);
  EXPECT_EQ(TempConfigDir::read(ledger_file(dir)), kGolden);

  // Another reader sees the same entries (Python's json module).
  if (!test_audio::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
  // Prints the version, then one line per entry. repr quotes each string and doubles each
  // backslash.
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "print(d['version'])\n"
      "for e in d['entries']: print(repr(e['session_id']), e['pid'], e['original_volume'], repr(e['app_name']))\n";
  // The script uses only single quotes inside, so wrapping it in double quotes passes it intact to
  // the shell. The path arrives as sys.argv[1].
  const std::string seen = run_and_read("python3 -c \"" + script + "\" '" + ledger_file(dir).string() + "'");
  EXPECT_EQ(seen,
            "1\n'pulse|C:\\\\Apps\\\\Player\\\\player.exe%b{0.0.0.1}' 4242 0.8 'player.exe'\n"
            "'' 0 1.3 ''\n");
}

// The first entry must load back equal in every field. For the second, only the volume is checked:
// 1.3 is clamped to 1.0.
TEST(DuckLedger, SavedEntriesLoadBackClamped) {
  TempConfigDir dir;
  save_ledger(dir.dir(), kEntries);
  auto loaded = load_ledger(dir.dir());
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0], kEntries[0]);
  EXPECT_EQ(loaded[1].original_volume, 1.0f);  // recorded 1.3, loaded into [0, 1]
}

struct ReadCase {
  const char* name;
  std::string text;
  std::optional<std::vector<LedgerEntry>> entries;  // none: the load is empty
  std::string warning;                              // the start of the one warning, or empty
};

// Lets GoogleTest name a failing case by its name instead of dumping its fields.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Wraps one entry in an otherwise valid version 1 file. Most cases leave out app_name, and the
// expected entries show it loading as an empty string.
std::string file_with(std::string entry) { return R"({"version": 1, "entries": [)" + entry + "]}"; }

class LedgerReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LedgerReading, FollowsTheReadingRules) {
  const auto& c = GetParam();
  TempConfigDir dir;
  write_file(ledger_file(dir), c.text);
  dikto::testing::LogCapture logs;
  const auto loaded = load_ledger(dir.dir());
  if (c.entries) {
    EXPECT_EQ(loaded, *c.entries);
  } else {
    EXPECT_TRUE(loaded.empty());
  }
  const auto lines = logs.lines();
  if (c.warning.empty()) {
    // The streamed message is evaluated only when the expectation fails, that is, when lines is
    // non-empty, so front() is valid there.
    EXPECT_TRUE(lines.empty()) << lines.front().message;
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "dikto_voice::media_control::duck_ledger");
    // Only the start is compared, so text the loader appends after it does not matter.
    EXPECT_TRUE(lines[0].message.starts_with(c.warning)) << lines[0].message;
  }
  EXPECT_TRUE(fs::exists(ledger_file(dir)));  // loading never removes the file
}

// Each parse failure starts with this. The truncated case expects nothing more, so any parse
// message passes it.
const std::string kParse = "Failed to parse media duck ledger: ";

// Each case is named by its name field, which must stay unique and contain only letters, digits
// and underscores. Together the cases fix these rules: key order is free, and unknown keys, even
// nested ones, are skipped. An integer volume is accepted, and volumes are clamped to [0, 1].
// Trailing whitespace passes, but other trailing text fails. Version 2 gets its own warning. A
// repeated key at either level, a missing required field or a negative pid fails the parse. The
// first 60 bytes of the golden file also fail as truncated.
INSTANTIATE_TEST_SUITE_P(
    Rules, LedgerReading,
    ::testing::Values(
        ReadCase{"keys_in_any_order_unknown_keys_skipped",
                 R"({"x": {"deep": [1, 2]}, "entries": [{"app_name": "A", "extra": null, "original_volume": 0.5,
                     "pid": 7, "session_id": "s"}], "version": 1})",
                 std::vector<LedgerEntry>{{"s", 7, 0.5f, "A"}}, ""},
        ReadCase{"integer_volume", file_with(R"({"session_id": "s", "pid": 1, "original_volume": 1})"),
                 std::vector<LedgerEntry>{{"s", 1, 1.0f, ""}}, ""},
        ReadCase{"loud_volume_clamped", file_with(R"({"session_id": "s", "pid": 1, "original_volume": 1.3})"),
                 std::vector<LedgerEntry>{{"s", 1, 1.0f, ""}}, ""},
        ReadCase{"negative_volume_clamped", file_with(R"({"session_id": "s", "pid": 1, "original_volume": -0.5})"),
                 std::vector<LedgerEntry>{{"s", 1, 0.0f, ""}}, ""},
        ReadCase{"whitespace_after_the_value", file_with(R"({"session_id": "s", "pid": 1, "original_volume": 0.25})") +
                                                   " \r\n\t",
                 std::vector<LedgerEntry>{{"s", 1, 0.25f, ""}}, ""},
        ReadCase{"other_version", R"({"version": 2, "entries": []})", std::nullopt,
                 "Ignoring media duck ledger with unknown version 2"},
        ReadCase{"repeated_key", file_with(R"({"session_id": "s", "pid": 1, "pid": 2, "original_volume": 1})"),
                 std::nullopt, kParse + "duplicate field `pid`"},
        ReadCase{"repeated_top_level_key", R"({"version": 1, "version": 1, "entries": []})", std::nullopt,
                 kParse + "duplicate field `version`"},
        ReadCase{"missing_pid", file_with(R"({"session_id": "s", "original_volume": 1})"), std::nullopt,
                 kParse + "missing field `pid`"},
        ReadCase{"negative_pid", file_with(R"({"session_id": "s", "pid": -1, "original_volume": 1})"), std::nullopt,
                 kParse + "invalid value: integer `-1`, expected u32"},
        ReadCase{"missing_session_id", file_with(R"({"pid": 1, "original_volume": 1})"), std::nullopt,
                 kParse + "missing field `session_id`"},
        ReadCase{"missing_volume", file_with(R"({"session_id": "s", "pid": 1})"), std::nullopt,
                 kParse + "missing field `original_volume`"},
        ReadCase{"missing_entries", R"({"version": 1})", std::nullopt, kParse + "missing field `entries`"},
        ReadCase{"trailing_text", R"({"version": 1, "entries": []} x)", std::nullopt,
                 kParse + "trailing characters"},
        ReadCase{"truncated", std::string(kGolden.substr(0, 60)), std::nullopt, kParse}),
    [](const auto& info) { return std::string(info.param.name); });

// Saving an empty list creates no file when none exists and deletes one left by a non-empty save.
// No temporary twin may remain either.
TEST(DuckLedger, EmptyListRemovesTheFileAndCreatesNone) {
  TempConfigDir dir;
  save_ledger(dir.dir(), {});
  EXPECT_FALSE(fs::exists(ledger_file(dir)));
  save_ledger(dir.dir(), kEntries);
  ASSERT_TRUE(ledger_exists(dir.dir()));
  save_ledger(dir.dir(), {});
  EXPECT_FALSE(ledger_exists(dir.dir()));
  EXPECT_FALSE(fs::exists(files::temp_twin(ledger_file(dir))));
}

// A save whose rename fails must leave the earlier file intact, remove its temporary twin and log
// exactly one message that ends with the rename's error.
TEST(DuckLedger, FailedWriteKeepsThePreviousFile) {
  TempConfigDir dir;
  save_ledger(dir.dir(), kEntries);
  dikto::testing::LogCapture logs;
  {
    // Inside this block, renames through the files layer report "disk full". The hook is gone
    // before the checks read the file.
    files::ScopedRenameHook hook([](const fs::path&, const fs::path&) -> Status { return fail("disk full"); });
    save_ledger(dir.dir(), {{"other", 1, 0.5f, "other.exe"}});
  }
  EXPECT_EQ(TempConfigDir::read(ledger_file(dir)), kGolden);
  EXPECT_FALSE(fs::exists(files::temp_twin(ledger_file(dir))));
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Failed to write media duck ledger: disk full"});
}

// For reading, neither a missing ledger nor a missing folder is an error: the result is empty and
// nothing is logged.
TEST(DuckLedger, NoFileOrNoFolderLoadsEmptyWithoutAMessage) {
  TempConfigDir dir;
  dikto::testing::LogCapture logs;
  EXPECT_TRUE(load_ledger(dir.dir()).empty());
  EXPECT_FALSE(ledger_exists(dir.dir()));
  // A configuration folder below a regular file cannot be created.
  write_file(dir.dir() / "file", "x");
  const fs::path below = dir.dir() / "file" / "conf";
  EXPECT_TRUE(load_ledger(below).empty());
  EXPECT_FALSE(ledger_exists(below));
  EXPECT_TRUE(logs.lines().empty());
  save_ledger(below, kEntries);
  clear_ledger(below);
  const auto messages = logs.messages();
  // Saving and clearing each log one failure to create the folder below the regular file, while
  // loading and checking there stayed silent.
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) EXPECT_TRUE(m.starts_with("Failed to resolve media duck ledger path: Failed to create directory ")) << m;
}

}  // namespace
}  // namespace dikto::media_control
