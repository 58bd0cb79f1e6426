// The shortcut-file reader against liblnk's lnkinfo, on links the test writes.

#include "shell/shell_link.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/audio_tools.hpp"
#include "support/shell_link_writer.hpp"

namespace dikto::shell {
namespace {

using dikto::testing::LinkFields;

// "Local path", "Network path" and "Description" as lnkinfo prints them.
std::map<std::string, std::string> lnkinfo_fields(const std::filesystem::path& file) {
  const auto log = file.string() + ".txt";
  std::filesystem::remove(log);
  EXPECT_EQ(test_audio::run_to_log({"lnkinfo", "-c", "windows-1252", file.string()}, log), 0);
  std::map<std::string, std::string> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, line.find_first_of("\t:", line.find_first_not_of('\t')));
    key.erase(0, key.find_first_not_of('\t'));
    out[key] = line.substr(colon + 2);
  }
  return out;
}

// The documentation's example link: a shortcut to C:\test\a.txt with an
// item-id list (computer, drive, folder, file), a relative path and a working
// folder, all strings UTF-16.
LinkFields documented_example() {
  LinkFields fields;
  fields.id_items = {
      {0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D},
      {0x2F, 'C', ':', '\\', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0x31, 0x00, 0, 0, 0, 0, 0x2C, 0x39, 0x69, 0xA3, 0x10, 0x00, 't', 'e', 's', 't', 0},
      {0x32, 0x00, 0, 0, 0, 0, 0x2C, 0x39, 0x69, 0xA3, 0x20, 0x00, 'a', '.', 't', 'x', 't', 0}};
  fields.local_base = "C:\\test\\a.txt";
  fields.relative_path = ".\\a.txt";
  fields.working_dir = "C:\\test";
  fields.extra_flags = 0x00080000;  // EnableTargetMetadata
  return fields;
}

TEST(ShellLink, ReadsWhatLnkinfoReads) {
  if (!test_audio::have_program("lnkinfo")) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  struct Case {
    const char* name;
    LinkFields fields;
    std::optional<std::string> target;
  } cases[] = {
      {"documented example", documented_example(), "C:\\test\\a.txt"},
      {"base and suffix", {.local_base = "C:\\Program Files\\", .suffix = "Foo\\foo.exe", .name = "Foo"},
       "C:\\Program Files\\Foo\\foo.exe"},
      {"network share", {.share = "\\\\server\\apps", .suffix = "tool\\tool.exe", .name = "Tool"},
       "\\\\server\\apps\\tool\\tool.exe"},
      // Code-page strings: "Café €" in Windows-1252 bytes.
      {"code page", {.local_base = "C:\\Caf\xE9\\run.exe", .name = "Caf\xE9 \x80", .unicode = false},
       "C:\\Caf\xC3\xA9\\run.exe"},
      {"unicode link information",
       {.local_base = "C:\\Users\\Zo\xC3\xAB\\", .suffix = "\xE6\x97\xA5\xE6\x9C\xAC\\app.exe",
        .name = "\xCE\xA9 Player", .unicode_link_info = true},
       "C:\\Users\\Zo\xC3\xAB\\\xE6\x97\xA5\xE6\x9C\xAC\\app.exe"},
      {"item ids only", {.name = "Store app", .id_items = {{0x1F, 0x00, 1, 2, 3}}}, std::nullopt},
  };
  dikto::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / (std::string(c.name) + ".lnk");
    dikto::testing::write_shell_link(file, c.fields);
    auto link = read_shell_link(file);
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(link->target, c.target);
    const auto fields = lnkinfo_fields(file);
    const auto theirs = [&](const char* key) -> std::optional<std::string> {
      const auto it = fields.find(key);
      return it == fields.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(link->target, c.fields.share ? theirs("Network path") : theirs("Local path"));
    EXPECT_EQ(link->name, theirs("Description"));
  }
}

// Characters beyond the first 65536 take two UTF-16 units (which this
// lnkinfo misreads); a unit without its partner is replaced.
TEST(ShellLink, NamesBeyondTheBasicPlane) {
  auto bytes = dikto::testing::shell_link_bytes({.local_base = "C:\\a.exe", .name = "\xF0\x9F\x8E\xB5 x"});
  auto link = parse_shell_link(bytes);
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(link->name, "\xF0\x9F\x8E\xB5 x");
  // The high half alone: "y" where its partner was (the name's second unit,
  // before " x" and the four bytes that end the file).
  const std::size_t at = bytes.size() - 4 - 6;
  bytes[at] = 'y';
  bytes[at + 1] = 0;
  link = parse_shell_link(bytes);
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(link->name, "\xEF\xBF\xBDy x");
}

TEST(ShellLink, RefusesWhatIsNoLink) {
  const auto good = dikto::testing::shell_link_bytes(
      {.local_base = "C:\\Program Files\\Foo\\foo.exe", .name = "Foo", .id_items = {{1, 2, 3, 4}}});
  ASSERT_TRUE(parse_shell_link(good));
  // Every cut of a link either reads or is refused; nothing is read past its end.
  for (std::size_t size = 0; size < good.size(); ++size) {
    auto cut = parse_shell_link(std::span(good).first(size));
    if (!cut) {
      EXPECT_TRUE(cut.error().starts_with("Not a shell link: ")) << cut.error();
    }
  }
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  } damaged[] = {
      {"header size", 0, 0x4D},
      {"class id", 4, 0x02},
      {"link information size beyond the end", 0x4C + 2 + 8 + 3, 0x7F},
      {"local path offset beyond the structure", 0x4C + 2 + 8 + 0x11, 0x7F},
  };
  for (const auto& d : damaged) {
    auto bytes = good;
    bytes[d.at] = d.value;
    auto link = parse_shell_link(bytes);
    EXPECT_FALSE(link) << d.name;
  }
  EXPECT_FALSE(read_shell_link("/nonexistent/x.lnk"));
}

}  // namespace
}  // namespace dikto::shell
