// Sync runs against the stateful fake service: the cycle's steps and their
// failures, chunked pushes, two devices converging, and restore.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "core/http/http.hpp"
#include "history/entry_codec.hpp"
#include "sync/blobs.hpp"
#include "sync/crypto.hpp"
#include "sync/run_state.hpp"
#include "sync/sync_app.hpp"
#include "sync/sync_support.hpp"

namespace dikto::sync {
namespace {

using config::AppConfig;
using test::FakeSyncService;
using testing::pending_note;
using testing::SyncDevice;

constexpr const char* kPull = "/api/sync/pull";
constexpr const char* kPush = "/api/sync/push";

// Events go out on tasks of their own: waits (bounded) for this one.
bool has_event(const FakeSyncService& service, std::string_view name, std::string_view data) {
  for (int tries = 0; tries < 500; ++tries) {
    for (const std::string& body : testing::events(service)) {
      auto j = nlohmann::json::parse(body);
      if (j["event_name"] == name && j["event_data"].dump() == data) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

state::SyncRunState run_state(SyncDevice& d) {
  std::lock_guard lock(d.t.state->sync->run_state_mu);
  return d.t.state->sync->run_state;
}

class SyncCycleTest : public ::testing::Test {
 protected:
  FakeSyncService service;
  SyncDevice a{service};
};

TEST_F(SyncCycleTest, RunsThatEndBeforeThePull) {
  const struct {
    const char* name;
    std::function<void(AppConfig&)> edit;
    bool manual;
    std::string error;  // empty: success
    std::size_t requests;
  } cases[] = {
      {"off", [](AppConfig& c) { c.sync_enabled = false; }, true, "", 0},
      {"paused, scheduled", [](AppConfig& c) { c.sync_paused = true; c.sync_encryption_secret.reset(); }, false, "", 1},
      {"signed out", [](AppConfig& c) { c.device_token = " "; }, true, "not_signed_in", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSyncService fresh;
    SyncDevice d(fresh);
    d.change(c.edit);
    fresh.set_secret("s");
    Status done = d.run(c.manual);
    EXPECT_EQ(done ? "" : done.error(), c.error);
    // Only the secret fetch, if anything. A failed run also reports
    // "sync_failed" without waiting for it, so that event may or may not have
    // reached the fake yet: count the sync requests themselves.
    EXPECT_EQ(fresh.count("GET", "/api/me/sync-secret"), c.requests);
    if (c.error.empty()) {
      EXPECT_EQ(fresh.http().request_count(), c.requests);
    }
    EXPECT_EQ(fresh.count("GET", kPull), 0u);
    EXPECT_EQ(fresh.count("POST", kPush), 0u);
  }
}

TEST_F(SyncCycleTest, PausedManualRunAndEmptyFirstPull) {
  a.change([](AppConfig& c) { c.sync_paused = true; });
  const std::size_t before = a.announcements();
  ASSERT_TRUE(a.run(true));
  auto pulls = service.requests_to(kPull);
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].target, "/api/sync/pull?since=1970-01-01T00%3A00%3A00.000Z&after_id=");
  EXPECT_EQ(pulls[0].header("Authorization"), "Bearer device-token");
  EXPECT_EQ(a.settings().sync_last_at, service.now_text());
  EXPECT_EQ(a.announcements(), before);
  EXPECT_EQ(service.count("POST", kPush), 0u);
  EXPECT_EQ(service.count("POST", "/api/stats/push"), 0u);  // no days yet
  EXPECT_TRUE(testing::events(service).empty());
  EXPECT_FALSE(run_state(a).syncing);
}

TEST_F(SyncCycleTest, PagesAfterTheLastItemReceived) {
  SyncDevice b(service);
  for (int i = 0; i < 5; ++i) b.insert(pending_note("n" + std::to_string(i), 1'740'000'000 + i));
  ASSERT_TRUE(b.run());
  service.set_page_size(2);
  ASSERT_TRUE(a.run());
  auto pulls = service.requests_to(kPull);
  ASSERT_EQ(pulls.size(), 4u);  // b's one, then 2 + 2 + 1
  EXPECT_EQ(pulls[2].query("after_id"), "n1");
  EXPECT_EQ(pulls[2].query("since"), "2025-02-19T21:20:01+00:00");
  EXPECT_EQ(pulls[3].query("after_id"), "n3");
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM entries WHERE sync_status = 'synced'"), 5);
  EXPECT_TRUE(has_event(service, "sync_pulled", R"({"items":5})"));
}

TEST_F(SyncCycleTest, PushesInChunksOf500AndMarksEach) {
  a.insert_notes(1001);
  ASSERT_TRUE(a.run());
  auto pushes = service.requests_to(kPush);
  ASSERT_EQ(pushes.size(), 3u);
  const std::size_t sizes[] = {500, 500, 1};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(nlohmann::json::parse(pushes[i].body)["items"].size(), sizes[i]);
  EXPECT_EQ(a.pending(), 0);
  EXPECT_TRUE(has_event(service, "sync_pushed", R"({"items":1001})"));
  EXPECT_EQ(service.items().size(), 1001u);
}

TEST_F(SyncCycleTest, RefusedPushes) {
  a.change([](AppConfig& c) { c.sync_pending_command_deletes = {"c1"}; });
  a.insert(pending_note("n1", 1'740'000'000));
  const std::string invalid_item = R"({"error":"invalid_item"})";

  // Commands and others: once more without the commands; all marked.
  service.fail_next(kPush, 1, 400, invalid_item);
  {
    testing::TraceCapture log;
    ASSERT_TRUE(a.run());
    auto pushes = service.requests_to(kPush);
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(pushes[1].body)["items"].size(), 1u);
    EXPECT_TRUE(std::ranges::count(log.lines(),
                                   std::string("dikto_voice::sync::client sync push: server rejected 'commands' "
                                               "bucket (pre-deploy Worker); retrying 1 item(s) with commands "
                                               "embedded in _settings")));
  }
  EXPECT_EQ(a.pending(), 0);
  EXPECT_TRUE(a.settings().sync_pending_command_deletes.empty());

  // Commands only: nothing more is sent, and the chunk counts as pushed.
  a.change([](AppConfig& c) { c.sync_pending_command_deletes = {"c2"}; });
  service.fail_next(kPush, 1, 400, invalid_item);
  ASSERT_TRUE(a.run());
  EXPECT_EQ(service.count("POST", kPush), 3u);
  EXPECT_TRUE(a.settings().sync_pending_command_deletes.empty());

  // No commands: the refusal ends the run, in the status and as an event.
  const struct {
    int status;
    std::string body;
    std::string error;
  } refusals[] = {
      {400, invalid_item, "push_400 Bad Request: " + invalid_item},
      {599, "x", "push_599 <unknown status code>: x"},
  };
  for (const auto& r : refusals) {
    a.insert(pending_note("r" + std::to_string(r.status), 1'740'000'000));
    service.fail_next(kPush, 1, r.status, r.body);
    Status done = a.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), r.error);
    EXPECT_EQ(run_state(a).last_error, r.error);
    EXPECT_TRUE(has_event(service, "sync_failed", nlohmann::json{{"error", r.error}}.dump()));
  }
}

TEST_F(SyncCycleTest, AFailedChunkLeavesTheRestForTheNextCycle) {
  a.change([](AppConfig& c) { c.sync_config_dirty = true; });
  a.insert_notes(1001);
  service.fail_next(kPush, 1, 500, "down", /*skip=*/1);
  Status failed = a.run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "push_500 Internal Server Error: down");
  EXPECT_EQ(run_state(a).last_error, failed.error());
  EXPECT_EQ(a.pending(), 501);
  EXPECT_TRUE(has_event(service, "sync_failed", R"({"error":"push_500 Internal Server Error: down"})"));
  const std::string pulled_at = *a.settings().sync_last_at;

  // The next run pushes the rest once, the settings group included; a note
  // edited while its chunk is in flight goes in the run after.
  service.hold_next(kPush);
  auto next = a.start();
  ASSERT_TRUE(service.wait_held());
  history::Entry edited = pending_note("n600", 1'750'000'000, "edited in flight");
  {
    auto conn = a.db();
    ASSERT_TRUE(history::update_entry(conn, edited, true).has_value());
  }
  service.release();
  ASSERT_TRUE(next.get());
  auto pushes = service.requests_to(kPush);
  ASSERT_EQ(pushes.size(), 4u);
  std::size_t pushed = 0;
  for (std::size_t i = 2; i < 4; ++i) pushed += nlohmann::json::parse(pushes[i].body)["items"].size();
  const AppConfig settings = a.settings();
  EXPECT_EQ(pushed, 501 + settings.modes.size() - 1 + settings.commands.size() + 1);  // no keys stored
  EXPECT_TRUE(service.item("settings", "_settings").has_value());
  EXPECT_FALSE(settings.sync_config_dirty);
  EXPECT_NE(settings.sync_last_at, pulled_at);
  EXPECT_EQ(a.pending(), 1);

  ASSERT_TRUE(a.run());
  EXPECT_EQ(a.pending(), 0);
  EXPECT_EQ(nlohmann::json::parse(service.item("entries", "n600")->payload)["content"], "edited in flight");
}

TEST_F(SyncCycleTest, APushHeldWhileAnotherDevicePushesLosesNothing) {
  SyncDevice b(service);
  b.change([](AppConfig& c) { c.sync_config_dirty = false; });
  // A mode with its own voice model: a pulled mode would lose it.
  a.change([](AppConfig& c) {
    c.sync_config_dirty = true;
    c.modes.back().voice_model = {"openai", "whisper-1"};
  });
  a.insert(pending_note("from-a", 1'740'000'000));
  b.insert(pending_note("from-b", 1'740'000'001));
  service.hold_next(kPush);
  auto held = a.start();
  ASSERT_TRUE(service.wait_held());
  ASSERT_TRUE(b.run());
  service.release();
  ASSERT_TRUE(held.get());
  EXPECT_FALSE(a.entry("from-b").has_value());

  const AppConfig before = a.settings();
  const std::size_t announced = a.announcements();
  ASSERT_TRUE(a.run());
  EXPECT_TRUE(a.entry("from-b").has_value());
  // Its own items came back too, and changed nothing.
  const AppConfig after = a.settings();
  EXPECT_EQ(after.modes, before.modes);
  EXPECT_EQ(after.commands, before.commands);
  EXPECT_EQ(after.voice_model, before.voice_model);
  EXPECT_EQ(after.active_mode_id, before.active_mode_id);
  EXPECT_EQ(a.announcements(), announced + 1);  // the pull of b's note
  EXPECT_EQ(a.pending(), 0);
  EXPECT_EQ(b.pending(), 0);
}

TEST_F(SyncCycleTest, AnEnvelopeUnderAnotherKeyChangesNothing) {
  ASSERT_TRUE(a.run());
  const AppConfig before = a.settings();
  auto sealed = crypto::seal_provider_keys("another-secret", "2030-01-01T00:00:00+00:00", R"({"openai":"sk-x"})");
  ASSERT_TRUE(sealed.has_value());
  service.put({"provider_keys", "_keys", *sealed, "2030-01-01T00:00:00+00:00", 0, 0});
  history::Entry kept = pending_note("kept", 1'740'000'000);
  kept.sync_status = "synced";
  a.insert(kept);
  service.put({"entries", "kept", "{}", "2030-01-01T00:00:00+00:00", 1, 0});
  Status done = a.run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "decrypt_failed");
  EXPECT_EQ(a.settings().sync_last_at, before.sync_last_at);
  EXPECT_EQ(a.settings().provider_keys, before.provider_keys);
  EXPECT_TRUE(a.entry("kept").has_value());
  EXPECT_TRUE(has_event(service, "sync_failed", R"({"error":"decrypt_failed"})"));
}

TEST_F(SyncCycleTest, TwoDevicesConverge) {
  SyncDevice b(service);
  for (SyncDevice* d : {&a, &b}) {
    d->change([](AppConfig& c) { c.sync_config_dirty = false; });
    for (const char* id : {"shared", "doomed"}) {
      history::Entry e = pending_note(id, 1'740'000'000, "original");
      e.sync_status = "synced";
      d->insert(e);
    }
  }
  // A: new entries of every kind, a term, a mode, a command, a setting, a
  // key, a deletion, and an edit older than B's.
  a.insert(pending_note("a-note", 1'740'000'010, "note from a"));
  a.insert(pending_note("a-task", 1'740'000'011, "task from a", "task"));
  a.insert(pending_note("a-snippet", 1'740'000'012, "snippet from a", "snippet"));
  auto edit = [](SyncDevice& d, history::Entry e) {
    auto conn = d.db();
    ASSERT_TRUE(history::update_entry(conn, e, true).has_value());
  };
  edit(a, pending_note("shared", 1'740'000'020, "edited on a"));
  {
    auto conn = a.db();
    ASSERT_TRUE(history::delete_entry(conn, "doomed", true).has_value());
  }
  a.exec("INSERT INTO dictionary (id, term, created_at, updated_at, deleted_at, sync_status) VALUES "
         "('term-1', 'Kubernetes', '2025-02-01T00:00:00+00:00', '2025-02-01T00:00:00+00:00', NULL, 'pending')");
  a.change([](AppConfig& c) {
    config::DictationMode mode = c.modes.back();
    mode.id = "meeting";
    mode.name = "Meeting";
    mode.is_builtin = false;
    c.modes.push_back(mode);
    config::VoiceCommandItem command = c.commands.front();
    command.id = "cmd-custom";
    command.is_builtin = false;
    c.commands.push_back(command);
    c.min_hold_ms = 321;
    c.provider_keys = {{"openai", "sk-from-a"}};
    c.sync_config_dirty = true;
    c.sync_settings_rev = "2025-03-01T00:00:00+00:00";
  });
  edit(b, pending_note("shared", 1'740'000'030, "edited on b"));

  ASSERT_TRUE(a.run());
  ASSERT_TRUE(b.run());
  ASSERT_TRUE(a.run());

  for (SyncDevice* d : {&a, &b}) {
    SCOPED_TRACE(d == &a ? "a" : "b");
    EXPECT_EQ(d->pending(), 0);
    EXPECT_EQ(d->entry("shared")->content, "edited on b");
    EXPECT_FALSE(d->entry("doomed").has_value());
    for (const char* id : {"a-note", "a-task", "a-snippet"}) EXPECT_TRUE(d->entry(id).has_value()) << id;
    EXPECT_EQ(d->count("SELECT COUNT(*) FROM dictionary WHERE term = 'Kubernetes'"), 1);
    const AppConfig c = d->settings();
    EXPECT_TRUE(std::ranges::count(c.modes, std::string("meeting"), &config::DictationMode::id));
    EXPECT_TRUE(std::ranges::count(c.commands, std::string("cmd-custom"), &config::VoiceCommandItem::id));
    EXPECT_EQ(c.min_hold_ms, 321u);
    EXPECT_EQ(c.provider_keys, (config::StringMap{{"openai", "sk-from-a"}}));
    EXPECT_FALSE(c.sync_config_dirty);
  }
}

// Entries by id and content: those of a device, and the live ones the service
// holds.
using EntryRows = std::map<std::string, std::string>;

EntryRows entry_rows(SyncDevice& d) {
  EntryRows rows;
  auto conn = d.db();
  auto select = conn.prepare("SELECT id, content FROM entries");
  EXPECT_TRUE(select.has_value());
  if (!select) return rows;
  while (select->step().value_or(false)) rows[std::string(select->column_text(0))] = select->column_text(1);
  return rows;
}

EntryRows entry_rows(const FakeSyncService& service) {
  EntryRows rows;
  for (const test::StoredItem& item : service.items()) {
    if (item.bucket == "entries" && item.deleted != 1) rows[item.id] = nlohmann::json::parse(item.payload)["content"];
  }
  return rows;
}

// Both devices hold an entry; B edits it and syncs, then A deletes it (later
// than the edit). Whichever device syncs first after that, the deletion is
// final on both and on the service, and nothing stays pending.
TEST(SyncConvergence, AnEditOlderThanADeletionOnTheOtherDeviceEndsDeleted) {
  for (const char* type : {"note", "task", "snippet"}) {
    for (const std::string_view order : {"ABA", "BAB"}) {
      SCOPED_TRACE(std::string(type) + ", " + std::string(order));
      FakeSyncService service;
      SyncDevice a(service);
      SyncDevice b(service);
      for (const char* id : {"kept", "doomed"}) {
        history::Entry e = pending_note(id, 1'740'000'000, "original", type);
        e.sync_status = "synced";
        a.insert(e);
        b.insert(e);
        service.put({"entries", id, history::serialize_entry(e), history::column_time(e.updated_at), 0, 0});
      }
      ASSERT_TRUE(a.run());
      ASSERT_TRUE(b.run());

      {
        auto conn = b.db();
        ASSERT_TRUE(history::update_entry(conn, pending_note("doomed", 1'740'000'100, "edited on b", type), true));
      }
      ASSERT_TRUE(b.run());
      {
        auto conn = a.db();  // the deletion takes the real clock: later
        ASSERT_TRUE(history::delete_entry(conn, "doomed", true).value_or(false));
      }
      for (const char device : order) ASSERT_TRUE((device == 'A' ? a : b).run());
      ASSERT_TRUE(a.run());
      ASSERT_TRUE(b.run());

      const auto stored = service.item("entries", "doomed");
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->deleted, 1);
      const EntryRows expected{{"kept", "original"}};
      EXPECT_EQ(entry_rows(a), expected);
      EXPECT_EQ(entry_rows(b), expected);
      EXPECT_EQ(entry_rows(service), expected);
      EXPECT_EQ(a.pending(), 0);
      EXPECT_EQ(b.pending(), 0);
    }
  }
}

// Both devices took the account's settings and keys once; then each changes
// the settings, A later than B and A also adding a key, and neither has pushed
// yet. Whichever pushes first, A's change is the newer one and both devices
// end with it: the key A added is not dropped by B's older map.
TEST(SyncConvergence, TheNewerOfTwoUnpushedSettingsChangesWins) {
  for (const std::string_view order : {"AB", "BA"}) {
    SCOPED_TRACE(order);
    FakeSyncService service;
    SyncDevice a(service);
    SyncDevice b(service);
    const std::string merged_at = "2025-01-01T00:00:00+00:00";
    const std::string blob = serialize_settings_blob_compact(blobs::settings_to_blob(a.settings(), merged_at));
    service.put({"settings", "_settings", blob, merged_at, 0, 0});
    auto sealed = crypto::seal_provider_keys(testing::kDeviceSecret, merged_at, R"({"openai":"sk-shared"})");
    ASSERT_TRUE(sealed.has_value());
    service.put({"provider_keys", "_keys", *sealed, merged_at, 0, 0});
    ASSERT_TRUE(a.run());
    ASSERT_TRUE(b.run());
    ASSERT_EQ(a.settings().sync_last_merged_settings_at, merged_at);
    ASSERT_EQ(b.settings().sync_last_merged_keys_at, merged_at);

    b.change([](AppConfig& c) {
      c.min_hold_ms = 456;
      c.sync_config_dirty = true;
      c.sync_settings_rev = "2025-03-01T00:00:00+00:00";
    });
    a.change([](AppConfig& c) {
      c.min_hold_ms = 321;
      c.provider_keys["anthropic"] = "sk-ant-a";
      c.sync_config_dirty = true;
      c.sync_settings_rev = "2025-03-02T00:00:00+00:00";
    });
    for (const char device : order) ASSERT_TRUE((device == 'A' ? a : b).run());
    ASSERT_TRUE(a.run());
    ASSERT_TRUE(b.run());

    for (SyncDevice* d : {&a, &b}) {
      SCOPED_TRACE(d == &a ? "a" : "b");
      const AppConfig c = d->settings();
      EXPECT_EQ(c.min_hold_ms, 321u);
      EXPECT_EQ(c.provider_keys, (config::StringMap{{"anthropic", "sk-ant-a"}, {"openai", "sk-shared"}}));
      EXPECT_FALSE(c.sync_config_dirty);
    }
  }
}

TEST_F(SyncCycleTest, RestoreTakesTheChosenBucketsThenSyncs) {
  SyncDevice b(service);
  b.change([](AppConfig& c) {
    c.min_hold_ms = 456;
    c.sync_config_dirty = true;
    c.sync_settings_rev = "2025-03-01T00:00:00+00:00";
  });
  b.insert(pending_note("b-note", 1'740'000'000));
  ASSERT_TRUE(b.run());

  SyncDevice c(service);
  c.change([](AppConfig& s) { s.sync_enabled = false; });
  service.fail_next(kPull, 1, 400, R"({"error":"invalid_buckets"})");
  const std::size_t pulls = service.count("GET", kPull);
  ASSERT_TRUE(c.t.app->runtime().spawn_future(enable_sync_restore(*c.t.state, {"settings", "commands"})).get());
  auto asked = service.requests_to(kPull);
  ASSERT_GE(asked.size(), pulls + 2);
  EXPECT_EQ(asked[pulls].query("buckets"), "settings,commands");
  EXPECT_EQ(asked[pulls + 1].query("buckets"), "settings");
  const AppConfig restored = c.settings();
  EXPECT_TRUE(restored.sync_enabled);
  EXPECT_EQ(restored.sync_restore_decision, "restored");
  EXPECT_EQ(restored.min_hold_ms, 456u);
  // The run that ends the restore pulled the rest.
  EXPECT_TRUE(c.entry("b-note").has_value());

  // Only "commands", refused: an empty page, no second request.
  SyncDevice d(service);
  service.fail_next(kPull, 1, 400, R"({"error":"invalid_buckets"})");
  const std::size_t before = service.count("GET", kPull);
  ASSERT_TRUE(d.t.app->runtime().spawn_future(restore_from_server(*d.t.state, {"commands"})).get());
  EXPECT_EQ(service.count("GET", kPull), before + 1);

  // A failing page merges nothing.
  SyncDevice e(service);
  service.fail_next(kPull, 1, 500, "", /*skip=*/1);
  service.set_page_size(1);
  Status failed = e.t.app->runtime().spawn_future(restore_from_server(*e.t.state, {"entries", "settings"})).get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "pull_500 Internal Server Error: ");
  EXPECT_FALSE(e.entry("b-note").has_value());
}

}  // namespace
}  // namespace dikto::sync


