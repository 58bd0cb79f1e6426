// The push set and the marking of pushed chunks, on a real data.db.

#include <gtest/gtest.h>

#include <algorithm>

#include "config/app_config.hpp"
#include "history/database.hpp"
#include "history/entry_store.hpp"
#include "sync/crypto.hpp"
#include "sync/diff.hpp"
#include "sync/sync_app.hpp"

namespace dikto::sync::diff {
namespace {

using config::AppConfig;
using testing::pending_note;

constexpr std::string_view kBuilt = "2025-01-01T00:00:00Z";

class PushSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = history::open_db(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    conn = std::move(*opened);
    settings = config::default_app_config(kBuilt, kBuilt);
    settings.sync_config_dirty = false;
  }
  void exec(const std::string& sql) { ASSERT_TRUE(conn.exec(sql.c_str())) << sql; }
  PushSet build(std::string_view secret = testing::kDeviceSecret) {
    auto set = build_push_items(conn, settings, secret, clock);
    EXPECT_TRUE(set.has_value()) << set.error();
    return set ? std::move(*set) : PushSet{};
  }
  static std::vector<std::string> keys(const PushSet& set) {
    std::vector<std::string> out;
    for (const PushItem& i : set.items) out.push_back(i.bucket + "/" + i.id + (i.deleted ? " deleted" : ""));
    return out;
  }
  std::int64_t rows(const char* sql) { return history::count_rows(conn, sql).value_or(-1); }

  state::testing::TempDir dir;
  db::Connection conn;
  AppConfig settings;
  time::FixedClock clock{{1'741'000'000, 120'000'000}};
};

TEST_F(PushSetTest, ItemsInTheirOrderAndForms) {
  EXPECT_TRUE(build().items.empty());

  exec("INSERT INTO sync_pending_deletes (id, updated_at) VALUES ('gone', '2025-02-01T00:00:00Z')");
  ASSERT_TRUE(history::insert_entry(conn, pending_note("n1", 1'740'000'000)));
  history::Entry trashed = pending_note("n0", 1'739'000'000);
  trashed.deleted_at = time::Instant{1'739'000'000, 0};
  ASSERT_TRUE(history::insert_entry(conn, trashed));
  history::Entry history_entry = pending_note("h1", 1'739'000'000, "dictated", "history");
  ASSERT_TRUE(history::insert_entry(conn, history_entry));
  exec("INSERT INTO dictionary (id, term, created_at, updated_at, deleted_at, sync_status) VALUES "
       "('t1', 'Kubernetes', 'c', 'u1', NULL, 'pending'), ('t2', 'old', 'c', 'u2', 'd', 'pending'),"
       "('t3', 'done', 'c', 'u3', NULL, 'synced')");
  settings.sync_pending_mode_deletes = {"m-gone", "m-gone"};
  settings.sync_pending_command_deletes = {"c-gone"};

  // Clean settings: only the deletions of the settings group go.
  PushSet clean = build();
  EXPECT_EQ(keys(clean), (std::vector<std::string>{"entries/gone deleted", "entries/n0", "entries/n1",
                                                   "dictionary/t1", "dictionary/t2 deleted", "modes/m-gone deleted",
                                                   "modes/m-gone deleted", "commands/c-gone deleted"}));
  EXPECT_EQ(clean.items[0].payload, "{}");
  EXPECT_EQ(clean.items[2].updated_at, "2025-02-19T21:20:00+00:00");
  EXPECT_EQ(clean.items[3].payload,
            R"({"id":"t1","term":"Kubernetes","created_at":"c","updated_at":"u1","deleted_at":null})");
  EXPECT_EQ(clean.items[5].updated_at, "2025-03-03T11:06:40.120+00:00");

  // Dirty: every mode but "default", every command, the blob and the keys,
  // all stamped with the revision.
  settings.sync_config_dirty = true;
  settings.sync_settings_rev = "2025-03-01T00:00:00+00:00";
  settings.provider_keys = {{"openai", "sk-1"}};
  PushSet dirty = build();
  const std::size_t group = clean.items.size() + settings.modes.size() - 1 + settings.commands.size() + 2;
  ASSERT_EQ(dirty.items.size(), group);
  EXPECT_EQ(dirty.settings_group_end, group);
  EXPECT_FALSE(std::ranges::any_of(dirty.items, [](const PushItem& i) { return i.id == "default"; }));
  const PushItem& blob = dirty.items[group - 2];
  const PushItem& sealed = dirty.items[group - 1];
  EXPECT_EQ(blob.id, "_settings");
  EXPECT_EQ(blob.updated_at, "2025-03-01T00:00:00+00:00");
  EXPECT_NE(blob.payload.find(R"("updated_at":"2025-03-01T00:00:00+00:00")"), std::string::npos);
  EXPECT_EQ(sealed.id, "_keys");
  EXPECT_EQ(sealed.updated_at, "2025-03-01T00:00:00+00:00");
  auto opened = crypto::open_provider_keys(testing::kDeviceSecret, sealed.payload);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, R"({"openai":"sk-1"})");

  // No secret: the keys wait.
  PushSet unsealed = build("");
  EXPECT_EQ(unsealed.items.back().id, "_settings");
  EXPECT_TRUE(unsealed.keys_left_out);
  settings.provider_keys = {{"openai", "  "}};
  EXPECT_EQ(build().items.back().id, "_settings");
}

TEST_F(PushSetTest, MarkingKeepsWhatChangedInFlight) {
  ASSERT_TRUE(history::insert_entry(conn, pending_note("kept", 1'740'000'000)));
  ASSERT_TRUE(history::insert_entry(conn, pending_note("edited", 1'740'000'000)));
  exec("INSERT INTO sync_pending_deletes (id, updated_at) VALUES ('d1', 'a'), ('d2', 'a')");
  exec("INSERT INTO dictionary (id, term, created_at, updated_at, deleted_at, sync_status) VALUES "
       "('t1', 'x', 'c', 'u1', NULL, 'pending'), ('t2', 'y', 'c', 'u1', 'd', 'pending'),"
       "('t3', 'z', 'c', 'u1', NULL, 'pending'), ('t4', 'w', 'c', 'u1', 'd', 'pending')");
  settings.sync_pending_mode_deletes = {"m1", "m1", "m2"};
  PushSet set = build();

  // While the chunk is in flight: one of each kind changes again.
  history::Entry edit = pending_note("edited", 1'740'000'100, "newer");
  ASSERT_TRUE(history::update_entry(conn, edit, true).has_value());
  exec("INSERT OR REPLACE INTO sync_pending_deletes (id, updated_at) VALUES ('d2', 'b')");
  exec("UPDATE dictionary SET updated_at = 'u2', sync_status = 'pending' WHERE id IN ('t3', 't4')");
  settings.sync_pending_mode_deletes.push_back("m3");

  ASSERT_TRUE(mark_pushed(conn, settings, set, 0, set.items.size()));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM entries WHERE sync_status = 'pending'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM entries WHERE id = 'kept' AND sync_status = 'synced'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_pending_deletes"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dictionary WHERE id = 't1' AND sync_status = 'synced'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dictionary WHERE id = 't2'"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dictionary WHERE id IN ('t3', 't4') AND sync_status = 'pending'"), 2);
  EXPECT_EQ(settings.sync_pending_mode_deletes, std::vector<std::string>{"m3"});

  // The next set carries exactly what changed.
  EXPECT_EQ(keys(build()), (std::vector<std::string>{"entries/d2 deleted", "entries/edited", "dictionary/t3",
                                                     "dictionary/t4 deleted", "modes/m3 deleted"}));
}

TEST_F(PushSetTest, TheSettingsGroupIsCleanOnlyWhenItsLastItemWentUnchanged) {
  settings.sync_config_dirty = true;
  settings.sync_settings_rev = "2025-03-01T00:00:00+00:00";
  const struct {
    const char* name;
    bool whole_set;               // else every item but the last
    bool new_rev;                 // a settings writer stamped a new revision meanwhile
    std::string secret;           // empty: the keys could not be sealed
    bool clean;
  } cases[] = {
      {"all pushed", true, false, std::string(testing::kDeviceSecret), true},
      {"last item not yet pushed", false, false, std::string(testing::kDeviceSecret), false},
      {"changed in flight", true, true, std::string(testing::kDeviceSecret), false},
      {"keys left out", true, false, "", false},
  };
  settings.provider_keys = {{"groq", "gsk"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PushSet set = build(c.secret);
    AppConfig marked = settings;
    if (c.new_rev) marked.sync_settings_rev = "2025-03-01T00:00:01+00:00";
    ASSERT_TRUE(mark_pushed(conn, marked, set, 0, set.items.size() - (c.whole_set ? 0 : 1)));
    EXPECT_EQ(marked.sync_config_dirty, !c.clean);
  }
}

TEST_F(PushSetTest, OwnPushesPulledBackAreRecognised) {
  ASSERT_TRUE(history::insert_entry(conn, pending_note("n1", 1'740'000'000)));
  PushSet set = build();
  ASSERT_TRUE(mark_pushed(conn, settings, set, 0, set.items.size()));
  const PushItem& pushed = set.items.front();
  std::vector<PullItem> pulled{{pushed.id, pushed.bucket, pushed.payload, pushed.updated_at, 0},
                               {pushed.id, pushed.bucket, pushed.payload, "2025-02-19T21:20:01+00:00", 0},
                               {"other", "entries", "{}", pushed.updated_at, 0}};
  auto kept = drop_own_pushes(conn, pulled);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, std::vector<PullItem>(pulled.begin() + 1, pulled.end()));
}

}  // namespace
}  // namespace dikto::sync::diff
