/*
 * Wraps a TestApp as one sync device: its constructor points the settings at the fake service, and
 * later changes go through change(), which copies the stored settings under the store's lock,
 * edits the copy and saves it. Database helpers each open a new connection on the app's data
 * directory and turn failures into test failures. run() spawns one sync cycle on the app's runtime
 * and waits for its status, while start() returns the future so a test can overlap two runs.
 */
#pragma once
// A device for the sync tests: a test application whose settings point at a
// fake sync service, signed in, with sync and telemetry on, the account's
// secret stored and the settings group clean, and helpers to write notes and
// run sync.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "history/database.hpp"
#include "history/entry_store.hpp"
#include "state/test_app.hpp"
#include "sync/cycle.hpp"
#include "support/sync/fake_sync_service.hpp"
#include "sync/records.hpp"

namespace dikto::sync::testing {

// Each device stores the same secret, so devices made in one test share the account's secret.
inline constexpr std::string_view kDeviceSecret = "account-secret-1";

// The fixed created_at and "pending" status make the note count in pending(); updated_at comes
// from the caller so ordering between notes can be set.
inline history::Entry pending_note(std::string id, std::int64_t updated_seconds, std::string content = "text",
                                   std::string type = "note") {
  history::Entry e;
  e.id = std::move(id);
  e.entry_type = std::move(type);
  e.created_at = {1'700'000'000, 0};
  e.updated_at = {updated_seconds, 0};
  e.sync_status = "pending";
  e.content = std::move(content);
  return e;
}

struct SyncDevice {
  // The default token is what the stats tests expect in the "Bearer" header.
  explicit SyncDevice(const test::FakeSyncService& service, std::string token = "device-token") {
    change([&](config::AppConfig& c) {
      c.recipe_library_url = service.base_url();
      c.device_token = token;
      c.sync_enabled = true;
      c.sync_encryption_secret = std::string(kDeviceSecret);
      c.privacy.telemetry_enabled = true;
      c.sync_config_dirty = false;  // tests that push the settings group say so
    });
  }

  config::AppConfig settings() { return t.state->config->lock_blocking()->config; }
  // A failed save stops only this helper, since ASSERT in a void function returns from that
  // function and not from the test.
  void change(const std::function<void(config::AppConfig&)>& edit) {
    auto store = t.state->config->lock_blocking();
    config::AppConfig next = store->config;
    edit(next);
    ASSERT_TRUE(config::save_config(*store, std::move(next), false));
  }
  db::Connection db() {
    auto conn = history::open_db(t.dir.path());
    EXPECT_TRUE(conn.has_value()) << conn.error();
    // On a failed open, a default Connection is returned after the failure is recorded, so later
    // queries in the test fail instead of crashing here.
    return conn ? std::move(*conn) : db::Connection{};
  }
  void insert(const history::Entry& entry) {
    auto conn = db();
    ASSERT_TRUE(history::insert_entry(conn, entry));
  }
  // Pending notes "n0".."n<count-1>", one second apart.
  void insert_notes(int count) {
    auto conn = db();
    // All inserts share one transaction; the first failing insert returns its status, which ends
    // the loop and fails the assertion.
    ASSERT_TRUE(history::in_transaction(conn, [&]() -> Status {
      for (int i = 0; i < count; ++i) {
        if (Status s = history::insert_entry(conn, pending_note("n" + std::to_string(i), 1'740'000'000 + i)); !s) {
          return s;
        }
      }
      return ok();
    }));
  }
  void exec(const std::string& sql) {
    auto conn = db();
    ASSERT_TRUE(conn.exec(sql.c_str())) << sql;
  }
  std::int64_t count(const std::string& sql) {
    auto conn = db();
    auto n = history::count_rows(conn, sql.c_str());
    EXPECT_TRUE(n.has_value()) << n.error();
    // -1 stands for a failed count.
    return n.value_or(-1);
  }
  std::int64_t pending() {
    // Everything a sync push still owes: pending entries, pending dictionary rows and queued
    // deletions.
    return count("SELECT COUNT(*) FROM entries WHERE sync_status = 'pending'") +
           count("SELECT COUNT(*) FROM dictionary WHERE sync_status = 'pending'") +
           count("SELECT COUNT(*) FROM sync_pending_deletes");
  }
  std::optional<history::Entry> entry(const std::string& id) {
    auto conn = db();
    auto found = history::get_entry(conn, id);
    EXPECT_TRUE(found.has_value());
    // None both when the lookup failed and when no entry has that id.
    return found ? *found : std::nullopt;
  }

  Status run(bool manual = false) {
    return t.app->runtime().spawn_future(sync::run_sync(*t.state, manual)).get();
  }
  std::future<Status> start(bool manual = false) {
    // Does not wait, so a test can start a second run while this one is held at the fake service.
    return t.app->runtime().spawn_future(sync::run_sync(*t.state, manual));
  }
  // Counts settings_updated events the test pages have received.
  std::size_t announcements() { return t.pages->events_named("settings_updated").size(); }

  state::testing::TestApp t;
};

// The analytics events the service received, as "name data" texts.
inline std::vector<std::string> events(const test::FakeSyncService& service) {
  // Keeps only the request bodies, in the order the service saw them.
  std::vector<std::string> out;
  for (const auto& r : service.requests_to("/api/analytics/ingest")) out.push_back(r.body);
  return out;
}

}  // namespace dikto::sync::testing
