/*
 * Checks validate_api_key against a FakeHttpServer that the fixture puts in place of all seven
 * provider endpoints. Each test scripts a reply by method and path, runs the check as a coroutine
 * on a two-thread runtime while the test thread blocks on its future, and then reads back the
 * requests the server recorded. The tests cover the probe each provider sends, ids that match no
 * provider, how the reply status decides, a stalled reply, keys that must be encoded or refused,
 * and redirects that leave the provider's origin.
 */
#include "stt/key_validation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/http/endpoints.hpp"
#include "support/log_capture.hpp"
#include "raw_server.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::stt {
namespace {

using namespace std::chrono_literals;
using dikto::test::FakeHttpServer;
using dikto::test::ScriptedReply;

// Every service endpoint points at the one fake server while a test runs and is reset when it
// ends, so no test reaches a real provider and later tests see the default endpoints again.
class KeyValidation : public ::testing::Test {
 protected:
  KeyValidation() {
    for (auto s : {http::Service::Groq, http::Service::OpenAi, http::Service::Xai, http::Service::Gemini,
                   http::Service::Deepgram, http::Service::AssemblyAi, http::Service::ElevenLabs}) {
      http::set_endpoint(s, server.base_url());
    }
  }
  ~KeyValidation() override { http::reset_endpoints(); }
  Result<bool> validate(std::string provider, std::string key, std::chrono::milliseconds timeout = 10s) {
    return rt.spawn_future(validate_api_key(rt, std::move(provider), std::move(key), timeout)).get();
  }
  FakeHttpServer server;
  // Declared after the server, so the runtime is destroyed first, before the server it talks to.
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2}};
};

TEST_F(KeyValidation, ProbeOfEachProvider) {
  struct Row {
    const char* provider;
    std::string target;
    const char* header;
    std::optional<std::string> value;
  };
  // The key sent is " key" with a leading blank. Only the groq and openai rows keep that blank, as
  // a double space after Bearer; the other rows expect the key without it. Gemini carries the key
  // in the query and expects no Authorization header at all.
  const Row rows[] = {
      {"groq", "/openai/v1/models", "Authorization", "Bearer  key"},
      {"openai", "/v1/models", "Authorization", "Bearer  key"},
      {"xai", "/v1/models", "Authorization", "Bearer key"},
      {"gemini", "/v1beta/models?key=key", "Authorization", std::nullopt},
      {"deepgram", "/v1/projects", "Authorization", "Token key"},
      {"assemblyai", "/v2/account", "Authorization", "key"},
      {"elevenlabs", "/v1/user", "xi-api-key", "key"},
  };
  for (const auto& row : rows) {
    // The route is registered without the query, so the gemini row still matches it; the query
    // itself is checked through the recorded target.
    const std::string path = row.target.substr(0, row.target.find('?'));
    server.on("GET", path, ScriptedReply{.status = 204});
    const std::size_t before = server.request_count();
    auto r = validate(row.provider, " key");  // (the fake server drops trailing blanks of a header)
    ASSERT_TRUE(r) << row.provider << ": " << r.error();
    EXPECT_TRUE(*r) << row.provider;
    // Exactly one request per check.
    ASSERT_EQ(server.request_count(), before + 1);
    const auto request = server.last_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, row.target) << row.provider;
    EXPECT_EQ(request.header(row.header), row.value) << row.provider;
    EXPECT_EQ(request.body, "");
    EXPECT_FALSE(request.header("User-Agent")) << row.provider;
  }
}

TEST_F(KeyValidation, UnknownProvidersMakeNoRequest) {
  // Ids match exactly, so a different case or a leading blank is unknown. An unknown id yields a
  // successful false rather than an error, and nothing is sent.
  for (const char* id : {"Groq", "local", "", "anthropic", " groq"}) {
    auto r = validate(id, "key");
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << id;
  }
  EXPECT_EQ(server.request_count(), 0U);
}

TEST_F(KeyValidation, StatusDecides) {
  struct Row {
    int status;
    std::string error;  // empty: valid
  };
  // Only 2xx means valid; any other status is an error naming the code and its reason phrase, with
  // a placeholder reason for a code that has none (499). The key is empty here and a probe is
  // still sent.
  const Row rows[] = {{200, ""},
                      {204, ""},
                      {300, "API returned 300 Multiple Choices"},
                      {401, "API returned 401 Unauthorized"},
                      {499, "API returned 499 <unknown status code>"},
                      {503, "API returned 503 Service Unavailable"}};
  for (const auto& row : rows) {
    server.on("GET", "/v1/projects", ScriptedReply{.status = row.status});
    auto r = validate("deepgram", "");
    if (row.error.empty()) {
      EXPECT_TRUE(r && *r) << row.status;
    } else {
      ASSERT_FALSE(r) << row.status;
      EXPECT_EQ(r.error(), row.error);
    }
  }
}

TEST_F(KeyValidation, EmptyDeepgramKeySendsTheBareScheme) {
  // A raw server is used because the fake server drops trailing blanks of a header, which would
  // hide that an empty key still sends "Token " with its space.
  testing::RawServer raw("{}", 401);
  http::set_endpoint(http::Service::Deepgram, raw.base_url());
  auto r = validate("deepgram", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "API returned 401 Unauthorized");
  EXPECT_EQ(raw.requests().at(0).header("Authorization"), "Token ");
}

TEST_F(KeyValidation, LogLinesOfGroqAndOpenAi) {
  server.on("GET", "/openai/v1/models", ScriptedReply{.status = 200});
  server.on("GET", "/v1/models", ScriptedReply{.status = 401});
  dikto::testing::LogCapture logs;
  EXPECT_TRUE(validate("groq", "k").value_or(false));
  EXPECT_FALSE(validate("openai", "k"));
  // xai shares the /v1/models route scripted to 401, so it fails too, but it adds no line; only
  // the OpenAI failure reaches Error level.
  EXPECT_FALSE(validate("xai", "k"));  // logs nothing
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{"Validating Groq API key...", "Groq API response status: 200 OK",
                                      "Groq API key validation successful", "Validating OpenAI API key...",
                                      "OpenAI API response status: 401 Unauthorized",
                                      "OpenAI API key validation failed: 401 Unauthorized"}));
  EXPECT_EQ(logs.at(log::Level::Error).size(), 1U);
}

TEST_F(KeyValidation, StalledProviderIsAnError) {
  server.on("GET", "/v1/user", ScriptedReply{.status = 200, .delay = 5000ms});
  // The reply is held 5 s while the check allows 300 ms, so the timeout ends the check with a
  // non-empty error.
  auto r = validate("elevenlabs", "k", 300ms);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST_F(KeyValidation, KeysThatCannotTravelSafely) {
  server.on("GET", "/v1beta/models", ScriptedReply{.status = 200});
  // Percent-encoded: the key stays one query value.
  ASSERT_TRUE(validate("gemini", "a&b=c#d"));
  // query("key") decodes the value back, showing that &, = and # neither split the key nor ended
  // the URL.
  EXPECT_EQ(server.last_request().target, "/v1beta/models?key=a%26b%3Dc%23d");
  EXPECT_EQ(server.last_request().query("key"), "a&b=c#d");
  // A line break inside a key sends nothing, for every provider.
  const std::size_t before = server.request_count();
  for (const char* id : {"groq", "openai", "xai", "gemini", "deepgram", "assemblyai", "elevenlabs"}) {
    auto r = validate(id, "sk-SECRET\r\nX-Injected: 1");
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
  }
  EXPECT_EQ(server.request_count(), before);
}

// A key check follows a redirect within the provider's origin, but its key
// never goes to another origin (another port here), and what answers there
// does not decide; the error names the other host, not the address's query.
TEST_F(KeyValidation, RedirectsStayOnTheProvidersOrigin) {
  FakeHttpServer elsewhere;
  struct Row {
    const char* provider;
    const char* path;
  };
  const Row rows[] = {{"groq", "/openai/v1/models"}, {"openai", "/v1/models"},   {"xai", "/v1/models"},
                      {"gemini", "/v1beta/models"},  {"deepgram", "/v1/projects"}, {"assemblyai", "/v2/account"},
                      {"elevenlabs", "/v1/user"}};
  elsewhere.on("GET", "/ok", ScriptedReply{.status = 204});
  server.on("GET", "/ok", ScriptedReply{.status = 204});
  for (const auto& row : rows) {
    for (const int status : {302, 307}) {
      // Both a 302 and a 307 to another port fail the check. The Location's query carries SECRET,
      // which must not appear in the error, while the other server's host and port must.
      server.on("GET", row.path, ScriptedReply{.status = status, .headers = {{"Location", elsewhere.url("/ok?sig=SECRET")}}});
      auto r = validate(row.provider, "key");
      ASSERT_FALSE(r) << row.provider << " " << status;
      EXPECT_THAT(r.error(), ::testing::HasSubstr("127.0.0.1:" + std::to_string(elsewhere.port()))) << row.provider;
      EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
    }
    // A relative Location stays on the same origin, so it is followed to /ok, where the 204 makes
    // the key valid.
    server.on("GET", row.path, ScriptedReply{.status = 307, .headers = {{"Location", "/ok"}}});
    auto r = validate(row.provider, "key");
    ASSERT_TRUE(r) << row.provider << ": " << r.error();
    EXPECT_TRUE(*r) << row.provider;
  }
  // The other origin was never contacted, so the key never reached it.
  EXPECT_EQ(elsewhere.request_count(), 0U);
}

}  // namespace
}  // namespace dikto::stt
