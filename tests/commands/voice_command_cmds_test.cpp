/*
 * Drives the voice command commands through one shared harness, so each call sees the list as the
 * earlier calls left it. The calls create a command, fail an update and a malformed create, delete
 * a user command and a built-in, then list and restore the missing built-in. A created command
 * gets an id of its own and is stored as a user command, even when the payload claims otherwise.
 * The closing count of settings_updated events is 4, matching the four calls that succeed: create,
 * two deletes and one restore; the three refused calls add no event.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "harness.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

using testing::error;
using testing::Harness;
using testing::ok;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using Json = nlohmann::json;

TEST(VoiceCommandCommands, EditTheListThroughTheCommandLayer) {
  Harness h;
  const auto created = h.call("create_voice_command", R"j({"command": {"id": "", "name": "Ship it",
      "triggers": ["ship it"], "action": {"kind": "key_press", "key": "enter"}, "is_builtin": true}})j");
  ASSERT_TRUE(created.ok) << created.json;
  const Json command = Json::parse(created.json);
  const std::string id = command["id"];
  // The id sent as "" is replaced by "cmd-" plus a lowercase version 4 UUID, with the version
  // digit 4 and a variant digit of 8, 9, a or b.
  EXPECT_THAT(id, MatchesRegex("cmd-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(command["is_builtin"], false);
  EXPECT_EQ(command["name"], "Ship it");
  EXPECT_THAT(command["created_at"].get<std::string>(), ::testing::EndsWith("+00:00"));

  EXPECT_EQ(h.call("update_voice_command", R"j({"command": {"id": "cmd-gone", "name": "X"}})j"),
            error("Voice command not found: cmd-gone"));
  // Without an id the payload fails argument parsing, so the error starts with the argument and
  // command names.
  const auto refused = h.call("create_voice_command", R"j({"command": {"name": "no id"}})j");
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.json, StartsWith(R"j("invalid args `command` for command `create_voice_command`: )j"));
  EXPECT_EQ(h.call("delete_voice_command", R"j({"commandId": ")j" + id + R"j("})j"), ok("null"));
  // Deleting a built-in succeeds and is then reported by list_missing_builtin_commands.
  EXPECT_EQ(h.call("delete_voice_command", R"j({"commandId": "builtin-open-url"})j"), ok("null"));
  EXPECT_EQ(h.call("list_missing_builtin_commands"), ok(R"j(["builtin-open-url"])j"));
  // One unknown id refuses the whole request: the next call can still restore builtin-open-url, so
  // the first one restored nothing.
  EXPECT_EQ(h.call("restore_missing_builtin_commands", R"j({"commandIds": ["builtin-open-url", "other"]})j"),
            error("Cannot restore built-in command: other"));
  const auto restored = h.call("restore_missing_builtin_commands", R"j({"commandIds": ["builtin-open-url"]})j");
  ASSERT_TRUE(restored.ok) << restored.json;
  EXPECT_EQ(Json::parse(restored.json)[0]["id"], "builtin-open-url");
  EXPECT_EQ(h.t.pages->events_named("settings_updated").size(), 4U);
}

}  // namespace
}  // namespace dikto::commands
