// scripts/embed-frontend: the built front end as the program embeds it, every
// file's bytes intact and sorted by path, with the hashes of the pages'
// inline scripts.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <regex>

#include "app/frontend_assets.hpp"
#include "core/encoding.hpp"
#include "support/audio_tools.hpp"
#include "support/temp_dir.hpp"

namespace dikto::app {
namespace {

// Reads the whole file in binary mode, so bytes come back unchanged.
std::string embedded_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of adjacent C++ string literals with octal escapes.
std::string embedded_literal_bytes(const std::string& literals) {
  std::string bytes;
  bool inside = false;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    const char c = literals[i];
    // A quote switches between inside and outside a literal; text between literals is dropped, so
    // escaped quotes inside a literal must appear as octal escapes.
    if (c == '"') {
      inside = !inside;
    } else if (inside && c == '\\') {
      // Takes every backslash as followed by exactly three octal digits: "\101" gives 65, 'A'; i
      // then skips those digits.
      bytes += static_cast<char>(std::stoi(literals.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else if (inside) {
      bytes += c;
    }
  }
  return bytes;
}

// SHA-256 of the script, base64-encoded and wrapped as 'sha256-…', the form a Content Security
// Policy uses for inline scripts.
std::string csp_hash(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr);
  return "'sha256-" + encoding::base64_encode(std::string_view(reinterpret_cast<char*>(digest), size)) + "'";
}

TEST(FrontEndAssets, EmbedsEveryFileIntactWithItsInlineScriptHashes) {
  if (!test_audio::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
  dikto::testing::TempDir dir("frontend");
  const auto dist = dir.path() / "dist";
  std::filesystem::create_directories(dist / "assets");
  // The script text holds quotes and two backslashes, so the embedding must escape them byte for
  // byte.
  const std::string inline_script = "window.boot(\"?\\\\\");\n";
  const std::string index = "<html><script>" + inline_script + "</script><script src=\"/assets/app.js\"></script>";
  std::string binary;
  // All 256 byte values, zero included, must survive embedding.
  for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
  std::ofstream(dist / "index.html", std::ios::binary) << index;
  std::ofstream(dist / "overlay.html", std::ios::binary) << "<script type=\"module\">pill()</script>";
  std::ofstream(dist / "assets" / "app.js", std::ios::binary) << "export {}\n";
  std::ofstream(dist / "assets" / "logo.bin", std::ios::binary) << binary;

  const auto out = dir.path() / "assets.cpp";
  ASSERT_EQ(test_audio::run({"python3", std::string(DIKTO_SOURCE_DIR) + "/scripts/embed-frontend", dist.string(),
                             out.string()}),
            0);
  const std::string source = embedded_read(out);
  const std::vector<std::pair<std::string, std::string>> expected = {{"/assets/app.js", "export {}\n"},
                                                                     {"/assets/logo.bin", binary},
                                                                     {"/index.html", index},
                                                                     {"/overlay.html", "<script type=\"module\">pill()</script>"}};
  // The table, in path order, names each file's array and length.
  const std::regex entry(R"re(\{"([^"]+)", \{kFrontEndFile(\d+), (\d+)\}\})re");
  std::vector<std::string> paths;
  for (std::sregex_iterator it(source.begin(), source.end(), entry), end; it != end; ++it) {
    const std::size_t index_in_table = paths.size();
    paths.push_back((*it)[1]);
    // Stops before expected is indexed past its end if the table has too many entries.
    ASSERT_LT(index_in_table, expected.size());
    const std::string array = "kFrontEndFile" + (*it)[2].str() + "[] =";
    const std::size_t at = source.find(array);
    ASSERT_NE(at, std::string::npos) << array;
    // The literals run from "[] =" to the following ";\n".
    const std::string literals = source.substr(at + array.size(), source.find(";\n", at) - at - array.size());
    EXPECT_EQ(embedded_literal_bytes(literals), expected[index_in_table].second) << paths.back();
    // The length in the table must equal the number of bytes embedded.
    EXPECT_EQ(std::stoul((*it)[3]), expected[index_in_table].second.size()) << paths.back();
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/assets/app.js", "/assets/logo.bin", "/index.html", "/overlay.html"}));
  // Inline scripts only, each page's in order.
  const auto first = source.find(csp_hash(inline_script));
  const auto second = source.find(csp_hash("pill()"));
  EXPECT_NE(first, std::string::npos) << source;
  EXPECT_NE(second, std::string::npos);
  // The hash of index.html comes before that of overlay.html, following the pages' path order.
  EXPECT_LT(first, second);
  // The script tag with a src has an empty body and gets no hash.
  EXPECT_EQ(source.find(csp_hash("")), std::string::npos);

  // Without a front end: an empty set.
  ASSERT_EQ(test_audio::run({"python3", std::string(DIKTO_SOURCE_DIR) + "/scripts/embed-frontend",
                             (dir.path() / "none").string(), out.string()}),
            0);
  // A missing folder still succeeds and yields an empty set.
  EXPECT_NE(embedded_read(out).find("static const platform::AssetSet set{{}, {}};"), std::string::npos);
}

}  // namespace
}  // namespace dikto::app
