/*
 * Drives the mode commands (create, update, delete, prompt reset, and listing and restoring
 * built-ins) through a SettingsAccess over a mutex-guarded settings store, on a two-thread
 * runtime. Successful commands save config.json and announce settings_updated. The tests read the
 * file back, inspect the in-memory copy and count announcements. Refused commands must leave both
 * file and announcements unchanged, and the fixed clock, advanced by hand, makes every written
 * timestamp exact.
 */
#include "modes/mode_editing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "config/builtin_modes.hpp"
#include "config/effective.hpp"
#include "core/async/runtime.hpp"
#include "core/encoding.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "support/audio_tools.hpp"

namespace dikto::modes {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using Json = nlohmann::json;

// The fixed clock's starting instant as written, with no fractional seconds; later writes add
// milliseconds, as in 07.250.
constexpr const char* kNow = "2026-03-04T05:06:07+00:00";

// A mode as a client might send it, with old timestamps so the tests show which fields a command
// replaces.
config::DictationMode received(std::string id, std::string name) {
  config::DictationMode m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.created_at = "2020-01-01T00:00:00Z";
  m.updated_at = "2020-01-01T00:00:00Z";
  return m;
}

// A configuration folder with the default settings saved in it; every
// command's effect is read back from config.json.
class ModeEditing : public ::testing::Test {
 protected:
  ModeEditing() {
    auto held = store.lock_blocking();
    // Saved first, so every test starts with a config.json of the six default modes to read back.
    EXPECT_TRUE(config::save_config(*held, config::default_app_config(kNow, kNow), false));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the test thread until the coroutine finishes on the runtime's workers.
    return rt.spawn_future(std::move(task)).get();
  }
  Json file() {
    // Locks the store only to get the path, then parses whatever was last saved.
    std::ifstream f(store.lock_blocking()->path);
    return Json::parse(f);
  }
  config::AppConfig settings() { return config::clone_app_config(store.lock_blocking()->config); }
  std::vector<std::string> ids_in_file() {
    std::vector<std::string> ids;
    const Json settings = file();
    for (const auto& m : settings["modes"]) ids.push_back(m["id"]);
    return ids;
  }
  Json mode_in_file(std::string_view id) {
    const Json settings = file();
    for (const auto& m : settings["modes"]) {
      if (m["id"] == id) return m;
    }
    // JSON null when no mode has the id, so comparisons against it fail.
    return nullptr;
  }
  // Counts only settings_updated events, the announcement each successful command makes.
  std::size_t announced() { return events.events_named("settings_updated").size(); }
  // Runs a command that must be refused: its error, with file, memory and
  // events as they were.
  template <class T>
  std::string refused(boost::asio::awaitable<T> task) {
    // An awaitable does not start until run() spawns it, so these snapshots are taken before the
    // command acts.
    const Json before = file();
    const std::size_t events_before = announced();
    auto outcome = run(std::move(task));
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(file(), before);
    EXPECT_EQ(announced(), events_before);
    return outcome ? std::string() : outcome.error();
  }
  Status delete_one(std::string id) {
    // The callback counts each deletion that asks for the mode to be forgotten; refused and failed
    // deletions leave the count alone.
    return run(delete_mode(access, std::move(id), [this] { ++forgotten; }));
  }

  test_audio::TempDir dir;
  async::AsyncMutex<config::ConfigStore> store{
      config::ConfigStore{config::default_app_config(kNow, kNow), dir.path() / "conf" / "config.json"}};
  platform::SimEventSink events;
  time::FixedClock clock{time::Instant{1772600767, 0}};
  config::SettingsAccess access{store, events, {}, false, &clock};
  int forgotten = 0;
  // Two worker threads let the concurrent creations below interleave.
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2}};
};

TEST_F(ModeEditing, CreateAppendsAUserModeInheritingTheModels) {
  config::DictationMode mode = received("chosen-id", "Standup");
  mode.accent_color = "  \t";
  mode.ai_instructions = "Short bullets.";
  mode.improve_enabled = true;
  mode.context.enabled = true;
  mode.voice_model = {"local", "whisper_base"};
  mode.language_model = {"groq", "llama"};
  mode.languages = {"de"};
  mode.is_builtin = true;
  mode.is_deletable = false;
  mode.auto_activate_rules = {{"slack.exe", config::PatternType::ProcessName, config::AutoActivateOs::any}};

  // The client's id, built-in flags, models, languages and blank colour are replaced, while the
  // name, instructions, context and auto-activate rules are kept.
  auto first = run(create_mode(access, mode));
  ASSERT_TRUE(first.has_value()) << first.error();
  clock.advance_millis(250);
  // Same client id and an empty name, 250 ms later: accepted with a different generated id.
  auto second = run(create_mode(access, received("chosen-id", "")));  // the name is not checked
  ASSERT_TRUE(second.has_value()) << second.error();

  EXPECT_TRUE(encoding::is_uuid(first->id)) << first->id;
  EXPECT_NE(first->id, second->id);
  // A blank colour becomes the default colour derived from the new id.
  EXPECT_EQ(first->accent_color, config::default_accent_color(first->id));
  EXPECT_THAT(first->accent_color, ::testing::MatchesRegex("oklch\\(68% 0\\.1 [0-9]+\\)"));
  EXPECT_EQ(first->created_at, "2026-03-04T05:06:07+00:00");
  EXPECT_EQ(first->updated_at, first->created_at);
  // 250 ms on from kNow, so the time gains a .250 fraction.
  EXPECT_EQ(second->created_at, "2026-03-04T05:06:07.250+00:00");
  EXPECT_FALSE(first->is_builtin);
  EXPECT_TRUE(first->is_deletable);
  EXPECT_TRUE(config::is_inherit_model_ref(first->voice_model));
  EXPECT_TRUE(config::is_inherit_model_ref(first->language_model));
  EXPECT_TRUE(first->languages.empty());
  EXPECT_EQ(first->ai_instructions, "Short bullets.");
  EXPECT_EQ(first->auto_activate_rules, mode.auto_activate_rules);

  // Appended, as replied; a blank accent colour is kept when not blank.
  const auto ids = ids_in_file();
  // Six default modes plus the two new ones, appended in creation order.
  ASSERT_EQ(ids.size(), 8U);
  EXPECT_EQ(ids[6], first->id);
  EXPECT_EQ(ids[7], second->id);
  const Json stored = mode_in_file(first->id);
  // Inherited models and an empty language list are left out of the saved mode.
  EXPECT_FALSE(stored.contains("voice_model"));
  EXPECT_FALSE(stored.contains("language_model"));
  EXPECT_FALSE(stored.contains("languages"));
  EXPECT_EQ(stored["name"], "Standup");
  EXPECT_EQ(file()["sync_config_dirty"], true);
  // The settings revision takes the last write's time, and the sync flag is set.
  EXPECT_EQ(file()["sync_settings_rev"], "2026-03-04T05:06:07.250+00:00");
  // One announcement per successful creation.
  EXPECT_EQ(announced(), 2U);

  config::DictationMode coloured = received("x", "Red");
  coloured.accent_color = "oklch(1 2 3)";
  auto third = run(create_mode(access, coloured));
  ASSERT_TRUE(third.has_value());
  // A colour that is not blank is kept as sent.
  EXPECT_EQ(third->accent_color, "oklch(1 2 3)");
}

TEST_F(ModeEditing, UpdateReplacesTheModeInPlace) {
  // An unknown id is refused, and nothing is written.
  EXPECT_EQ(refused(update_mode(access, received("no-such-mode", "X"))), "Mode not found");

  config::DictationMode email = received("email", "Mail");
  email.voice_model = {"local", "whisper_base"};
  email.language_model = {"groq", "llama"};
  email.languages = {"de"};
  email.is_builtin = false;
  email.is_deletable = false;
  email.ai_instructions = "Formal.";
  clock.advance_millis(5);
  // 5 ms after kNow, giving updated_at a .005 fraction.
  ASSERT_TRUE(run(update_mode(access, email)));
  const Json stored = mode_in_file("email");
  // Replaced at its old index rather than appended.
  EXPECT_EQ(ids_in_file()[1], "email");  // same position
  EXPECT_EQ(stored["name"], "Mail");
  EXPECT_EQ(stored["ai_instructions"], "Formal.");
  // Models and languages are dropped even though they were sent.
  EXPECT_FALSE(stored.contains("voice_model"));
  EXPECT_FALSE(stored.contains("language_model"));
  EXPECT_FALSE(stored.contains("languages"));
  EXPECT_EQ(stored["is_builtin"], false);  // as sent
  EXPECT_EQ(stored["is_deletable"], false);
  // created_at is taken from the sent mode, not from the stored one.
  EXPECT_EQ(stored["created_at"], "2020-01-01T00:00:00Z");
  EXPECT_EQ(stored["updated_at"], "2026-03-04T05:06:07.005+00:00");
  // Only this update announced; the refused one did not.
  EXPECT_EQ(announced(), 1U);
}

TEST_F(ModeEditing, UpdateKeepsTheBaseProfileAndMakesItsModelsGlobal) {
  const config::AppConfig before = settings();
  config::DictationMode base = received("default", "Work");
  base.ai_instructions = "Be terse.";
  base.improve_enabled = true;
  base.context = {.enabled = true, .read_app = true, .app_content_depth = config::AppContentDepth::focused};
  base.is_builtin = false;
  base.is_deletable = true;
  // Inheriting speech model and language model, no languages.
  ASSERT_TRUE(run(update_mode(access, base)));
  config::AppConfig after = settings();
  const config::DictationMode* stored = config::find_default_mode(after);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->name, "Base");
  EXPECT_EQ(stored->ai_instructions, "");
  EXPECT_EQ(stored->context, config::ModeContextConfig{});
  EXPECT_FALSE(stored->improve_enabled);
  EXPECT_TRUE(stored->is_builtin);
  EXPECT_FALSE(stored->is_deletable);
  EXPECT_EQ(after.voice_model, before.voice_model);
  // With inheriting models sent, the global voice model stays and the saved Base mode carries a
  // copy of it.
  EXPECT_EQ(stored->voice_model, before.voice_model);  // the save copies the global one back
  EXPECT_TRUE(config::is_inherit_model_ref(after.language_model));
  EXPECT_EQ(after.languages, before.languages);
  EXPECT_EQ(mode_in_file("default")["name"], "Base");

  base.voice_model = {"local", "whisper_base"};
  base.language_model = {"openai", "gpt-4o-mini"};
  base.languages = {"de", "fr"};
  // Concrete models and languages sent for Base become the global ones and are also kept in the
  // Base mode itself.
  ASSERT_TRUE(run(update_mode(access, base)));
  after = settings();
  EXPECT_EQ(after.voice_model, (config::ModeModelRef{"local", "whisper_base"}));
  EXPECT_EQ(after.language_model, (config::ModeModelRef{"openai", "gpt-4o-mini"}));
  EXPECT_EQ(after.languages, (std::vector<std::string>{"de", "fr"}));
  EXPECT_EQ(mode_in_file("default")["language_model"]["model_id"], "gpt-4o-mini");
  EXPECT_EQ(file()["language_model"]["model_id"], "gpt-4o-mini");
}

TEST_F(ModeEditing, DeleteRemovesAndRemembersForSync) {
  // Refused before the settings are looked at, even when they hold no Base profile.
  {
    auto held = store.lock_blocking();
    // Removing the first mode, the Base profile, shows that refusing "default" does not depend on
    // that mode being present.
    held->config.modes.erase(held->config.modes.begin());
  }
  EXPECT_EQ(refused(delete_mode(access, "default", [] {})), "The Base profile cannot be deleted.");
  EXPECT_EQ(refused(delete_mode(access, "nope", [] {})), "Mode not found");

  {
    auto held = store.lock_blocking();
    // Pointing both ids at notes shows that they fall back to default when it is deleted.
    held->config.active_mode_id = "notes";
    held->config.default_mode_id = "notes";
  }
  ASSERT_TRUE(delete_one("notes"));
  // The callback ran once, for the successful deletion.
  EXPECT_EQ(forgotten, 1);
  EXPECT_EQ(file()["active_mode_id"], "default");
  EXPECT_EQ(file()["default_mode_id"], "default");
  EXPECT_EQ(refused(delete_mode(access, "notes", [] {})), "Mode not found");

  auto user = run(create_mode(access, received("", "Mine")));
  ASSERT_TRUE(user.has_value());
  ASSERT_TRUE(delete_one(user->id));
  // Only the built-in notes is remembered as removed, while both ids, in deletion order, wait for
  // sync.
  EXPECT_EQ(file()["removed_builtin_ids"], Json::array({"notes"}));
  EXPECT_EQ(file()["sync_pending_mode_deletes"], Json::array({"notes", user->id}));
  EXPECT_EQ(ids_in_file(), (std::vector<std::string>{"default", "email", "message", "coding", "document"}));

  config::DictationMode locked = received("email", "Email");
  locked.is_deletable = false;
  ASSERT_TRUE(run(update_mode(access, locked)));
  // A mode marked not deletable is refused, and the callback count stays at 2.
  EXPECT_EQ(refused(delete_mode(access, "email", [] {})), "This mode cannot be deleted.");
  EXPECT_EQ(forgotten, 2);
  EXPECT_EQ(announced(), 4U);  // two deletions, a creation, an update
}

TEST_F(ModeEditing, ResetPutsTheCanonicalInstructionsBack) {
  {
    // A mode outside the table is refused without taking the settings lock.
    auto held = store.lock_blocking();
    // Spawned while the test holds the lock, so a reset that needed the lock could not finish.
    auto outcome = rt.spawn_future(reset_mode_prompt(access, "custom"));
    // Waits with a timeout, so a reset that does wait for the lock fails the test instead of
    // hanging it.
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(outcome.get().error(), "Only built-in dictation modes can be reset.");
  }
  const std::string canonical = *config::canonical_builtin_prompt("email");
  config::DictationMode email = received("email", "My mail");
  email.accent_color = "red";
  email.context.read_clipboard = true;
  email.improve_enabled = true;
  email.is_builtin = true;
  email.is_deletable = true;
  // The canonical text padded with white space.
  email.ai_instructions = " \n" + canonical + "\n  ";
  ASSERT_TRUE(run(update_mode(access, email)));
  const Json edited = mode_in_file("email");

  // Only surrounding white space differs: nothing to do.
  auto same = run(reset_mode_prompt(access, "email"));
  ASSERT_TRUE(same.has_value());
  // The padding is kept and the file is not rewritten.
  EXPECT_EQ(same->ai_instructions, email.ai_instructions);
  EXPECT_EQ(mode_in_file("email"), edited);
  // The Base profile's instructions are always empty: replied unchanged.
  auto base = run(reset_mode_prompt(access, "default"));
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->name, "Base");
  // Only the update above announced; neither reset did.
  EXPECT_EQ(announced(), 1U);

  email.ai_instructions = "Something else";
  ASSERT_TRUE(run(update_mode(access, email)));
  clock.advance_millis(1000);
  // One second later, so updated_at gains a whole second.
  auto reset = run(reset_mode_prompt(access, "email"));
  ASSERT_TRUE(reset.has_value());
  Json expected = mode_in_file("email");
  expected["ai_instructions"] = canonical;
  expected["updated_at"] = "2026-03-04T05:06:08+00:00";
  EXPECT_EQ(mode_in_file("email"), expected);  // name, colour, context and switches kept
  EXPECT_EQ(reset->ai_instructions, canonical);
  // The update and the reset each announced.
  EXPECT_EQ(announced(), 3U);

  email.is_builtin = false;
  ASSERT_TRUE(run(update_mode(access, email)));
  // The stored mode's is_builtin flag is checked as well as its id.
  EXPECT_EQ(refused(reset_mode_prompt(access, "email")), "Only built-in dictation modes can be reset.");
  ASSERT_TRUE(delete_one("email"));
  // Once the mode is deleted, the message changes to not found.
  EXPECT_EQ(refused(reset_mode_prompt(access, "email")), "Mode not found");
}

TEST_F(ModeEditing, ListsAndRestoresMissingBuiltInModes) {
  // All defaults are present, so nothing is missing.
  EXPECT_TRUE(run(list_missing_builtin_modes(store)).empty());
  ASSERT_TRUE(delete_one("notes"));
  ASSERT_TRUE(delete_one("email"));
  // Listed as email then notes, although they were deleted in the other order.
  EXPECT_THAT(run(list_missing_builtin_modes(store)), ElementsAre("email", "notes"));

  // One unrestorable id refuses the whole request, and nothing is restored.
  EXPECT_EQ(refused(restore_missing_builtin_modes(access, {"email", "other"})), "Cannot restore built-in mode: other");
  EXPECT_EQ(refused(restore_missing_builtin_modes(access, {"default"})), "Cannot restore built-in mode: default");
  const std::size_t before = announced();
  auto none = run(restore_missing_builtin_modes(access, {"coding", "message"}));  // both present
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto nothing = run(restore_missing_builtin_modes(access, {}));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
  // Requests that restore nothing also announce nothing.
  EXPECT_EQ(announced(), before);

  clock.advance_millis(1500);
  // Duplicates and present ids are skipped; the rest come back in request order.
  auto restored = run(restore_missing_builtin_modes(access, {"notes", "email", "email", "coding"}));
  ASSERT_TRUE(restored.has_value()) << restored.error();
  ASSERT_EQ(restored->size(), 2U);
  EXPECT_EQ((*restored)[0].id, "notes");
  EXPECT_EQ((*restored)[1].id, "email");
  const auto table = config::build_default_modes("2026-03-04T05:06:08.500+00:00");
  // A restored mode equals the built-in table entry made at the clock's current time, 1.5 s after
  // kNow.
  EXPECT_EQ((*restored)[0], table[3]);
  // Restored modes go at the end of the list.
  EXPECT_EQ(ids_in_file(), (std::vector<std::string>{"default", "message", "coding", "document", "notes", "email"}));
  EXPECT_EQ(file()["removed_builtin_ids"], Json::array());
  // Restoring clears removed_builtin_ids but leaves the pending sync deletes.
  EXPECT_EQ(file()["sync_pending_mode_deletes"], Json::array({"notes", "email"}));
  EXPECT_EQ(announced(), before + 1);

  // Any mode with a restorable id counts as present.
  config::DictationMode lookalike = received("message", "Not built in");
  // The lookalike is not built in, yet its id alone makes message count as present.
  ASSERT_TRUE(run(update_mode(access, lookalike)));
  EXPECT_TRUE(run(list_missing_builtin_modes(store)).empty());
}

TEST_F(ModeEditing, ConcurrentCreationsLoseNothing) {
  // Each coroutine makes 50 modes one after another, with its own name prefix.
  auto create_many = [this](std::string prefix) -> boost::asio::awaitable<int> {
    int created = 0;
    for (int i = 0; i < 50; ++i) {
      if (co_await create_mode(access, received("", prefix + std::to_string(i)))) ++created;
    }
    co_return created;
  };
  auto a = rt.spawn_future(create_many("a"));
  auto b = rt.spawn_future(create_many("b"));
  // Both coroutines run at once on the two workers, and every creation must succeed.
  EXPECT_EQ(a.get() + b.get(), 100);
  std::set<std::string> names;
  std::set<std::string> ids;
  const Json settings = file();
  for (const auto& m : settings["modes"]) {
    names.insert(m["name"].get<std::string>());
    ids.insert(m["id"].get<std::string>());
  }
  // Six defaults plus 100: no save lost another's mode, and every id is distinct.
  EXPECT_EQ(names.size(), 106U);
  EXPECT_EQ(ids.size(), 106U);
  // One announcement per creation.
  EXPECT_EQ(announced(), 100U);
}

TEST_F(ModeEditing, AFailedSaveAnswersItsErrorAndAnnouncesNothing) {
  std::ofstream(dir.path() / "file") << "x";
  // A path under a regular file makes the temporary file unwritable.
  store.lock_blocking()->path = dir.path() / "file" / "config.json";
  const config::AppConfig before = settings();
  auto created = run(create_mode(access, received("", "Lost")));
  ASSERT_FALSE(created.has_value());
  EXPECT_THAT(created.error(), StartsWith("Failed to write temp config: "));
  EXPECT_FALSE(delete_one("notes").has_value());
  EXPECT_EQ(forgotten, 0);
  // The in-memory settings are unchanged as well as the file, so nothing was applied when the save
  // failed.
  EXPECT_EQ(settings(), before);
  // No events of any kind, not only none named settings_updated.
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace dikto::modes
