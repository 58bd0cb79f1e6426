/*
 * Exercises the mode and dictionary commands through a Harness. The harness sends a command name
 * with JSON arguments and returns a reply holding an ok flag and a JSON string. Each test builds a
 * fresh Harness, so the built-in modes used here, such as "default", "notes" and "email", come
 * from its starting config. Besides the reply, the tests check side effects: the config.json
 * written to the harness directory, the "settings_updated" events recorded on the pages, and the
 * shared flag for automatic mode switching.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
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

// Reads back the config the commands persisted in the harness's directory; Json::parse throws on a
// missing or malformed file, which fails the calling test.
Json config_file(Harness& h) {
  std::ifstream f(h.t.dir.path() / "config.json");
  return Json::parse(f);
}

// The client sends its own id, timestamps and built-in flags, and the reply shows create_mode
// overrides all of them.
TEST(ModeCommands, CreateRepliesTheStoredMode) {
  Harness h;
  const auto reply = h.call("create_mode", R"j({"mode": {"id": "mine", "name": "Standup",
      "accent_color": "oklch(1 2 3)", "ai_instructions": "Short.", "improve_enabled": true,
      "voice_model": {"provider": "groq", "model_id": "whisper"}, "languages": ["de"],
      "created_at": "then", "updated_at": "then", "is_builtin": true, "is_deletable": false}})j");
  ASSERT_TRUE(reply.ok) << reply.json;
  const Json mode = Json::parse(reply.json);
  const std::string id = mode["id"];
  const std::string at = mode["created_at"];
  // The id must be a version-4 UUID in lower-case hex, not the "mine" that was sent.
  EXPECT_THAT(id, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  // A UTC ISO 8601 stamp with optional fractional seconds and a +00:00 offset replaces the "then"
  // the client sent.
  EXPECT_THAT(at, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?\\+00:00"));
  // The reply is compared byte for byte, so field order matters. Unset optional fields come back
  // null and context all false. is_builtin and is_deletable take a user mode's values whatever was
  // sent. created_at and updated_at hold the same instant.
  EXPECT_EQ(reply.json, R"j({"id":")j" + id +
                            R"j(","name":"Standup","icon":null,"logo_slug":null,"logo_domain":null,)j"
                            R"j("accent_color":"oklch(1 2 3)","ai_instructions":"Short.","improve_enabled":true,)j"
                            R"j("context":{"enabled":false,"read_app":false,"app_content_depth":null,)j"
                            R"j("read_clipboard":false,"read_selection":false,"include_system_info":false},)j"
                            R"j("auto_activate_rules":[],"is_builtin":false,"is_deletable":true,"created_at":")j" +
                            at + R"j(","updated_at":")j" + at + R"j("})j");
  // The new mode is appended at the end of the stored list, and exactly one settings_updated event
  // announces it.
  EXPECT_EQ(config_file(h)["modes"].back()["id"], id);
  EXPECT_EQ(h.t.pages->events_named("settings_updated").size(), 1U);

  // A mode without created_at and updated_at fails argument decoding, so nothing is saved and the
  // event count stays at one.
  const auto refused = h.call("create_mode", R"j({"mode": {"id": "x", "name": "No times"}})j");
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.json, StartsWith(R"j("invalid args `mode` for command `create_mode`: )j"));
  EXPECT_EQ(h.t.pages->events_named("settings_updated").size(), 1U);
}

TEST(ModeCommands, EditDeleteAndRestore) {
  Harness h;
  // A fresh harness holds every built-in mode, so none is reported missing.
  EXPECT_EQ(h.call("list_missing_builtin_modes"), ok("[]"));
  // Turning automatic switching on first shows that delete_mode turns it off.
  h.t.state->auto_activate_active->store(true);
  EXPECT_EQ(h.call("delete_mode", R"j({"modeId": "notes"})j"), ok("null"));
  EXPECT_FALSE(h.t.state->auto_activate_active->load());  // a deletion ends automatic switching
  // Other built-in modes can be deleted, but the "default" id is refused.
  EXPECT_EQ(h.call("delete_mode", R"j({"modeId": "default"})j"), error("The Base profile cannot be deleted."));
  EXPECT_EQ(h.call("list_missing_builtin_modes"), ok(R"j(["notes"])j"));
  // One unknown id rejects the whole restore, so "notes" is not restored by this call.
  EXPECT_EQ(h.call("restore_missing_builtin_modes", R"j({"modeIds": ["notes", "other"]})j"),
            error("Cannot restore built-in mode: other"));
  // The reply lists the restored modes themselves.
  const auto restored = h.call("restore_missing_builtin_modes", R"j({"modeIds": ["notes"]})j");
  ASSERT_TRUE(restored.ok) << restored.json;
  const Json modes = Json::parse(restored.json);
  ASSERT_EQ(modes.size(), 1U);
  EXPECT_EQ(modes[0]["id"], "notes");
  // The final count of four shows that this empty restore, like the refused calls, sends no event.
  EXPECT_EQ(h.call("restore_missing_builtin_modes", R"j({"modeIds": []})j"), ok("[]"));

  // update_mode looks the mode up by id; an unknown id is an error, not an insert.
  EXPECT_EQ(h.call("update_mode", R"j({"mode": {"id": "gone", "name": "X", "created_at": "a", "updated_at": "b"}})j"),
            error("Mode not found"));
  // Editing a built-in mode succeeds, and the payload's is_builtin is accepted.
  EXPECT_EQ(h.call("update_mode", R"j({"mode": {"id": "email", "name": "Mail", "created_at": "a", "updated_at": "b",
      "is_builtin": true, "ai_instructions": "Edited."}})j"),
            ok("null"));
  // The reset replaces only the instructions: the name edited above stays "Mail", and the reply is
  // the reset mode.
  const auto reset = h.call("reset_mode_prompt", R"j({"modeId": "email"})j");
  ASSERT_TRUE(reset.ok) << reset.json;
  EXPECT_EQ(Json::parse(reset.json)["name"], "Mail");
  EXPECT_NE(Json::parse(reset.json)["ai_instructions"], "Edited.");
  // An id that is not a built-in mode is refused with this message.
  EXPECT_EQ(h.call("reset_mode_prompt", R"j({"modeId": "custom"})j"),
            error("Only built-in dictation modes can be reset."));
  // A deletion, a restore, an update and a reset.
  EXPECT_EQ(h.t.pages->events_named("settings_updated").size(), 4U);
}

TEST(DictionaryCommands, AddListRenameDeleteAndValidate) {
  Harness h;
  // The reply is the new entry's id as a JSON string, and the term is stored trimmed of its
  // surrounding spaces.
  const auto added = h.call("add_dictionary_entry", R"j({"term": " Kubernetes "})j");
  ASSERT_TRUE(added.ok) << added.json;
  const std::string id = Json::parse(added.json);
  const auto listed = h.call("get_dictionary_entries");
  ASSERT_TRUE(listed.ok);
  const Json entries = Json::parse(listed.json);
  ASSERT_EQ(entries.size(), 1U);
  // created_at is copied from the parsed list, so the comparison checks only the layout and the
  // trimmed term.
  EXPECT_EQ(listed.json, R"j([{"id":")j" + id + R"j(","term":"Kubernetes","created_at":)j" +
                             entries[0]["created_at"].dump() + "}]");
  // Duplicates are found regardless of case against the stored trimmed term.
  EXPECT_EQ(h.call("add_dictionary_entry", R"j({"term": "KUBERNETES"})j"),
            error("That word or phrase is already in your dictionary"));
  EXPECT_EQ(h.call("update_dictionary_entry", R"j({"id": ")j" + id + R"j(", "term": "K8s"})j"), ok("null"));
  EXPECT_EQ(h.call("delete_dictionary_entry", R"j({"id": ")j" + id + R"j("})j"), ok("null"));
  // Deleting the same id twice finds nothing the second time. The empty list afterwards shows the
  // rename kept a single entry.
  EXPECT_EQ(h.call("delete_dictionary_entry", R"j({"id": ")j" + id + R"j("})j"), error("Dictionary entry not found"));
  EXPECT_EQ(h.call("get_dictionary_entries"), ok("[]"));

  // With isRegex false the pattern is literal, so an unbalanced parenthesis is accepted. With
  // true, the compile error follows the "Invalid pattern: " prefix.
  EXPECT_EQ(h.call("validate_replacement_pattern", R"j({"pattern": "foo(", "isRegex": false})j"), ok("null"));
  const auto invalid = h.call("validate_replacement_pattern", R"j({"pattern": "foo(", "isRegex": true})j");
  EXPECT_FALSE(invalid.ok);
  EXPECT_THAT(invalid.json, StartsWith(R"j("Invalid pattern: )j"));
  // isRegex has no default, so omitting it fails argument decoding with the missing-key message.
  EXPECT_EQ(h.call("validate_replacement_pattern", R"j({"pattern": "x"})j"),
            error("invalid args `isRegex` for command `validate_replacement_pattern`: command "
                  "validate_replacement_pattern missing required key isRegex"));
}

}  // namespace
}  // namespace dikto::commands
