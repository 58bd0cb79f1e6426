// Reply bodies of the commands: the settings record, a mode and a voice
// command as the committed settings file holds them, and the small reply
// records and pairs against golden texts.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "commands/reply_payloads.hpp"

namespace dikto::commands {
namespace {

// The text without the whitespace between tokens.
std::string minify(const std::string& text) {
  // Drops spaces, tabs and line breaks outside strings only. Inside a string a quote ends it
  // unless an unescaped backslash comes before it, and escaped toggles so that paired backslashes
  // cancel: "a\"b" stays one string, while "a\\" ends at its last quote.
  std::string out;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      in_string = escaped || c != '"';
      escaped = !escaped && c == '\\';
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      continue;
    } else {
      in_string = c == '"';
    }
    out += c;
  }
  return out;
}

std::string committed_settings() {
  // The fixtures folder comes from a build macro joined to the path literal; binary mode keeps the
  // bytes as they are.
  std::ifstream file(DIKTO_FIXTURES_DIR "/config/new_settings.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return minify(text.str());
}

TEST(ReplyPayloads, SettingsModeAndCommandAreTheCompactRecords) {
  const std::string golden = committed_settings();
  // An unopened file reads as an empty string without error, so the size check catches a missing
  // fixture.
  ASSERT_GT(golden.size(), 1000u);
  // Fixed timestamps make the default record equal to the committed fixture.
  config::AppConfig c = config::default_app_config("2026-01-01T00:00:00.000000Z", "2026-01-02T00:00:00.000000Z");
  ASSERT_FALSE(c.modes.empty() || c.commands.empty());
  const auto mode = serialize_dictation_mode_response(c.modes.at(0));
  const auto command = serialize_voice_command_item_response(c.commands.at(0));
  ASSERT_TRUE(mode && command);
  // The first mode and first command must each appear as the first list entry followed by a comma,
  // in the same compact form.
  EXPECT_NE(golden.find(R"("modes":[)" + *mode + ","), std::string::npos) << *mode;
  EXPECT_NE(golden.find(R"("commands":[)" + *command + ","), std::string::npos) << *command;
  // The whole record, written compactly, must equal the minified fixture byte for byte.
  EXPECT_EQ(serialize_app_config_response(std::move(c)), golden);
}

TEST(ReplyPayloads, ReplyRecordsAndPairs) {
  const struct {
    const char* name;
    Result<std::string> body;
    std::string golden;
  } cases[] = {
      {"csv pair", serialize_string_pair_response({"a,b\r\n\"q\"", "log.csv"}), R"(["a,b\r\n\"q\"","log.csv"])"},
      {"app without icon", serialize_string_and_optional_string_response({"Notepad", std::nullopt}),
       R"(["Notepad",null])"},
      {"app with icon", serialize_string_and_optional_string_response({"", "iVBO+/="}), R"(["","iVBO+/="])"},
  };
  // A pair becomes a two-element JSON array, and a missing optional becomes null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.body.has_value()) << c.body.error();
    EXPECT_EQ(*c.body, c.golden);
  }
}

}  // namespace
}  // namespace dikto::commands
