// The sync commands on a real config.json, against the fake sync service.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/harness.hpp"
#include "config/store.hpp"
#include "support/temp_dir.hpp"
#include "support/sync/fake_sync_service.hpp"

namespace dikto::commands {
namespace {

using config::AppConfig;
using testing::error;
using testing::ok;

// The full command set runs against config.json in a temporary folder. service is declared before
// h, so the fake service is built first and outlives the harness.
class SyncCommandsTest : public ::testing::Test {
 protected:
  SyncCommandsTest() : h(all_commands(), std::nullopt, /*prerelease=*/false) {}

  // Reads config.json again, so checks see what was saved and not just the copy in memory. value()
  // throws if loading fails.
  AppConfig on_disk() { return config::load_config(h.t.dir.path(), false).value().config; }
  // Edits a copy under the config lock and saves it, so memory and disk change together. A failed
  // save fails the test at once.
  void change(const std::function<void(AppConfig&)>& edit) {
    auto store = h.t.state->config->lock_blocking();
    AppConfig next = store->config;
    edit(next);
    ASSERT_TRUE(config::save_config(*store, std::move(next), false));
  }
  // The token is stored with spaces around it; the later "Bearer tok" header shows it is trimmed
  // before use.
  void sign_in(std::string base) {
    change([&](AppConfig& c) {
      c.recipe_library_url = std::move(base);
      c.device_token = " tok ";
    });
  }
  // Saving fails from here on: config.json's folder is a path under a file.
  void break_saving() {
    std::ofstream(h.t.dir.path() / "plain-file") << "x";
    // Only the path in memory moves, so on_disk() still reads the last good file.
    h.t.state->config->lock_blocking()->path = h.t.dir.path() / "plain-file" / "config.json";
  }

  test::FakeSyncService service;
  testing::Harness h;
};

TEST_F(SyncCommandsTest, SwitchingSyncOnAndOff) {
  EXPECT_EQ(h.call("get_sync_status"),
            ok(R"({"enabled":false,"lastSyncAt":null,"syncing":false,"error":null,"deviceId":null,"paused":false})"));

  // Not signed in: the secret cannot be fetched, sync goes on anyway.
  EXPECT_EQ(h.call("enable_sync"), ok("null"));
  // Enabling sets both flags and creates a 36-character device id, and leaves the restore decision
  // unset.
  const AppConfig first = on_disk();
  EXPECT_TRUE(first.sync_enabled && first.sync_preference_set);
  ASSERT_TRUE(first.sync_device_id.has_value());
  EXPECT_EQ(first.sync_device_id->size(), 36u);
  EXPECT_FALSE(first.sync_restore_decision.has_value());

  change([](AppConfig& c) { c.sync_last_at = "2025-01-01T00:00:00+00:00"; });
  // Disabling keeps the device id and the last sync time, so enabling again brings both back.
  EXPECT_EQ(h.call("disable_sync"), ok("null"));
  EXPECT_FALSE(on_disk().sync_enabled);
  EXPECT_EQ(h.call("enable_sync"), ok("null"));
  EXPECT_EQ(on_disk().sync_device_id, first.sync_device_id);
  EXPECT_EQ(on_disk().sync_last_at, "2025-01-01T00:00:00+00:00");
  auto status = nlohmann::json::parse(h.call("get_sync_status").json);
  EXPECT_EQ(status["deviceId"], *first.sync_device_id);
  EXPECT_EQ(status["lastSyncAt"], "2025-01-01T00:00:00+00:00");

  change([](AppConfig& c) { c.sync_restore_buckets = {"modes"}; c.sync_config_dirty = false; });
  // Starting fresh records "fresh", clears the restore buckets, stamps a new UTC sync time, marks
  // the config dirty and sets a settings revision.
  EXPECT_EQ(h.call("enable_sync_start_fresh"), ok("null"));
  const AppConfig fresh = on_disk();
  EXPECT_EQ(fresh.sync_restore_decision, "fresh");
  EXPECT_TRUE(fresh.sync_restore_buckets.empty());
  EXPECT_NE(fresh.sync_last_at, "2025-01-01T00:00:00+00:00");
  EXPECT_TRUE(fresh.sync_last_at->ends_with("+00:00"));
  EXPECT_TRUE(fresh.sync_config_dirty);
  EXPECT_EQ(fresh.sync_settings_rev.has_value(), true);

  // A failed save answers its text and changes nothing.
  break_saving();
  const auto refused = h.call("disable_sync");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("Failed to"), std::string::npos) << refused.json;
  // After the refused save, sync_enabled is still true in memory, so the failed save left the
  // state as it was.
  EXPECT_TRUE(h.t.state->config->lock_blocking()->config.sync_enabled);
}

TEST_F(SyncCommandsTest, RestoreWithoutBucketsSwitchesSyncOnFirst) {
  sign_in(service.base_url());
  // The empty bucket list is refused only after sync is switched on and "restored" is saved, and
  // no pull is made. Leaving out the buckets key fails argument parsing.
  EXPECT_EQ(h.call("enable_sync_restore", R"({"buckets":[]})"), error("no_buckets"));
  const AppConfig c = on_disk();
  EXPECT_TRUE(c.sync_enabled);
  EXPECT_EQ(c.sync_restore_decision, "restored");
  EXPECT_EQ(service.count("GET", "/api/sync/pull"), 0u);
  EXPECT_EQ(h.call("enable_sync_restore", "{}").ok, false);
}

TEST_F(SyncCommandsTest, SummaryResetAndSyncNow) {
  // Without a token, summary and reset fail. sync_now with sync off returns null and sends no
  // request.
  EXPECT_EQ(h.call("get_sync_summary"), error("not_signed_in"));
  EXPECT_EQ(h.call("reset_sync"), error("not_signed_in"));
  EXPECT_EQ(h.call("sync_now"), ok("null"));  // sync is off: nothing happens
  EXPECT_EQ(service.http().request_count(), 0u);

  // Trailing slashes on the base URL still reach /api/sync/summary. A reply without server_time
  // answers null.
  sign_in(service.base_url() + "///");
  service.http().on("GET", "/api/sync/summary",
                    test::ScriptedReply{.status = 200, .body = R"({"has_data":true,"buckets":{}})"});
  EXPECT_EQ(h.call("get_sync_summary"), ok(R"({"has_data":true,"server_time":null,"buckets":{}})"));
  EXPECT_EQ(service.requests_to("/api/sync/summary").at(0).header("Authorization"), "Bearer tok");

  change([](AppConfig& c) {
    c.sync_last_at = "2025-01-01T00:00:00+00:00";
    c.sync_last_merged_keys_at = "k";
    c.sync_config_dirty = false;
  });
  service.fail_next("/api/sync/reset", 1, 401, "expired");
  // A failed reset answers the status and the server text, and leaves the local sync markers
  // alone. A 204 clears all three markers and marks the config dirty.
  EXPECT_EQ(h.call("reset_sync"), error("reset_401 Unauthorized: expired"));
  EXPECT_EQ(on_disk().sync_last_at, "2025-01-01T00:00:00+00:00");
  service.fail_next("/api/sync/reset", 1, 204, "");
  EXPECT_EQ(h.call("reset_sync"), ok("null"));
  const AppConfig reset = on_disk();
  EXPECT_FALSE(reset.sync_last_at || reset.sync_last_merged_keys_at || reset.sync_last_merged_settings_at);
  EXPECT_TRUE(reset.sync_config_dirty);
  EXPECT_EQ(service.requests_to("/api/sync/reset").back().target, "/api/sync/reset");

  change([](AppConfig& c) { c.sync_enabled = true; });
  // One failed pull shows up both in sync_now's answer and in the status error. The next
  // successful sync clears the error.
  service.fail_next("/api/sync/pull", 1, 503, "");
  EXPECT_EQ(h.call("sync_now"), error("pull_503 Service Unavailable: "));
  EXPECT_EQ(nlohmann::json::parse(h.call("get_sync_status").json)["error"], "pull_503 Service Unavailable: ");
  EXPECT_EQ(h.call("sync_now"), ok("null"));
  EXPECT_EQ(nlohmann::json::parse(h.call("get_sync_status").json)["error"], nullptr);
}

}  // namespace
}  // namespace dikto::commands
