// Build, bundle and plugin settings: the plugin settings against golden JSON
// as Python reads it, a real minisign key in the updater's entry, and how the
// plugins read their entries back.

#include "manifest/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "core/minisign.hpp"
#include "support/audio_tools.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

namespace dikto::manifest {
namespace {

using dikto::testing::MinisignSigner;
using dikto::testing::TempDir;

constexpr std::string_view kUpdateHost = "https://releases.dikto.io";

// Python's json reads our settings and the golden file alike; the updater's
// members keep key order, and the golden file's key placeholder takes `key`.
constexpr std::string_view kComparePluginSettings = R"py(
import json, sys
ours = {name: json.loads(text) for name, text in json.load(open(sys.argv[1])).items()}
golden = json.load(open(sys.argv[2]))
golden["updater"]["pubkey"] = sys.argv[3]
order = list(json.loads(json.load(open(sys.argv[1]))["updater"]))
sys.exit(0 if ours == golden and order == ["endpoints", "pubkey", "windows"] else 1)
)py";

TEST(ManifestSettings, PluginSettingsEqualTheGoldenJson) {
  if (!test_audio::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
  MinisignSigner signer;
  if (!signer.made()) GTEST_SKIP() << "minisign is not installed";
  const std::string key = signer.public_key_base64();
  const auto plugins = plugin_settings(kUpdateHost, key);
  EXPECT_EQ(plugins.size(), 2u);

  TempDir dir("plugin-settings");
  std::ofstream(dir.path() / "ours.json") << nlohmann::json(plugins).dump();
  std::ofstream(dir.path() / "compare.py") << kComparePluginSettings;
  const std::string golden = std::string(DIKTO_FIXTURES_DIR) + "/manifest/plugin_settings.json";
  EXPECT_EQ(test_audio::run({"python3", (dir.path() / "compare.py").string(), (dir.path() / "ours.json").string(),
                             golden, key}),
            0)
      << nlohmann::json(plugins).dump(2);
}

// The key a `minisign -G` makes, as the build setting carries it: the base64
// of its .pub file, 152 characters, two lines ended by a line feed, the
// untrusted comment (ending in the key id, which minisign writes without
// leading zeros) and the key's 56 base64 characters.
TEST(ManifestSettings, UpdaterKeyIsAMinisignPublicKeyFile) {
  MinisignSigner signer;
  if (!signer.made()) GTEST_SKIP() << "minisign is not installed";
  const auto updater = platform::updater_settings(plugin_settings(kUpdateHost, signer.public_key_base64()));
  ASSERT_TRUE(updater && *updater) << (updater ? "no entry" : updater.error());
  const std::string& key = (*updater)->pubkey;
  EXPECT_EQ(key.size(), 152u);
  const auto file = encoding::base64_decode(key);
  ASSERT_TRUE(file) << file.error();
  const std::size_t first_end = file->find('\n');
  ASSERT_NE(first_end, std::string::npos);
  ASSERT_LE(first_end, 56u);
  const std::string comment = file->substr(0, first_end);
  const std::string key_line = file->substr(first_end + 1);
  EXPECT_EQ(key_line.size(), 57u) << key_line;
  EXPECT_EQ(key_line.back(), '\n');
  const auto parsed = minisign::parse_public_key(*file);
  ASSERT_TRUE(parsed) << parsed.error();
  std::string id = minisign::key_id_hex(parsed->key_id);
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  EXPECT_TRUE(comment.ends_with(" " + id)) << comment << " / " << id;
  // The program's own key is such a key, or none at all.
  EXPECT_TRUE(updater_public_key().empty() || updater_public_key().size() == 152) << updater_public_key();
}

TEST(ManifestSettings, DeepLinkSchemeIsDiktoAlone) {
  const auto schemes = platform::deep_link_schemes(plugin_settings(kUpdateHost, ""));
  ASSERT_TRUE(schemes) << schemes.error();
  EXPECT_EQ(*schemes, std::vector<std::string>{"dikto"});
}

TEST(ManifestSettings, BuildBundleAndSecuritySettings) {
  const auto build = build_settings();
  ASSERT_TRUE(build) << build.error();
  EXPECT_EQ(build->dev_url, "http://localhost:5173/");
  EXPECT_EQ(build->frontend_dist, std::filesystem::path("../dist"));
  EXPECT_EQ(bundle_settings().icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/64x64.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(security_settings().csp.has_value());
  EXPECT_FALSE(security_settings().dev_csp.has_value());
}

// Entries a plugin cannot read fail its start with a message naming it.
TEST(ManifestSettings, PluginsRefuseEntriesTheyCannotRead) {
  struct Case {
    std::string name, entry, error;
  };
  const std::vector<Case> cases = {
      {"updater", R"({"windows": {"installMode": "loud"}})", "unknown install mode \"loud\""},
      {"updater", R"({"pubkey": 7})", "\"pubkey\" is not a text"},
      {"updater", R"({"endpoints": "https://x"})", "\"endpoints\" is not a list"},
      {"updater", R"([1])", "not a JSON object"},
      {"deep-link", R"({"desktop": {"schemes": [1]}})", "\"schemes\" holds a non-text"},
      {"deep-link", R"({"desktop": )", "not a JSON object"},
  };
  for (const Case& c : cases) {
    const platform::PluginSettings plugins{{c.name, c.entry}};
    std::string error = "<accepted>";
    if (c.name == "updater") {
      if (auto read = platform::updater_settings(plugins); !read) error = read.error();
    } else if (auto read = platform::deep_link_schemes(plugins); !read) {
      error = read.error();
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.entry << " gave: " << error;
    EXPECT_NE(error.find("plugin " + c.name), std::string::npos) << error;
  }
  // No entry at all: no updater settings and no scheme.
  EXPECT_EQ(platform::updater_settings({}), Result<std::optional<platform::UpdaterSettings>>(std::nullopt));
  EXPECT_EQ(platform::deep_link_schemes({}), Result<std::vector<std::string>>(std::vector<std::string>{}));
}

}  // namespace
}  // namespace dikto::manifest
