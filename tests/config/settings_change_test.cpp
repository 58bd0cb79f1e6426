/*
 * Tests commit_settings_change using a fixture that owns a config store in a temporary folder, a
 * simulated event sink, a fixed clock and a two-thread runtime. Each test passes an edit callback
 * that changes a copy of the config and returns Changed, Unchanged or a failure. The tests then
 * read the in-memory store under its lock, the JSON file at the store's path, the events the sink
 * recorded, and the order vector. The tray callback and any after-save hook both append to that
 * vector.
 */
#include "config/settings_change.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "support/audio_tools.hpp"

namespace dikto::config {
namespace {

class SettingsChange : public ::testing::Test {
 protected:
  // Spawns the commit on rt and blocks on its future. A refusal or save error comes back as the
  // outer error; an Unchanged edit comes back as a value whose inner optional is empty.
  Result<std::optional<AppConfig>> commit(SettingsEdit edit, std::function<void()> after_save = {}) {
    return rt.spawn_future(commit_settings_change(access, std::move(edit), std::move(after_save))).get();
  }
  // Reads the path under the lock because one test repoints it. The fixture never writes the file,
  // so it exists only after a successful save.
  bool file_exists() { return std::filesystem::exists(store.lock_blocking()->path); }
  // nlohmann::json::parse throws on an empty or malformed stream, so call this only after a save
  // has succeeded.
  nlohmann::json file() {
    std::ifstream f(store.lock_blocking()->path);
    return nlohmann::json::parse(f);
  }

  test_audio::TempDir dir;
  // Nothing here creates the conf subfolder, so a successful save has to produce it.
  async::AsyncMutex<ConfigStore> store{ConfigStore{default_app_config(), dir.path() / "conf" / "config.json"}};
  platform::SimEventSink events;
  std::vector<std::string> order;  // what happened after the lock was released
  // A frozen instant makes the revision stamp exact: the change test expects it with milliseconds
  // and a +00:00 offset.
  time::FixedClock clock{time::Instant{1772600767, 120'000'000}};
  // The bool passed to the tray callback is ignored. Recording "tray" lets a test check that it
  // runs after the after-save hook.
  SettingsAccess access{store, events, [this](bool) { order.push_back("tray"); }, false, &clock};
  // The test thread waits in get() while these workers drive the commit.
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2}};
};

TEST_F(SettingsChange, RefusedOrUnchangedEditsSaveAndAnnounceNothing) {
  // Deep copy taken under the lock, compared after both commits.
  const AppConfig before = clone_app_config(store.lock_blocking()->config);
  auto refused = commit([](AppConfig& copy) -> Result<Edit> {
    copy.language_model = {"groq", "x"};
    return fail("Mode not found");
  });
  EXPECT_EQ(refused, Result<std::optional<AppConfig>>(std::unexpected("Mode not found")));
  auto unchanged = commit([](AppConfig& copy) -> Result<Edit> {
    copy.language_model = {"groq", "x"};  // a copy the edit chose not to keep
    return Edit::Unchanged;
  });
  // The outer Result holds a value, but the empty inner optional marks the edit as not kept.
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_FALSE(unchanged->has_value());
  // Both edits changed only their copy, so memory still matches the snapshot, no file appeared and
  // no event was sent.
  EXPECT_EQ(store.lock_blocking()->config, before);
  EXPECT_FALSE(file_exists());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(SettingsChange, ChangesAreMarkedSavedThenAnnouncedAsStored) {
  auto stored = commit(
      [](AppConfig& copy) -> Result<Edit> {
        copy.languages = {"fr"};
        copy.active_mode_id = "no-such-mode";  // the save points it back at "default"
        return Edit::Changed;
      },
      [this] { order.push_back("after save"); });
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_TRUE(stored->has_value());
  // The result is the normalized config, not the raw edit.
  EXPECT_EQ((*stored)->active_mode_id, "default");
  // A saved change flags the config for sync and stamps the revision from the fixed clock.
  EXPECT_TRUE((*stored)->sync_config_dirty);
  EXPECT_EQ((*stored)->sync_settings_rev, "2026-03-04T05:06:07.120+00:00");
  EXPECT_EQ(store.lock_blocking()->config, **stored);
  EXPECT_EQ(file()["languages"], nlohmann::json::array({"fr"}));
  EXPECT_EQ(file()["sync_settings_rev"], "2026-03-04T05:06:07.120+00:00");

  // Exactly one settings_updated event, whose payload carries the normalized config as JSON.
  const auto announced = events.events_named("settings_updated");
  ASSERT_EQ(announced.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(announced.front().payload)["active_mode_id"], "default");
  EXPECT_EQ(order, (std::vector<std::string>{"after save", "tray"}));
}

TEST_F(SettingsChange, AFailedSaveLeavesMemoryAndFileAsTheyWere) {
  // The settings folder lies under a regular file: the temporary file cannot be written.
  std::ofstream(dir.path() / "file") << "x";
  // Repointed under the lock; the config in memory is still the defaults.
  store.lock_blocking()->path = dir.path() / "file" / "config.json";
  const AppConfig before = clone_app_config(store.lock_blocking()->config);
  bool after_save = false;
  auto failed = commit(
      [](AppConfig& copy) -> Result<Edit> {
        copy.languages = {"fr"};
        return Edit::Changed;
      },
      [&] { after_save = true; });
  ASSERT_FALSE(failed.has_value());
  // The OS detail after the prefix varies by platform, so only the prefix is checked.
  EXPECT_TRUE(failed.error().starts_with("Failed to write temp config: ")) << failed.error();
  // A failed write keeps memory unchanged, skips after_save and announces nothing.
  EXPECT_EQ(store.lock_blocking()->config, before);
  EXPECT_FALSE(after_save);
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace dikto::config
