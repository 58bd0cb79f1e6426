// The settings commands: the newConfig argument of save_settings (lookup,
// dispatch and the command's failure text) and the data folder commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/harness.hpp"
#include "commands/settings_cmds.hpp"
#include "config/settings_samples.hpp"
#include "platform/sim/sim_shell.hpp"
#include "shell/settings.hpp"

namespace dikto::commands {
namespace {

TEST(SaveSettingsArgument, LookupAndFailureText) {
  // Every refusal starts with this prefix naming the argument and the command.
  const std::string prefix = "invalid args `newConfig` for command `save_settings`: ";
  // kRequired holds the minimum fields a record needs; the last case wraps it with an extra key
  // that is ignored.
  const std::string required = "{" + config::testing::kRequired + "}";
  const struct {
    std::string arguments;
    std::string error;  // empty: read
  } cases[] = {
      {"{}", prefix + "command save_settings missing required key newConfig"},
      {R"({"newconfig":{}})", prefix + "command save_settings missing required key newConfig"},
      {"[1]", prefix + "command save_settings missing required key newConfig"},
      {R"({"newConfig":null})", prefix + "invalid type: unit value, expected struct AppConfig"},
      {R"({"newConfig":true})", prefix + "invalid type: boolean `true`, expected struct AppConfig"},
      {R"({"newConfig":3})", prefix + "invalid type: integer `3`, expected struct AppConfig"},
      {R"({"newConfig":"{}"})", prefix + "invalid type: string \"{}\", expected struct AppConfig"},
      {R"({"newConfig":{}})", prefix + "missing field `stt_config`"},
      {R"({"newConfig":[]})", prefix + "invalid length 4, expected struct AppConfig with 94 elements"},
      {R"({"other":1,"newConfig":)" + required + "}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Lookup is case-sensitive ("newconfig" counts as missing), a non-object is treated as
    // missing, and null reads as a unit value; an empty object is refused at stt_config, its first
    // missing field.
    auto config = deserialize_new_config_argument("save_settings", "newConfig", nlohmann::json::parse(c.arguments));
    if (c.error.empty()) {
      ASSERT_TRUE(config.has_value()) << config.error();
      // The hotkey comes from the kRequired sample and shows that the record was actually read.
      EXPECT_EQ(config->hotkey, "Ctrl+Win");
    } else {
      ASSERT_FALSE(config.has_value());
      EXPECT_EQ(config.error(), c.error);
    }
  }
}

TEST(SaveSettingsCommand, UnreadableNewConfigIsRefusedNamingTheArgumentAndTheCommand) {
  testing::Harness h;
  EXPECT_EQ(h.call("save_settings", R"({"newConfig":{}})"),
            testing::error("invalid args `newConfig` for command `save_settings`: missing field `stt_config`"));
  EXPECT_EQ(h.call("save_settings", "{}"),
            testing::error("invalid args `newConfig` for command `save_settings`: command save_settings missing "
                           "required key newConfig"));
  // Refused saves announce nothing.
  EXPECT_TRUE(h.t.pages->events_named("settings_updated").empty());

  // A whole record read back from get_settings is accepted.
  const auto settings = h.call("get_settings");
  ASSERT_TRUE(settings.ok);
  // A record read from get_settings and sent back is accepted whole.
  EXPECT_EQ(h.call("save_settings", R"({"newConfig":)" + settings.json + "}"), testing::ok("null"));
}

TEST(DataFolderCommands, PathIsCreatedAndOpenedByItsAbsolutePath) {
  testing::Harness h;
  const auto folder = h.t.dir.path();
  // The folder is removed first, so get_app_data_path must create it again.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(h.call("get_app_data_path"), testing::ok(nlohmann::json(folder.string()).dump()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  auto opener = std::make_shared<platform::sim::SimOpener>();
  h.t.app->manage<platform::Opener>(opener);
  // open_app_data_folder also creates the folder before handing its path to the opener.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(h.call("open_app_data_folder"), testing::ok("null"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(opener->opened(), std::vector<std::string>{folder.string()});

  opener->fail_with("xdg-open: not found");
  // The opener's error comes back unchanged.
  EXPECT_EQ(h.call("open_app_data_folder"), testing::error("xdg-open: not found"));

  // A file where the folder should be.
  std::filesystem::remove_all(folder);
  // A regular file at the folder's path makes creation fail with a message naming the path and the
  // reason.
  std::ofstream(folder.string()) << "x";
  EXPECT_EQ(h.call("get_app_data_path"),
            testing::error("Failed to create directory " + folder.string() + ": Not a directory"));
  // Removes the stray file before the remaining steps.
  std::filesystem::remove(folder);

  std::vector<std::string> opened;
  // With injected path and opener functions, a relative path is made absolute against the current
  // directory before it is opened.
  const Status relative = shell::open_app_data_folder(
      []() -> Result<std::filesystem::path> { return std::filesystem::path("relative/dikto"); },
      [&opened](std::string_view target) {
        opened.emplace_back(target);
        return dikto::ok();
      });
  ASSERT_TRUE(relative.has_value());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (std::filesystem::current_path() / "relative/dikto").string());
}

}  // namespace
}  // namespace dikto::commands
