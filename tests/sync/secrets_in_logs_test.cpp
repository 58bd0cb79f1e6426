/*
 * Drives every path that touches the device token, the account's sync secret and the provider
 * keys, with every log line captured down to Trace: fetching the secret, merging sealed
 * provider-key items pulled from the service, a summary call the service refuses, and a secret
 * fetch the service refuses. Error texts from the two failing merges and the failed summary are
 * collected as well, so the check at the end covers both the log and the errors handed back to
 * callers.
 */
#include <gtest/gtest.h>

#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "support/fake_http_server.hpp"
#include "sync/account_secret.hpp"
#include "sync/client.hpp"
#include "sync/crypto.hpp"
#include "sync/merge.hpp"
#include "sync/sync_support.hpp"

namespace dikto::sync {
namespace {

// Distinct marker values, so a plain substring search over each log line and error text shows
// whether one of them leaked.
constexpr std::string_view kToken = "device-token-7f3a9c";
constexpr std::string_view kSecret = "sync-secret-b41e0d";
constexpr std::string_view kKey = "gsk-provider-key-5d2e";

// Builds a pulled provider-keys item whose payload is the plaintext sealed under the given secret
// and timestamp; a failed seal is recorded as a test failure and leaves an empty payload instead
// of stopping the test.
PullItem sealed_keys(std::string_view plaintext, std::string_view secret, std::string_view updated_at) {
  auto envelope = crypto::seal_provider_keys(secret, updated_at, plaintext);
  EXPECT_TRUE(envelope.has_value());
  return {"_keys", "provider_keys", envelope.value_or(""), std::string(updated_at), 0};
}

// Every path of the sync secret and the provider keys, logged down to Trace.
TEST(SyncSecrets, NoLogLineOrKeyErrorHoldsASecret) {
  test::FakeHttpServer server;
  // The fake service hands out kSecret as the account's secret and refuses the summary with 401,
  // so both a success and an error path run.
  server.on("GET", "/api/me/sync-secret", test::ScriptedReply{.body = R"({"secret":")" + std::string(kSecret) + "\"}"});
  server.on("GET", "/api/sync/summary", test::ScriptedReply{.status = 401, .body = "no"});
  state::testing::TestApp t;
  {
    auto store = t.state->config->lock_blocking();
    config::AppConfig next = store->config;
    next.recipe_library_url = server.base_url();
    next.device_token = std::string(kToken);
    ASSERT_TRUE(config::save_config(*store, std::move(next), false));
  }
  // Created after the settings are saved, so only lines from the first secret fetch on are
  // checked.
  testing::TraceCapture log;
  auto& runtime = t.app->runtime();
  ASSERT_EQ(runtime.spawn_future(account_secret::fetch_sync_secret(*t.state)).get(), ok());

  config::AppConfig settings = t.state->config->lock_blocking()->config;
  ASSERT_EQ(settings.sync_encryption_secret, std::string(kSecret));
  // A key that exists only locally; it is added to the scan at the end so merging must not log it
  // either.
  settings.provider_keys = {{"openai", "sk-local-key-91ab"}};
  db::Connection conn = *history::open_db(t.dir.path());
  const std::string map = R"({"groq":")" + std::string(kKey) + "\"}";
  // Four items with rising timestamps: sealed under a different secret (fails), a JSON string
  // instead of a map (fails), an empty map, then the map holding kKey; the bool is whether the
  // merge succeeds.
  const std::vector<std::pair<PullItem, bool>> pulls{
      {sealed_keys(map, "another-secret", "2025-01-01T00:00:00+00:00"), false},
      {sealed_keys("\"" + std::string(kKey) + "\"", kSecret, "2025-01-02T00:00:00+00:00"), false},
      {sealed_keys("{}", kSecret, "2025-01-03T00:00:00+00:00"), true},
      {sealed_keys(map, kSecret, "2025-01-04T00:00:00+00:00"), true},
  };
  std::vector<std::string> errors;
  for (const auto& [item, succeeds] : pulls) {
    // Each item is merged alone into the same settings, so later items build on earlier ones; a
    // failing merge adds its error text.
    auto merged = merge::apply_pulled_items(conn, settings, {item}, kSecret);
    EXPECT_EQ(merged.has_value(), succeeds);
    if (!merged) errors.push_back(merged.error());
  }
  EXPECT_EQ(settings.provider_keys.at("groq"), kKey);

  auto client = client::api_client(client::kSummaryTimeoutSeconds);
  ASSERT_TRUE(client.has_value());
  // The summary endpoint answers 401, so this fails and its error becomes the third collected
  // text.
  auto summary = runtime.spawn_future(client::fetch_summary(runtime, *client, server.base_url(), std::string(kToken))).get();
  ASSERT_FALSE(summary.has_value());
  errors.push_back(summary.error());

  // The second fetch runs with no stored secret against a refusing server and must fail with
  // "http_401"; its result is not added to the error list.
  server.on("GET", "/api/me/sync-secret", test::ScriptedReply{.status = 401});
  {
    auto store = t.state->config->lock_blocking();
    config::AppConfig next = store->config;
    next.sync_encryption_secret.reset();
    ASSERT_TRUE(config::save_config(*store, std::move(next), false));
  }
  EXPECT_EQ(runtime.spawn_future(account_secret::fetch_sync_secret(*t.state)).get(), fail("http_401"));

  const auto lines = log.lines();
  EXPECT_FALSE(lines.empty());
  for (const std::string& text : lines) {
    for (std::string_view secret : {kToken, kSecret, kKey, std::string_view("sk-local-key-91ab")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
  ASSERT_EQ(errors.size(), 3U);
  for (const std::string& text : errors) EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  // The wrong-type error still quotes the offending value, but as "<redacted>" rather than the
  // key.
  EXPECT_EQ(errors[1], R"(invalid type: string "<redacted>", expected a map at line 1 column 23)");
}

}  // namespace
}  // namespace dikto::sync
