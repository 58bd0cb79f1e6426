// The newConfig argument of save_settings: lookup, dispatch and the command's
// failure text.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "commands/settings_cmds.hpp"
#include "config/settings_samples.hpp"

namespace dikto::commands::settings_cmds {
namespace {

TEST(SaveSettingsArgument, LookupAndFailureText) {
  const std::string prefix = "invalid args `newConfig` for command `save_settings`: ";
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
    auto config = deserialize_new_config_argument("save_settings", "newConfig", nlohmann::json::parse(c.arguments));
    if (c.error.empty()) {
      ASSERT_TRUE(config.has_value()) << config.error();
      EXPECT_EQ(config->hotkey, "Ctrl+Win");
    } else {
      ASSERT_FALSE(config.has_value());
      EXPECT_EQ(config.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace dikto::commands::settings_cmds
