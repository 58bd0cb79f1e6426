/*
 * Exercises creating, updating, deleting, listing and restoring voice commands against a real
 * config.json in a temporary folder. The fixture wires one locked ConfigStore, an event sink and a
 * fixed clock into a SettingsAccess. Each test drives the asynchronous operations to completion on
 * a two-thread runtime through run(). Results are checked on disk through file() rather than in
 * memory, and announced() counts settings_updated events, so a change must both save and announce.
 * refused() wraps operations that must fail and checks that they leave the file and the events as
 * they were.
 */
#include "voice_commands/command_editing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/encoding.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "support/temp_dir.hpp"

namespace dikto::voice_commands {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

// Creation and update time of the default commands. The fixture clock starts at this same instant,
// which is why a stamp taken 5 ms later reads 05:06:07.005+00:00.
constexpr const char* kThen = "2026-03-04T05:06:07+00:00";

// A command as a client would send it. The 2020 timestamps show whether the stored item was
// restamped, as on creation, or kept what was sent, as when an update finds an empty stored
// creation time.
config::VoiceCommandItem received(std::string id, std::string name = "Mine") {
  config::VoiceCommandItem c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.triggers = {"do it"};
  c.action = config::KeyPressAction{"enter"};
  c.created_at = "2020-01-01T00:00:00Z";
  c.updated_at = "2020-01-01T00:00:00Z";
  return c;
}

// A configuration folder with the default settings saved in it; every
// command's effect is read back from config.json.
class CommandEditing : public ::testing::Test {
 protected:
  // Writes the defaults to disk first, so file() always has a config.json to parse, even in a test
  // that has saved nothing itself.
  CommandEditing() {
    auto held = store.lock_blocking();
    EXPECT_TRUE(config::save_config(*held, config::default_app_config(kThen, kThen), false));
  }

  // Blocks the test thread until the task has finished on the runtime, then returns its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return rt.spawn_future(std::move(task)).get();
  }
  // Reads the saved file, not the store's memory. The lock taken by lock_blocking() lasts only for
  // the expression that reads the path.
  Json file() {
    std::ifstream f(store.lock_blocking()->path);
    return Json::parse(f);
  }
  std::vector<std::string> ids_in_file() {
    std::vector<std::string> ids;
    const Json settings = file();
    for (const auto& c : settings["commands"]) ids.push_back(c["id"]);
    return ids;
  }
  // Returns JSON null when no stored command has the id; tests compare that with nullptr.
  Json command_in_file(std::string_view id) {
    const Json settings = file();
    for (const auto& c : settings["commands"]) {
      if (c["id"] == id) return c;
    }
    return nullptr;
  }
  std::size_t announced() { return events.events_named("settings_updated").size(); }
  // A command that must be refused: its error, with file and events as they were.
  template <class T>
  std::string refused(boost::asio::awaitable<T> task) {
    const Json before = file();
    const std::size_t events_before = announced();
    auto outcome = run(std::move(task));
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(file(), before);
    EXPECT_EQ(announced(), events_before);
    // Returns an empty string if the task unexpectedly succeeded. The caller's EXPECT_EQ on the
    // message then fails, instead of error() being read from a success.
    return outcome ? std::string() : outcome.error();
  }

  // Members are built in declaration order: the folder exists before the store takes its path, and
  // the clock exists before access takes its address. rt is declared last, so it is destroyed
  // first, before the objects its tasks use.
  dikto::testing::TempDir dir;
  async::AsyncMutex<config::ConfigStore> store{
      config::ConfigStore{config::default_app_config(kThen, kThen), dir.path() / "config.json"}};
  platform::SimEventSink events;
  time::FixedClock clock{time::Instant{1772600767, 0}};
  config::SettingsAccess access{store, events, {}, false, &clock};
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2}};
};

TEST_F(CommandEditing, CreateAppendsAUserCommandStampedNow) {
  const std::size_t builtins = ids_in_file().size();
  struct Case {
    std::string id;
    bool keeps_id;
  };
  // Blank ids and the built-in's id are not kept and get a generated one. A user id is kept, even
  // when it is repeated.
  const Case cases[] = {{"", false}, {"   ", false}, {"builtin-web-search", false}, {"mine", true}, {"mine", true}};
  std::vector<std::string> stored;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    config::VoiceCommandItem sent = received(c.id);
    // Sent as built in on purpose: creation must store it as a user command anyway.
    sent.is_builtin = true;
    clock.advance_millis(250);
    auto created = run(create_voice_command(access, sent));
    ASSERT_TRUE(created.has_value()) << created.error();
    if (c.keeps_id) {
      EXPECT_EQ(created->id, c.id);
    } else {
      // A generated id is "cmd-" followed by a 36-character UUID, so 4 + 36 = 40 characters.
      ASSERT_EQ(created->id.size(), 40U);
      EXPECT_TRUE(created->id.starts_with("cmd-") && encoding::is_uuid(created->id.substr(4))) << created->id;
    }
    EXPECT_FALSE(created->is_builtin);
    EXPECT_EQ(created->created_at, created->updated_at);
    EXPECT_EQ(command_in_file(created->id)["is_builtin"], false);
    stored.push_back(created->id);
  }
  // Appended in order; a repeated id gives two entries.
  const auto ids = ids_in_file();
  ASSERT_EQ(ids.size(), builtins + 5);
  EXPECT_EQ(std::vector<std::string>(ids.end() - 5, ids.end()), stored);
  EXPECT_EQ(command_in_file(stored[0])["created_at"], "2026-03-04T05:06:07.250+00:00");
  EXPECT_EQ(file()["sync_config_dirty"], true);
  // Five saves 250 ms apart put the last one 1250 ms after kThen, so the revision reads
  // 05:06:08.250.
  EXPECT_EQ(file()["sync_settings_rev"], "2026-03-04T05:06:08.250+00:00");
  // One settings_updated event for each creation.
  EXPECT_EQ(announced(), 5U);
}

TEST_F(CommandEditing, UpdateReplacesInPlaceKeepingBuiltInAndCreation) {
  // An update of an unknown id is refused before any real update runs.
  EXPECT_EQ(refused(update_voice_command(access, received("cmd-none"))), "Voice command not found: cmd-none");

  const auto before = ids_in_file();
  // Position of the built-in in stored order, used to check that the update replaces it where it
  // stands instead of moving it.
  const std::size_t at = std::find(before.begin(), before.end(), "builtin-web-search") - before.begin();
  config::VoiceCommandItem sent = received("builtin-web-search", "Find it");
  // Sending is_builtin as false must not turn the built-in into a user command. created_at comes
  // from the stored item (kThen), not from the 2020 value sent.
  sent.is_builtin = false;
  clock.advance_millis(5);
  auto updated = run(update_voice_command(access, sent));
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_TRUE(updated->is_builtin);
  EXPECT_EQ(updated->created_at, kThen);
  EXPECT_EQ(updated->updated_at, "2026-03-04T05:06:07.005+00:00");
  EXPECT_EQ(ids_in_file()[at], "builtin-web-search");
  const Json stored = command_in_file("builtin-web-search");
  EXPECT_EQ(stored["name"], "Find it");
  EXPECT_EQ(stored["is_builtin"], true);
  EXPECT_EQ(stored["updated_at"], "2026-03-04T05:06:07.005+00:00");

  // A user command sent as built in stays a user command; an empty stored
  // creation time takes the one sent.
  auto mine = run(create_voice_command(access, received("mine")));
  ASSERT_TRUE(mine);
  // The new command was appended, so back() is that command. Its creation time is cleared in
  // memory only; the next update saves the change.
  store.lock_blocking()->config.commands.back().created_at.clear();
  config::VoiceCommandItem again = received("mine", "Renamed");
  again.is_builtin = true;
  auto renamed = run(update_voice_command(access, again));
  ASSERT_TRUE(renamed);
  EXPECT_FALSE(renamed->is_builtin);
  EXPECT_EQ(renamed->created_at, "2020-01-01T00:00:00Z");
  // The update, the create and the second update each announce once; the refused update announced
  // nothing.
  EXPECT_EQ(announced(), 3U);
}

TEST_F(CommandEditing, TheTwoSwitchesFollowTheirBuiltInCommands) {
  // Copies the stored command with that id, or returns an empty item when none matches.
  auto command = [&](std::string_view id) {
    for (const auto& c : store.lock_blocking()->config.commands) {
      if (c.id == id) return c;
    }
    return config::VoiceCommandItem{};
  };
  config::VoiceCommandItem enter = command("builtin-press-enter");
  // Enabling this built-in also writes the top-level voice_capture_press_enter switch. Disabling
  // quick edits below clears formatting.voice_commands.
  enter.enabled = true;
  ASSERT_TRUE(run(update_voice_command(access, enter)));
  EXPECT_EQ(file()["voice_capture_press_enter"], true);
  config::VoiceCommandItem edits = command("builtin-quick-edits");
  edits.enabled = false;
  ASSERT_TRUE(run(update_voice_command(access, edits)));
  EXPECT_EQ(file()["formatting"]["voice_commands"], false);
  // Deleting the command leaves its switch at its last value.
  ASSERT_TRUE(run(delete_voice_command(access, "builtin-press-enter")));
  EXPECT_EQ(file()["voice_capture_press_enter"], true);
}

TEST_F(CommandEditing, DeleteRemembersBuiltInsAndEveryIdForSync) {
  ASSERT_TRUE(run(create_voice_command(access, received("mine"))));
  ASSERT_TRUE(run(delete_voice_command(access, "builtin-summarize")));
  ASSERT_TRUE(run(delete_voice_command(access, "mine")));
  EXPECT_EQ(refused(delete_voice_command(access, "builtin-summarize")), "Voice command not found: builtin-summarize");
  EXPECT_EQ(command_in_file("builtin-summarize"), nullptr);  // the save did not bring it back
  EXPECT_EQ(command_in_file("mine"), nullptr);
  // Only the built-in enters removed_builtin_command_ids. Both deletions are queued for sync in
  // the order they happened, and the refused second delete added nothing.
  EXPECT_THAT(file()["removed_builtin_command_ids"], ElementsAre("builtin-summarize"));
  EXPECT_THAT(file()["sync_pending_command_deletes"], ElementsAre("builtin-summarize", "mine"));
  // One event for the create and one for each of the two deletes.
  EXPECT_EQ(announced(), 3U);
}

TEST_F(CommandEditing, ListsAndRestoresTheMissingBuiltIns) {
  // With the defaults saved, no built-in is missing.
  EXPECT_TRUE(run(list_missing_builtin_commands(store)).empty());
  for (const char* id : {"builtin-open-url", "builtin-search-github", "builtin-ask-dikto"}) {
    ASSERT_TRUE(run(delete_voice_command(access, id)));
  }
  // Not restorable: never listed.
  EXPECT_THAT(run(list_missing_builtin_commands(store)), ElementsAre("builtin-ask-dikto", "builtin-open-url"));

  const std::size_t events_before = announced();
  // An empty request and a request naming a built-in that is already present both succeed and
  // restore nothing. Neither saves, so neither announces.
  auto none = run(restore_missing_builtin_commands(access, {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto present = run(restore_missing_builtin_commands(access, {"builtin-summarize"}));
  ASSERT_TRUE(present);
  EXPECT_TRUE(present->empty());
  EXPECT_EQ(announced(), events_before);
  // One unrestorable id refuses the whole batch. builtin-open-url stays missing too, since
  // refused() found the file unchanged.
  EXPECT_EQ(refused(restore_missing_builtin_commands(access, {"builtin-open-url", "builtin-search-github"})),
            "Cannot restore built-in command: builtin-search-github");

  clock.advance_millis(1);
  // The repeated builtin-open-url is restored once, so two items come back, stamped 1 ms after
  // kThen.
  auto restored =
      run(restore_missing_builtin_commands(access, {"builtin-open-url", "builtin-ask-dikto", "builtin-open-url"}));
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_EQ(restored->size(), 2U);
  EXPECT_EQ((*restored)[0].id, "builtin-open-url");
  EXPECT_EQ((*restored)[0].created_at, "2026-03-04T05:06:07.001+00:00");
  EXPECT_TRUE((*restored)[1].is_builtin);
  // Restored ids leave the removed list; only the unrestorable one remains.
  EXPECT_THAT(file()["removed_builtin_command_ids"], ElementsAre("builtin-search-github"));
  EXPECT_NE(command_in_file("builtin-ask-dikto"), nullptr);
  // The whole batch announces once.
  EXPECT_EQ(announced(), events_before + 1);
}

TEST_F(CommandEditing, ConcurrentCreationsLoseNothing) {
  const std::size_t before = ids_in_file().size();
  // Two of these run at once on the two worker threads, 50 creations each. All 100 must reach the
  // file, so no save may overwrite another task's additions.
  auto create_many = [this](std::string prefix) -> boost::asio::awaitable<Status> {
    for (int i = 0; i < 50; ++i) {
      auto created = co_await create_voice_command(access, received(prefix + std::to_string(i)));
      if (!created) co_return fail(created.error());
    }
    co_return ok();
  };
  auto first = rt.spawn_future(create_many("a-"));
  auto second = rt.spawn_future(create_many("b-"));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(ids_in_file().size(), before + 100);
  // The fixture's initial save announced nothing, so the count is exactly the number of creations.
  EXPECT_EQ(announced(), 100U);
}

}  // namespace
}  // namespace dikto::voice_commands
