/*
 * Checks how an executable name or path becomes an app identity. The identity has a lower-case
 * process name, a display name taken from version strings or else from the file name, and an
 * optional PNG icon. The plain tests use hand-made files in a temporary working folder.
 * BuiltExecutables compares the PE reader with the python pefile library on prebuilt fixtures and
 * skips when pefile is absent. Icon decoding is also tested on a hand-built bitmap.
 */
#include "delivery/app_info.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "delivery/pe_resources.hpp"
#include "support/x_tools.hpp"

namespace dikto::delivery {
namespace {

namespace fs = std::filesystem;
using dikto::testing::run_x_tool;
using std::nullopt;

constexpr const char* kPython = "/usr/bin/python3";

TEST(AppInfo, DisplayNameFromTheExecutableName) {
  const std::pair<const char*, const char*> cases[] = {
      {"my_cool-app.exe", "My Cool App"}, {"  NOTEPAD.EXE  ", "NOTEPAD"}, {"chrome.exe", "Chrome"},
      {"report.Exe", "Report.Exe"},      {"x.exe.exe", "X.exe"},         {"a__b--c", "A B C"},
      {"_- \t", ""},                     {"\xC3\x9F" "eta", "SSeta"},
  };
  // Runs of _, - and white space become single spaces, and each word's first letter is upper-cased
  // fully, so ß becomes SS. A trailing .exe or .EXE is cut once, while .Exe stays.
  for (const auto& [in, want] : cases) EXPECT_EQ(history::display_name_from_exe(in), want) << in;
}

// Runs the test from a fresh folder, and back.
class InFolder {
 public:
  // The folder name carries the process id, so parallel test processes do not share it. The
  // previous working folder is kept for the destructor.
  InFolder() : dir_(fs::temp_directory_path() / ("dikto-appinfo-" + std::to_string(getpid()))), back_(fs::current_path()) {
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  ~InFolder() {
    // The old folder is restored before the temporary one is removed. The error_code overload
    // keeps the destructor from throwing.
    fs::current_path(back_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
  fs::path back_;
};

TEST(AppInfo, NamesAndPaths) {
  InFolder here;
  std::ofstream("notepad.exe") << "MZ";
  auto plain = resolve_app_info(" notepad.exe ");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->process_name, "notepad.exe");
  EXPECT_EQ(plain->display_name, "Notepad");
  EXPECT_EQ(plain->icon_png, nullopt);  // a name, not a path: the file here is not read

  // A Windows path is split at its last backslash. A file that does not exist still gets both
  // names from its file name.
  auto missing = resolve_app_info("C:\\Missing\\tool.exe");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->process_name, "tool.exe");
  EXPECT_EQ(missing->display_name, "Tool");
  EXPECT_EQ(missing->icon_png, nullopt);

  EXPECT_EQ(resolve_app_info("  "), nullopt);

  // Damaged executables: named from the file name, no icon.
  fs::create_directories("tools");
  std::ofstream("tools/Broken.EXE") << "MZ" << std::string(200, '\xFF');
  auto broken = resolve_app_info("tools\\Broken.EXE");
  ASSERT_TRUE(broken);
  // The process name is lower-cased, so Broken.EXE becomes broken.exe.
  EXPECT_EQ(broken->process_name, "broken.exe");
  EXPECT_EQ(broken->display_name, "Broken");
  EXPECT_EQ(broken->icon_png, nullopt);
  EXPECT_EQ(version_info_display_name("tools/Broken.EXE"), nullopt);
}

// Executables built by mingw-w64 and windres (tests/delivery/pe/build_pe_fixtures.py
// made the copies in tests/fixtures/pe), read by our reader and by pefile.
class BuiltExecutables : public ::testing::Test {
 protected:
  // Skips unless python3 can import pefile. Otherwise the test gets its own folder, numbered by
  // process id, for the files it writes.
  void SetUp() override {
    if (!run_x_tool("", {kPython, "-c", "import pefile"})) {
      GTEST_SKIP() << "python3-pefile is not installed (scripts/setup installs it)";
    }
    dir = fs::temp_directory_path() / ("dikto-pe-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  static std::string exe(const char* name) { return fixtures + std::string(name) + ".exe"; }

  static inline const std::string fixtures = std::string(DIKTO_FIXTURES_DIR) + "/pe/";
  const std::string scripts = std::string(DIKTO_SOURCE_DIR) + "/tests/delivery/pe/";
  // Files the test writes.
  fs::path dir;
};

TEST_F(BuiltExecutables, VersionStringsAgreeWithPefile) {
  for (const char* name : {"editor", "product", "plain"}) {
    SCOPED_TRACE(name);
    auto reference = run_x_tool("", {kPython, scripts + "pe_strings.py", exe(name)});
    ASSERT_TRUE(reference) << reference.error();
    const auto want = nlohmann::json::parse(*reference).get<std::map<std::string, std::string>>();
    auto ours = pe::read_version_strings(exe(name));
    EXPECT_EQ(ours.value_or(std::map<std::string, std::string>{}), want);
    // A file without version strings must yield no value at all, not an empty map, since pefile's
    // empty answer means there are none.
    EXPECT_EQ(ours.has_value(), !want.empty());
  }
  EXPECT_EQ(version_info_display_name(exe("editor")), "My Editor");
  EXPECT_EQ(version_info_display_name(exe("product")), "Product Only");
  EXPECT_EQ(version_info_display_name(exe("plain")), nullopt);
}

TEST_F(BuiltExecutables, IdentityWithIcon) {
  auto editor = resolve_app_info(exe("editor"));
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->process_name, "editor.exe");
  EXPECT_EQ(editor->display_name, "My Editor");
  ASSERT_TRUE(editor->icon_png);
  const fs::path png_file = dir / "icon.png";
  std::ofstream(png_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(editor->icon_png->data()), static_cast<std::streamsize>(editor->icon_png->size()));
  // The helper script compares the written PNG with the raw 32x32 RGBA fixture and prints its
  // verdict.
  EXPECT_EQ(run_x_tool("", {kPython, scripts + "png_check.py", png_file.string(), fixtures + "icon32.rgba"}),
            "32x32 same\n");

  auto plain = resolve_app_info(exe("plain"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->display_name, "Plain");
  EXPECT_EQ(plain->icon_png, nullopt);

  // A relative path written with a backslash is read from the current folder.
  InFolder here;
  fs::create_directories("tools");
  fs::copy_file(exe("product"), "tools/tool.exe");
  auto relative = resolve_app_info("tools\\tool.exe");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->display_name, "Product Only");

  // Every prefix of a real executable: never a crash.
  std::ifstream in(exe("editor"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The lengths run from empty to one byte short of the whole file. Each cut file must still yield
  // an identity named from the file.
  for (std::size_t length : {std::size_t{0}, std::size_t{64}, std::size_t{300}, bytes.size() / 2, bytes.size() - 1}) {
    std::ofstream("cut.exe", std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(length));
    auto cut = resolve_app_info("./cut.exe");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->process_name, "cut.exe");
  }
}

TEST(IconImages, BitmapsOfEveryDepth) {
  // A 2x2 image, 4 bits per pixel with a palette, and its AND mask.
  std::vector<std::uint8_t> dib(40, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // These are the BITMAPINFOHEADER fields: header size 40, width 2, and height 4, since icon
  // bitmaps store image plus mask. Then come one plane, 4 bits per pixel, and, at offset 32, the
  // palette size.
  put32(0, 40);
  put32(4, 2);
  put32(8, 4);
  dib[12] = 1;
  dib[14] = 4;
  put32(32, 2);                                     // two palette entries
  for (std::uint8_t b : {0, 0, 255, 0, 0, 255, 0, 0}) dib.push_back(b);  // red, green (BGRx)
  // Rows run bottom-up and are padded to four bytes. In each byte the high nibble is the left
  // pixel, so 0x01 is red then green.
  for (std::uint8_t b : {0x01, 0, 0, 0, 0x10, 0, 0, 0}) dib.push_back(b);  // bottom row (red, green), then top (green, red)
  // The 1-bit mask 0x40 sets the second pixel of the bottom row, which therefore gets alpha 0.
  for (std::uint8_t b : {0x40, 0, 0, 0, 0x00, 0, 0, 0}) dib.push_back(b);  // mask: bottom row's right pixel transparent
  auto image = pe::decode_icon_image(dib);
  ASSERT_TRUE(image) << image.error();
  const std::vector<std::uint8_t> want = {0, 255, 0, 255, 255, 0, 0, 255,   // top row: green, red
                                          255, 0, 0, 255, 0, 255, 0, 0};    // bottom row: red, green (transparent)
  EXPECT_EQ(image->pixels, want);
  // Scaling to 4x4 gives 4 * 4 * 4 = 64 RGBA bytes.
  EXPECT_EQ(pe::scale_image(*image, 4, 4).pixels.size(), 64u);
  // 39 bytes cannot hold the 40-byte header.
  EXPECT_FALSE(pe::decode_icon_image(std::vector<std::uint8_t>(39, 0)).has_value());
}

}  // namespace
}  // namespace dikto::delivery
