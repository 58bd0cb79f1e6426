#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/http/shared_clients.hpp"
#include "core/version.hpp"
#include "support/fake_http_server.hpp"
#include "sync/client.hpp"

namespace dikto::sync {
namespace {

using test::FakeHttpServer;
using test::ScriptedReply;

TEST(SyncClient, TrailingSlashesAreAllRemoved) {
  EXPECT_EQ(trim_trailing_slashes(""), "");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(trim_trailing_slashes("https://cloud.dikto.io//"), "https://cloud.dikto.io");
  EXPECT_EQ(trim_trailing_slashes("https://a/b/c"), "https://a/b/c");
}

TEST(SyncClient, ApiClientSendsTheProductTokenAndBoundsTheWholeRequest) {
  auto client = client::api_client(client::kSyncCycleTimeoutSeconds);
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->options().timeout, http::Millis(120'000));
  EXPECT_EQ(client->options().user_agent, "DiktoVoice/" + std::string(APP_VERSION));
  EXPECT_EQ(*client->options().user_agent, "DiktoVoice/1.0.0-beta.5");
}

class SummaryTest : public ::testing::Test {
 protected:
  Result<SyncSummary> fetch(const std::string& base, const std::string& token = "tok",
                            std::optional<http::Client> client = std::nullopt) {
    if (!client) client = *client::api_client(client::kSummaryTimeoutSeconds);
    return runtime.spawn_future(client::fetch_summary(runtime, *client, base, token)).get();
  }
  void reply(ScriptedReply r) { server.on("GET", "/api/sync/summary", std::move(r)); }

  async::Runtime runtime{async::Runtime::Options{.worker_threads = 1}};
  FakeHttpServer server;
};

TEST_F(SummaryTest, ReadsTheSummaryWithTheTrimmedTokenUnderTheTrimmedBase) {
  reply({.status = 200, .body = R"({"has_data":true,"buckets":{"modes":{"count":2}}})"});
  auto summary = fetch(trim_trailing_slashes(server.base_url() + "//"), " \ttok-1  ");
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_TRUE(summary->has_data);
  EXPECT_EQ(summary->buckets.at("modes").count, 2U);
  const auto request = server.last_request();
  EXPECT_EQ(request.target, "/api/sync/summary");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(request.header("User-Agent"), "DiktoVoice/1.0.0-beta.5");
}

TEST_F(SummaryTest, FailuresAreTheirShortTexts) {
  const std::string base = server.base_url();
  reply({.status = 503, .body = ""});
  EXPECT_EQ(fetch(base), fail("summary_503 Service Unavailable: "));
  reply({.status = 599, .body = "busy"});
  EXPECT_EQ(fetch(base), fail("summary_599 <unknown status code>: busy"));
  reply({.status = 401, .body = R"({"error":"unauthorized"})"});
  EXPECT_EQ(fetch(base), fail(R"(summary_401 Unauthorized: {"error":"unauthorized"})"));
  // A 2xx body that is no summary: the reader's text alone.
  reply({.status = 200, .body = "<html>"});
  EXPECT_EQ(fetch(base), fail("expected value at line 1 column 1"));
}

TEST_F(SummaryTest, ATimeOutIsTheClientsOwnText) {
  reply({.status = 200, .body = R"({"has_data":false})", .delay = http::Millis(2000)});
  auto quick = http::Client::build({.timeout = http::Millis(200), .user_agent = http::user_agent()});
  ASSERT_TRUE(quick.has_value());
  auto summary = fetch(server.base_url(), "tok", *quick);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), "Request to " + server.url("/api/sync/summary") + " timed out after 200 ms");
}

TEST_F(SummaryTest, APlainHttpBaseOnAnotherHostGetsNoToken) {
  auto summary = fetch("http://192.0.2.1:" + std::to_string(server.port()), "tok");
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), "Refusing to send credentials to http://192.0.2.1:" + std::to_string(server.port()) +
                                 "/api/sync/summary: the address must use https, or http on a loopback address");
  EXPECT_EQ(server.request_count(), 0U);
}

}  // namespace
}  // namespace dikto::sync
