/*
 * Tests for the provider key commands, which edit the provider_keys map of a settings store held
 * behind an async mutex, save it to a JSON file, announce settings_updated through an event sink,
 * refresh the tray through a callback and reply with the whole settings record. check_api_key and
 * test_provider_key are pointed at a fake HTTP server registered as the Groq endpoint, and
 * test_provider_key also gets an injected LLM connection tester. The fixture runs each coroutine
 * on a two-thread runtime and blocks on its future, so test bodies read as plain sequential code.
 * Endpoint overrides are process-wide and are reset when each fixture is destroyed. The last test
 * drives the same commands as JSON calls through the harness.
 */
#include "commands/provider_keys.hpp"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "core/async/runtime.hpp"
#include "core/http/endpoints.hpp"
#include "core/log.hpp"
#include "harness.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "state/app_state.hpp"
#include "state/recording_tray.hpp"
#include "support/audio_tools.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"

namespace dikto::commands {
namespace {

using dikto::test::FakeHttpServer;
using dikto::test::ScriptedReply;
using ::testing::MatchesRegex;

class ProviderKeys : public ::testing::Test {
 protected:
  // The store starts from the default config with its path inside a conf folder in the temp dir;
  // no file exists there until the first successful save.
  ProviderKeys() : store(config::ConfigStore{config::default_app_config(), dir.path() / "conf" / "config.json"}) {}
  // Endpoint overrides are global, so resetting them here keeps one test's fake server URL from
  // reaching the next test.
  ~ProviderKeys() override { http::reset_endpoints(); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Spawns the awaitable on the runtime and blocks on its future, so a failure inside the
    // coroutine surfaces as the returned Result.
    return rt.spawn_future(std::move(task)).get();
  }
  nlohmann::json file() {
    // Reads whatever path the store holds now; nlohmann's parse throws if the file is absent or
    // not JSON.
    std::ifstream f(store.lock_blocking()->path);
    return nlohmann::json::parse(f);
  }
  config::StringMap keys() { return store.lock_blocking()->config.provider_keys; }

  test_audio::TempDir dir;
  async::AsyncMutex<config::ConfigStore> store;
  platform::SimEventSink events;
  int tray_refreshes = 0;
  // The tray callback ignores its bool and only counts calls, which the tests compare with the
  // number of edits.
  SettingsAccess app{store, events, [this](bool) { ++tray_refreshes; }};
  // Two worker threads let the two edit loops in the concurrency test run on separate threads.
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2}};
  // Captures Info and above so check_api_key's own log lines can be matched exactly.
  dikto::testing::LogCapture logs{log::Level::Info};
};

TEST_F(ProviderKeys, EditsSaveAnnounceAndReply) {
  struct Row {
    const char* name;
    bool set;  // set_provider_key, else remove_provider_key
    std::string provider, key;
    config::StringMap after;
  };
  // Rows run in order and each after map is cumulative. " deepgram " and "  dg-key  " are trimmed;
  // "Deepgram" becomes a second entry because case is kept; a key of only blanks deletes the
  // Deepgram entry; removing the absent openai still succeeds; " deepgram" is trimmed and removes
  // the last entry, leaving an empty map.
  const Row rows[] = {
      {"trimmed id and key", true, " deepgram ", "  dg-key  ", {{"deepgram", "dg-key"}}},
      {"case kept: another entry", true, "Deepgram", "other", {{"Deepgram", "other"}, {"deepgram", "dg-key"}}},
      {"replaced", true, "deepgram", "new", {{"Deepgram", "other"}, {"deepgram", "new"}}},
      {"a blank key removes", true, "Deepgram", "   ", {{"deepgram", "new"}}},
      {"removing what is not there", false, "openai", "", {{"deepgram", "new"}}},
      {"removed", false, " deepgram", "", {}},
  };
  std::size_t edits = 0;
  for (const auto& row : rows) {
    auto reply = row.set ? run(set_provider_key(app, row.provider, row.key)) : run(remove_provider_key(app, row.provider));
    ASSERT_TRUE(reply) << row.name << ": " << reply.error();
    ++edits;
    EXPECT_EQ(keys(), row.after) << row.name;
    EXPECT_EQ(file()["provider_keys"], nlohmann::json(row.after)) << row.name;
    // Every edit announces, including the removal of a key that was not there, so the count equals
    // the edits made so far.
    const auto announced = events.events_named("settings_updated");
    ASSERT_EQ(announced.size(), edits) << row.name;
    EXPECT_EQ(nlohmann::json::parse(announced.back().payload)["provider_keys"], nlohmann::json(row.after));
    const auto reply_json = nlohmann::json::parse(reply->text);
    EXPECT_EQ(reply_json["provider_keys"], nlohmann::json(row.after));
    EXPECT_EQ(reply_json["sync_config_dirty"], true);
    // The revision is a UTC timestamp with an optional fraction of a second and a +00:00 offset.
    EXPECT_THAT(reply_json["sync_settings_rev"].get<std::string>(),
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?\\+00:00"));
  }
  EXPECT_EQ(tray_refreshes, static_cast<int>(edits));
}

TEST_F(ProviderKeys, BlankProviderOrFailedSave) {
  // remove is 0 then 1: a provider made only of blanks is refused by both commands before anything
  // is saved, so the settings file is never created.
  for (int remove = 0; remove < 2; ++remove) {
    auto r = remove ? run(remove_provider_key(app, "  ")) : run(set_provider_key(app, " \t", "key"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Provider id is empty.");
  }
  EXPECT_FALSE(std::filesystem::exists(store.lock_blocking()->path));

  // The settings folder lies under a regular file: the save fails.
  std::ofstream(dir.path() / "file") << "x";
  // The save must create a folder beneath a regular file, which fails; the error names the
  // temp-file write.
  store.lock_blocking()->path = dir.path() / "file" / "config.json";
  auto r = run(set_provider_key(app, "groq", "key"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("Failed to write temp config: "));
  // Neither the refusals nor the failed save announced anything.
  EXPECT_TRUE(events.events().empty());
}

TEST_F(ProviderKeys, ConcurrentEditsLoseNothing) {
  // Each loop sets 100 keys under its own prefix and counts the successes.
  auto edits = [this](std::string prefix) -> boost::asio::awaitable<int> {
    int ok = 0;
    for (int i = 0; i < 100; ++i) {
      auto r = co_await set_provider_key(app, prefix + std::to_string(i), "key-" + std::to_string(i));
      ok += r.has_value();
    }
    co_return ok;
  };
  auto a = rt.spawn_future(edits("a"));
  auto b = rt.spawn_future(edits("b"));
  // 2 × 100 distinct keys must all land in memory, in the file and as events; an edit lost between
  // two interleaved read-modify-write cycles would show up as fewer than 200.
  EXPECT_EQ(a.get() + b.get(), 200);
  EXPECT_EQ(keys().size(), 200U);
  EXPECT_EQ(file()["provider_keys"].size(), 200U);
  EXPECT_EQ(events.events_named("settings_updated").size(), 200U);
}

TEST_F(ProviderKeys, CheckApiKey) {
  FakeHttpServer server;
  http::set_endpoint(http::Service::Groq, server.base_url());
  server.on("GET", "/openai/v1/models", ScriptedReply{.status = 401});
  // An empty key gives false without contacting the server.
  EXPECT_EQ(run(check_api_key(rt, "groq", "")), false);
  // The capitalized "Groq" also gives false with no request, so check_api_key matches the provider
  // name exactly.
  EXPECT_EQ(run(check_api_key(rt, "Groq", "sk-SECRET")), false);
  EXPECT_EQ(server.request_count(), 0U);
  // The single space is sent, and a 401 comes back as an error rather than false.
  auto rejected = run(check_api_key(rt, "groq", " "));  // one blank is content here
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "API returned 401 Unauthorized");
  EXPECT_EQ(server.request_count(), 1U);
  server.on("GET", "/openai/v1/models", ScriptedReply{.status = 200});
  EXPECT_EQ(run(check_api_key(rt, "groq", "sk-SECRET")), true);

  std::vector<std::string> lines;
  // Keeps only the lines written by check_api_key; they log the key's length (9 for "sk-SECRET"),
  // never the key itself.
  for (const auto& l : logs.texts(dikto::testing::kLevelAndMessage)) {
    if (l.find("check_api_key") != std::string::npos || l.find("API validation") != std::string::npos ||
        l.find("API key is empty") != std::string::npos) {
      lines.push_back(l);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INFO check_api_key called with provider: groq, api_key length: 0", "WARN API key is empty",
                       "INFO check_api_key called with provider: Groq, api_key length: 9",
                       "INFO API validation result: false",
                       "INFO check_api_key called with provider: groq, api_key length: 1",
                       "ERROR API validation error: API returned 401 Unauthorized",
                       "INFO check_api_key called with provider: groq, api_key length: 9",
                       "INFO API validation result: true"}));
  // No captured line may contain any part of the key text.
  for (const auto& l : logs.texts(dikto::testing::kLevelAndMessage)) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
}

TEST_F(ProviderKeys, TestProviderKey) {
  FakeHttpServer server;
  http::set_endpoint(http::Service::Groq, server.base_url());
  server.on("GET", "/openai/v1/models", ScriptedReply{.status = 200});
  std::vector<std::string> tested;
  // Records provider, key and model for every call and fails for the key "bad", standing in for a
  // real LLM request.
  LlmConnectionTest tester = [&](std::string provider, std::string key,
                                 std::string model) -> boost::asio::awaitable<Result<std::string>> {
    tested.push_back(provider + "|" + key + "|" + model);
    if (key == "bad") co_return fail("Anthropic API error: 401 invalid x-api-key");
    co_return std::string(R"({"status":"ok"})");
  };
  struct Row {
    std::string provider, key;
    std::string result;  // "true", "false" or the rejection
  };
  // " Foo " is rejected with its blanks kept, hence the double space after the colon. " Groq " is
  // trimmed and matched without case, while its key " gk" goes out untouched; "local" with a blank
  // key gives false but with a key is refused.
  const Row rows[] = {
      {"local", "  ", "false"},
      {"local", "k", "Local speech does not use an API key."},
      {"TypeSafe", "k", "This check is not available."},
      {" Foo ", "k", "Unknown provider for test:  Foo "},
      {" Groq ", " gk", "true"},
      {"anthropic", " ak ", "true"},
      {"OpenRouter", "ok", "true"},
      {"anthropic", "bad", "Anthropic API error: 401 invalid x-api-key"},
  };
  for (const auto& row : rows) {
    auto r = run(test_provider_key(rt, row.provider, row.key, tester));
    // Folds the three outcomes into one string so each row compares against a single value.
    EXPECT_EQ(r ? (*r ? "true" : "false") : r.error(), row.result) << row.provider;
  }
  // Only the three LLM rows reach the tester: provider lowercased, key untouched, and a fixed
  // model chosen per provider.
  EXPECT_EQ(tested, (std::vector<std::string>{"anthropic| ak |claude-haiku-4-5", "openrouter|ok|openai/gpt-4o-mini",
                                              "anthropic|bad|claude-haiku-4-5"}));
  ASSERT_EQ(server.request_count(), 1U);
  // Only the Groq row hit the server, and the header is "Bearer " plus the key with its leading
  // space.
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer  gk");  // as received

  server.on("GET", "/openai/v1/models", ScriptedReply{.status = 401});
  // With a 401 reply, test_provider_key returns an error instead of false.
  auto rejected = run(test_provider_key(rt, "groq", "k", tester));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "API returned 401 Unauthorized");
}

// The three commands as a page calls them, over the application's own
// settings and windows.
TEST(ProviderKeyCommands, CalledThroughTheBridge) {
  testing::Harness h;
  auto tray = std::make_shared<state::testing::RecordingTray>();
  h.t.state->tray.install(tray);
  const auto stored = [&h] {
    std::ifstream f(h.t.dir.path() / "config.json");
    return nlohmann::json::parse(f)["provider_keys"];
  };
  // The bridge takes camelCase apiKey, and both values are trimmed before saving.
  const auto set = h.call("set_provider_key", R"({"provider":" groq ","apiKey":" gk "})");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(nlohmann::json::parse(set.json)["provider_keys"], nlohmann::json({{"groq", "gk"}}));
  EXPECT_EQ(stored(), nlohmann::json({{"groq", "gk"}}));
  EXPECT_EQ(h.t.pages->events_named("settings_updated").size(), 1U);

  const auto removed = h.call("remove_provider_key", R"({"provider":"groq"})");
  ASSERT_TRUE(removed.ok) << removed.json;
  EXPECT_EQ(nlohmann::json::parse(removed.json)["provider_keys"], nlohmann::json::object());
  EXPECT_EQ(stored(), nlohmann::json::object());
  EXPECT_EQ(h.t.pages->events_named("settings_updated").size(), 2U);
  EXPECT_EQ(tray->count(), 2);  // each announcement refreshes the tray

  // A blank provider through the bridge gets the same refusal text as a direct call.
  EXPECT_EQ(h.call("remove_provider_key", R"({"provider":" "})"), testing::error("Provider id is empty."));
  // A non-string apiKey is refused while the arguments are decoded, naming the argument and the
  // command; no announcement follows.
  EXPECT_EQ(h.call("set_provider_key", R"({"provider":"groq","apiKey":7})"),
            testing::error("invalid args `apiKey` for command `set_provider_key`: invalid type: integer `7`, "
                           "expected a string"));
  EXPECT_EQ(h.t.pages->events_named("settings_updated").size(), 2U);

  FakeHttpServer server;
  http::set_endpoint(http::Service::Groq, server.base_url());
  server.on("GET", "/openai/v1/models", ScriptedReply{.status = 401});
  // Through the bridge an empty key and the local provider give false without a request, while a
  // 401 becomes an error.
  EXPECT_EQ(h.call("check_api_key", R"({"provider":"groq","apiKey":""})"), testing::ok("false"));
  EXPECT_EQ(h.call("check_api_key", R"({"provider":"local","apiKey":"k"})"), testing::ok("false"));
  EXPECT_EQ(server.request_count(), 0U);
  EXPECT_EQ(h.call("check_api_key", R"({"provider":"groq","apiKey":"k"})"),
            testing::error("API returned 401 Unauthorized"));
  // Reset by hand because this test has no fixture destructor to do it.
  http::reset_endpoints();
}

}  // namespace
}  // namespace dikto::commands
