/*
 * Tests fetching the sync encryption secret from the account server and clearing account
 * credentials, against a fake HTTP server. The fixture points the settings at that server with a
 * device token and an email. It saves edits through save_config, as the app would. It then reads
 * settings back from memory, from config.json and from the count of settings_updated events. Each
 * test runs one of the two async operations to completion on the app runtime and checks what was
 * requested, stored, saved and announced.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "support/fake_http_server.hpp"
#include "sync/account_secret.hpp"
#include "sync/sync_support.hpp"

namespace dikto::sync {
namespace {

using config::AppConfig;
using test::FakeHttpServer;
using test::ScriptedReply;

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    change([&](AppConfig& c) {
      c.recipe_library_url = server.base_url();
      c.device_token = "tok-1";
      c.account_email = "ada@example.com";
    });
  }

  // Saves a changed copy of the settings, as a settings command would.
  void change(const std::function<void(AppConfig&)>& edit) {
    // Holds the config lock while copying, editing and saving, so the in-memory record and
    // config.json change together; a failed save fails the test.
    auto store = t.state->config->lock_blocking();
    AppConfig next = store->config;
    edit(next);
    ASSERT_TRUE(config::save_config(*store, std::move(next), false));
  }
  AppConfig settings() { return t.state->config->lock_blocking()->config; }
  // Reloads config.json from the fixture's folder; a failed load is reported, and default settings
  // are returned so the caller can go on.
  AppConfig on_disk() {
    auto loaded = config::load_config(t.dir.path(), false);
    EXPECT_TRUE(loaded.has_value());
    return loaded ? loaded->config : AppConfig{};
  }
  std::string config_file() { return testing::read_file(t.dir.path() / "config.json"); }
  // The next save fails: config.json's folder becomes a path under a regular file.
  void break_saving() {
    testing::write_file(t.dir.path() / "plain-file", "x");
    // The existing config.json stays untouched, so a test can still compare its bytes after the
    // failed save.
    t.state->config->lock_blocking()->path = t.dir.path() / "plain-file" / "config.json";
  }
  // Counts the settings_updated events received by the fixture's pages, to check whether a change
  // was announced.
  std::size_t announcements() { return t.pages->events_named("settings_updated").size(); }

  // Runs the async operation on the app runtime and blocks until its Status is ready.
  Status fetch() { return t.app->runtime().spawn_future(account_secret::fetch_sync_secret(*t.state)).get(); }
  Status clear() { return t.app->runtime().spawn_future(account_secret::clear_account_credentials(*t.state)).get(); }
  void reply(ScriptedReply r) { server.on("GET", "/api/me/sync-secret", std::move(r)); }

  // Declared before t, so the fake server outlives the app when the fixture is destroyed.
  FakeHttpServer server;
  state::testing::TestApp t;
};

TEST_F(SecretTest, StoresTheTrimmedSecretOnceAndAnnouncesIt) {
  change([&](AppConfig& c) {
    // Doubled trailing slashes on the base URL must still yield the target /api/me/sync-secret. A
    // whitespace-only stored secret must not prevent the fetch.
    c.recipe_library_url = server.base_url() + "//";
    c.device_token = "  tok-1 ";
    c.sync_encryption_secret = "   ";  // blank counts as absent
  });
  // The secret arrives with surrounding spaces and a newline, which are trimmed before storing;
  // the extra member is ignored.
  reply({.body = R"({"secret":"  s3cr3t-value \n","note":"extra members are skipped"})"});
  const std::size_t before = announcements();
  ASSERT_EQ(fetch(), ok());

  const auto request = server.last_request();
  EXPECT_EQ(request.target, "/api/me/sync-secret");
  EXPECT_EQ(request.header("authorization"), "Bearer   tok-1") << "the token goes untrimmed";
  EXPECT_EQ(request.header("User-Agent"), "DiktoVoice/1.0.0-beta.5");
  EXPECT_EQ(settings().sync_encryption_secret, "s3cr3t-value");
  EXPECT_EQ(on_disk().sync_encryption_secret, "s3cr3t-value");
  EXPECT_FALSE(settings().sync_config_dirty) << "storing the secret leaves the sync state alone";
  EXPECT_EQ(announcements(), before + 1);

  // A stored secret is never fetched again.
  ASSERT_EQ(fetch(), ok());
  // The second fetch sends nothing, because a secret is now stored.
  EXPECT_EQ(server.request_count(), 1U);
}

TEST_F(SecretTest, NothingIsAskedWithoutAToken) {
  // An absent token and a whitespace-only token both end the fetch with ok before any request is
  // made.
  for (std::optional<std::string> token : {std::optional<std::string>{}, std::optional<std::string>{" \t "}}) {
    change([&](AppConfig& c) { c.device_token = token; });
    EXPECT_EQ(fetch(), ok());
  }
  EXPECT_EQ(server.request_count(), 0U);
}

TEST_F(SecretTest, RepliesThatGiveNoSecretStoreNothing) {
  struct Row {
    ScriptedReply reply;
    std::string expected;
  };
  // The rows cover a blank secret, a missing field, text that is not JSON, and a JSON string
  // instead of an object, whose value the reader's message hides. They also cover non-success
  // statuses, which fail as http_<status> whatever the body holds.
  const std::vector<Row> rows{
      {{.status = 200, .body = R"({"secret":"  "})"}, "empty_sync_secret"},
      {{.status = 200, .body = "{}"}, "parse_failed: missing field `secret` at line 1 column 2"},
      {{.status = 200, .body = "not json"}, "parse_failed: expected ident at line 1 column 2"},
      {{.status = 200, .body = R"("s3cr3t-value")"},
       R"(parse_failed: invalid type: string "<redacted>", expected struct SecretResponse at line 1 column 14)"},
      {{.status = 500, .body = R"({"secret":"s"})"}, "http_500"},
      {{.status = 404, .body = ""}, "http_404"},
  };
  const std::size_t before = announcements();
  for (const Row& row : rows) {
    reply(row.reply);
    EXPECT_EQ(fetch(), fail(row.expected));
  }
  EXPECT_EQ(settings().sync_encryption_secret, std::nullopt);
  EXPECT_EQ(settings().device_token, "tok-1") << "only 401 and 403 clear the credentials";
  // None of these failures saves or announces anything.
  EXPECT_EQ(announcements(), before);
}

TEST_F(SecretTest, TransportFailuresSendNoToken) {
  change([&](AppConfig& c) { c.recipe_library_url = ""; });
  // An empty base URL fails as a network error before any connection is made.
  auto empty_base = fetch();
  ASSERT_FALSE(empty_base.has_value());
  EXPECT_TRUE(empty_base.error().starts_with("network_error: Invalid URL")) << empty_base.error();

  // Plain http to an address that is not loopback is refused before the token leaves the process.
  change([&](AppConfig& c) { c.recipe_library_url = "http://192.0.2.1:" + std::to_string(server.port()) + "/"; });
  EXPECT_EQ(fetch(), fail("network_error: Refusing to send credentials to http://192.0.2.1:" +
                          std::to_string(server.port()) +
                          "/api/me/sync-secret: the address must use https, or http on a loopback address"));
  EXPECT_EQ(server.request_count(), 0U);
}

TEST_F(SecretTest, RefusedCredentialsAreCleared) {
  struct Row {
    int status;
    bool onboarded;
  };
  // Covers 401 and 403 before onboarding, and 401 after it; each round first restores a full
  // account, keys and sync state.
  for (const Row row : {Row{401, false}, Row{403, false}, Row{401, true}}) {
    SCOPED_TRACE(::testing::Message() << row.status << (row.onboarded ? " onboarded" : " before onboarding"));
    change([&](AppConfig& c) {
      c.device_token = "tok-1";
      c.account_email = "ada@example.com";
      c.sync_encryption_secret.reset();
      c.onboarding_complete = row.onboarded;
      c.provider_keys = {{"groq", "gsk-key"}};
      c.sync_enabled = true;
      c.sync_preference_set = true;
      c.sync_last_at = "2025-01-01T00:00:00+00:00";
      c.sync_last_merged_keys_at = "2025-01-01T00:00:00+00:00";
      c.sync_restore_decision = "restored";
      c.sync_restore_buckets = {"modes"};
      c.sync_config_dirty = true;
    });
    reply({.status = row.status, .body = "refused"});
    EXPECT_EQ(fetch(), fail("http_" + std::to_string(row.status)));

    // Each expectation is checked both in memory and in the reloaded config.json.
    for (const AppConfig& c : {settings(), on_disk()}) {
      EXPECT_EQ(c.device_token, std::nullopt);
      EXPECT_EQ(c.account_email, std::nullopt);
      EXPECT_EQ(c.sync_encryption_secret, std::nullopt);
      // The sync state and the keys go only before onboarding is complete.
      EXPECT_EQ(c.provider_keys.empty(), !row.onboarded);
      EXPECT_EQ(c.sync_enabled, row.onboarded);
      EXPECT_EQ(c.sync_preference_set, row.onboarded);
      EXPECT_EQ(c.sync_last_at.has_value(), row.onboarded);
      EXPECT_EQ(c.sync_last_merged_keys_at.has_value(), row.onboarded);
      EXPECT_EQ(c.sync_restore_decision.has_value(), row.onboarded);
      EXPECT_EQ(c.sync_restore_buckets.empty(), !row.onboarded);
      EXPECT_EQ(c.sync_config_dirty, row.onboarded);
    }
  }
}

TEST_F(SecretTest, ClearingWhatIsClearTouchesNothing) {
  // The first clear removes the fixture's credentials, so the second has nothing left to clear.
  ASSERT_EQ(clear(), ok());
  ASSERT_EQ(settings().device_token, std::nullopt);
  const auto path = t.dir.path() / "config.json";
  const std::string bytes = config_file();
  const auto mtime = std::filesystem::last_write_time(path);
  const std::size_t before = announcements();

  // Clearing again must not rewrite config.json (same bytes and same modification time) and must
  // not send settings_updated.
  ASSERT_EQ(clear(), ok());
  EXPECT_EQ(config_file(), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(path), mtime);
  EXPECT_EQ(announcements(), before);
}

TEST_F(SecretTest, AFailedSaveKeepsThePreviousRecordEverywhere) {
  reply({.status = 200, .body = R"({"secret":"s3cr3t-value"})"});
  const AppConfig previous = settings();
  const std::string bytes = config_file();
  const std::size_t before = announcements();
  // Saving is broken after the reply is scripted, so the fetch succeeds over HTTP and fails only
  // when storing.
  break_saving();

  auto stored = fetch();
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(stored.error().starts_with("save_failed: Failed to write temp config: ")) << stored.error();
  // A refusal whose clearing cannot be saved ends with the clearing's text.
  reply({.status = 401});
  auto refused = fetch();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("save_failed: ")) << refused.error();
  // clear also needs a save, because the fixture's credentials are still set, so it fails the same
  // way.
  auto cleared = clear();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_TRUE(cleared.error().starts_with("save_failed: ")) << cleared.error();

  // After the three failed saves, the in-memory settings, the file and the event count all match
  // the state from before.
  EXPECT_EQ(settings(), previous);
  EXPECT_EQ(config_file(), bytes);
  EXPECT_EQ(announcements(), before);
}

}  // namespace
}  // namespace dikto::sync
